#pragma once
// search.db: the full-text index of passages, the change stamps, the notes found in added
// folders with each folder's state, and the MCP call log. One connection per run, opened on first
// use and shared under one lock (search/index.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lock.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace mondrel::search {

namespace stdfs = std::filesystem;

inline constexpr const char* kStillStarting = "Still starting";
inline constexpr int64_t kSchemaVersion = 8;

// The data folder as the search index knows it. Set once at start-up; a second value is ignored.
void set_data_dir(const stdfs::path& dir);
std::optional<stdfs::path> data_dir();

// Opens or creates search.db in the data folder and brings its schema to the current version.
sql::DbResult<std::unique_ptr<sql::Db>> open_db(const stdfs::path& data_folder);

// Carries the passages of a file of the old layout (versions 4 and 5, without prefix indexes)
// over into the current one, and builds the block data where it is missing or out of step, on a
// connection of its own; true when it did either, false when the file needs nothing. Searches
// meanwhile read the old table, which gives the same hits.
Result<bool> rebuild_old_layout(const stdfs::path& data_folder);

// The index thread's first step: a damaged search.db (or a folder in its place) is set aside as
// "search.db.damaged-<seconds>" (a new one is made, to be filled from the notes and dictations
// by the refresh, with a start-up notice), then a file of the old layout is rebuilt.
void prepare_index();

using DbSlot = std::unique_ptr<sql::Db>;
// The one lock around the run's optional search.db connection.
PoisonMutex<DbSlot>& shared_db();

// The shared connection held under its lock for one unit of work.
class DbLease {
public:
    explicit DbLease(PoisonMutex<DbSlot>::Guard g);
    DbLease(DbLease&& o) noexcept;
    DbLease& operator=(DbLease&&) = delete;
    ~DbLease();
    sql::Db& db() { return **guard_; }
    sql::Db* operator->() { return &db(); }

private:
    PoisonMutex<DbSlot>::Guard guard_;
    std::chrono::steady_clock::time_point since_;
    bool moved_ = false;
};

// Lease holds for measurements: the longest, the sum (microseconds) and the number of holds.
std::atomic<int64_t>& longest_lease_us();
std::atomic<int64_t>& total_lease_us();
std::atomic<int64_t>& lease_count();

// Takes the shared lock and opens the connection when the slot is empty. Fails with
// "Still starting" before the data folder is known, with the poisoned-lock text, or with the
// open error's text (the slot then stays empty, so the next user tries again).
Result<DbLease> lease_db();

// The stored stamp of a source ("note:12", "dict:7"), or none. The caller holds the lease.
sql::DbResult<std::optional<std::string>> stored_stamp(sql::Db& db, std::string_view key);

// What one refresh covers.
struct IndexSources {
    std::vector<std::string> folders;  // the added folders, exactly as listed, in settings order
    stdfs::path notes_folder;          // the root of the user's own note folders
    bool dictations = false;           // dictations are searched
};

// Builds the sources from the search settings' folder list and dictation switch and the
// resolved notes folder.
IndexSources index_sources(const std::vector<std::string>& folders, const stdfs::path& notes_folder, bool dictations);

}  // namespace mondrel::search
