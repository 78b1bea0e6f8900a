#pragma once
// history.db: every finished dictation as one row of `dictations`, and a per-day tally
// (`daily_totals`) of words, dictations and speaking time that outlives the rows.
//
// This module owns the schema and its upgrades, the page-wise text search, the lookup of one
// row, the mapping of a row into a HistoryRow, the per-day upsert and the rule that turns a
// row's time into its day. Every function runs on a connection its caller holds the lock of.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/sqlite.hpp"

namespace mondrel::history {

inline constexpr const char* kFileName = "history.db";
// The schema version this build writes (PRAGMA user_version).
inline constexpr int32_t kSchemaVersion = 3;

// The 21 columns of `dictations` in table order, as every reader selects them.
inline constexpr const char* kColumns =
    "id, created_at, text, raw_text, duration_ms, start_lag_ms, stop_ms, encode_ms, request_ms, insert_ms, "
    "total_ms, provider, model, fallback_from, target_app, inserted_via, audio_path, status, unenhanced_text, "
    "enhance_ms, enhance_status";

// One dictation as the front end sees it: the columns in table order, plus `has_audio`.
struct HistoryRow {
    int64_t id = 0;
    std::string created_at;
    std::string text;
    std::string raw_text;
    int64_t duration_ms = 0;
    std::optional<int64_t> start_lag_ms;
    std::optional<int64_t> stop_ms;
    std::optional<int64_t> encode_ms;
    std::optional<int64_t> request_ms;
    std::optional<int64_t> insert_ms;
    std::optional<int64_t> total_ms;
    std::string provider;
    std::string model;
    std::optional<std::string> fallback_from;
    std::optional<std::string> target_app;
    std::string inserted_via;
    std::optional<std::string> audio_path;
    std::string status;
    std::optional<std::string> unenhanced_text;
    std::optional<int64_t> enhance_ms;
    std::optional<std::string> enhance_status;
    // True when `audio_path` names an existing regular file (not a folder, not a link); worked
    // out when the row is read, never stored.
    bool has_audio = false;

    bool operator==(const HistoryRow&) const = default;
};

// The dictation core's connection behind the history lock. An empty pointer means the core
// has not opened the database yet.
using Shared = PoisonMutex<std::unique_ptr<sql::Db>>;
inline constexpr const char* kLockName = "history";

// Opens or creates the file and brings it to the current schema. Each upgrade step runs in one
// transaction together with its version number, so a failed or interrupted step leaves the
// file whole at the version before it. A file of a newer version is opened as it is.
sql::DbResult<std::unique_ptr<sql::Db>> open_db(const std::filesystem::path& path);

// One page of rows whose `text` contains `query` literally (ASCII letters in any case), newest
// first. An empty query lists every row. A row that can't be mapped ends the search with its
// error.
sql::DbResult<std::vector<HistoryRow>> search(sql::Db& db, std::string_view query, int64_t limit, int64_t offset);

// The row with that id, or nullopt when there is none.
sql::DbResult<std::optional<HistoryRow>> row_by_id(sql::Db& db, int64_t id);

// Maps the current row of a statement that selected kColumns.
sql::DbResult<HistoryRow> map_row(const sql::Stmt& st);

// True when the path names an existing regular file; a link, a folder or a path that can't be
// examined is false.
bool audio_exists(const std::optional<std::string>& path);

// Adds the three numbers to the day's row of `daily_totals`, creating it when missing.
sql::DbStatus add_daily_totals(sql::Db& db, std::string_view day, int64_t words, int64_t dictations, int64_t spoken_ms);

// The day ("YYYY-MM-DD") of a row's `created_at`: its first ten bytes when they have that
// shape, else today's local date.
std::string day_key(std::string_view created_at, Clock& clock = real_clock());
// Today's local date as "YYYY-MM-DD" (the UTC date when the local time can't be worked out).
std::string today(Clock& clock = real_clock());

// Runs `body` (returning sql::DbStatus) between BEGIN IMMEDIATE and COMMIT; any failure, the
// commit's included, rolls the whole back.
template <class Body>
sql::DbStatus in_transaction(sql::Db& db, Body&& body) {
    if (auto s = db.begin(); !s) return s;
    sql::DbStatus r = body();
    if (!r) {
        db.rollback();
        return r;
    }
    if (auto c = db.commit(); !c) {
        db.rollback();
        return c;
    }
    return {};
}

// The number of non-empty runs of characters between Unicode White_Space characters.
int64_t word_count(std::string_view text);

}  // namespace mondrel::history
