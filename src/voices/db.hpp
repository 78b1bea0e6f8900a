#pragma once
// voices.db: the known people, one voiceprint each, and a short history of events per person.
//
// One process-wide cell (VoicesDb) holds the data folder, set once by the start, and behind the
// voices lock the connection, opened by the first use that needs it and then kept. Every use
// takes the lock through lock_db(), which answers in this order: "Still starting" while the
// folder is unset, the poisoned-lock text once a holder failed inside, SQLite's text when the
// file doesn't open (the next use tries again). The queries below run on the open connection;
// their caller holds the lock for a whole group of them and lets go before slow work.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/once.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace mondrel::voices {

namespace stdfs = std::filesystem;

inline constexpr const char* kTarget = "mondrel_lib::voices";
// The cell's own answer before the start (not the command layer's longer sentence).
inline constexpr const char* kStillStarting = "Still starting";
inline constexpr const char* kFileName = "voices.db";
// Not heard (or, never heard, not added) for this many seconds: 60 days.
inline constexpr int64_t kStaleSeconds = 5'184'000;

// A voiceprint: the speaker model's output for a voice (192 values for the shipped model).
using Print = std::vector<float>;

// One row of people.
struct Person {
    int64_t id = 0;
    std::string name;
    std::string created_at;
    std::optional<std::string> last_heard;
    uint32_t meetings = 0;
    uint32_t samples = 0;
    Print print;
    bool operator==(const Person&) const = default;
};

// A person as the status list shows it (no print).
struct PersonStatus {
    int64_t id = 0;
    std::string name;
    uint32_t samples = 0;
    uint32_t meetings = 0;
    std::optional<std::string> last_heard;
    std::string created_at;
    bool stale = false;
    bool operator==(const PersonStatus&) const = default;
};

// The process's cell. The program uses the default one; a test installs its own
// (Installed<VoicesDb>), with a clock of its own for the time texts and the stale flag.
struct VoicesDb {
    explicit VoicesDb(Clock& c = real_clock()) : clock(&c) {}
    Clock* clock;
    OnceCell<stdfs::path> data;
    PoisonMutex<std::unique_ptr<sql::Db>> conn{"voices lock"};
};

// Sets the data folder once (the start's setup step); a second folder is ignored (false).
bool set_data_dir(const stdfs::path& dir);
// True once the data folder is set.
bool ready();

// The voices lock, held over an open connection.
class Locked {
public:
    explicit Locked(PoisonMutex<std::unique_ptr<sql::Db>>::Guard g) : g_(std::move(g)) {}
    sql::Db& db() { return **g_; }
    // Closes the connection; the next use opens (and if need be creates) the file again.
    void close() { g_->reset(); }

private:
    PoisonMutex<std::unique_ptr<sql::Db>>::Guard g_;
};
// The access sequence up to the open connection: the cell ready, the lock taken, the file open.
Result<Locked> lock_db();

// Opens voices.db in the folder (created when missing) and runs its schema batch; a failing
// batch closes the connection again.
sql::DbResult<std::unique_ptr<sql::Db>> open_db(const stdfs::path& data);

// A row of "SELECT id, name, created_at, last_heard, meetings, samples, print": a meetings or
// samples value outside 32 bits unsigned, or a print that is not a blob, fails it.
sql::DbResult<Person> person_from_row(const sql::Stmt& row);
// Every person, ordered by name ignoring ASCII case. One row that doesn't convert fails it all.
sql::DbResult<std::vector<Person>> load_people(sql::Db& db);
// The first person (in name order) whose name equals `name` without its surrounding white space,
// ignoring ASCII case.
sql::DbResult<std::optional<Person>> find_person(sql::Db& db, std::string_view name);
sql::DbResult<std::optional<Person>> get_person(sql::Db& db, int64_t id);
// A new person (name trimmed, added now, one sample); the new id. A name taken by another person
// ignoring ASCII case fails on the unique constraint.
sql::DbResult<int64_t> insert_person(sql::Db& db, std::string_view name, const Print& print);
sql::DbStatus add_event(sql::Db& db, int64_t person, std::string_view kind, std::string_view detail);
sql::DbStatus update_print(sql::Db& db, int64_t id, const Print& print, uint32_t samples);
// Heard now in one more meeting.
sql::DbStatus mark_heard(sql::Db& db, int64_t id);
// The number of rows changed.
sql::DbResult<int64_t> rename_person(sql::Db& db, int64_t id, std::string_view name);
// An event to write with a change, in the change's own transaction.
struct EventText {
    std::string kind;
    std::string detail;
};
// Moves every event of `from` to `into`, gives `into` the combined print and counts (the caller
// computed them) and removes `from`, all in one transaction, together with `note` on `into` when
// given: a failure leaves every row as it was. The file is compacted after the commit.
sql::DbStatus merge_people(sql::Db& db, int64_t from, int64_t into, const Print& print, uint32_t samples,
                           uint32_t meetings, const std::optional<EventText>& note = std::nullopt);
// Removes the people with these ids and their events in one transaction (an id without a person
// removes nothing; a failure removes nobody), then compacts the file.
sql::DbStatus forget_people(sql::Db& db, const std::vector<int64_t>& ids);

// The status list in name order, by the access sequence (the lock is let go before the stale
// flags are worked out); an error as its text.
Result<std::vector<PersonStatus>> people_status();
// Stale: `last_heard`, else `created_at`, lies at least kStaleSeconds (whole seconds, truncated)
// before `now`. A text that doesn't parse, or a time in the future, is not stale.
bool is_stale(const std::optional<std::string>& last_heard, const std::string& created_at,
              std::chrono::system_clock::time_point now);

// Today as event details show it: "5 Mar" (the local date; the UTC date when the local one
// can't be worked out). Without an argument, today by the cell's clock.
std::string today_label();
std::string today_label(std::chrono::system_clock::time_point now);
// The time text written into the tables: now by the cell's clock, RFC 3339 in the local offset.
std::string now_text();

// The print as its blob (little-endian 32-bit floats, no header) and back (length / 4 floats,
// rounded down; extra bytes ignored).
std::vector<uint8_t> print_blob(std::span<const float> print);
Print print_from_blob(std::span<const uint8_t> blob);

}  // namespace mondrel::voices
