#pragma once
// The damaged-database guard: opens a database through its own opener, and when the file is
// truly damaged moves it aside (".damaged-<unix seconds>", with its -wal and -shm files), lets
// the opener create a fresh one, copies back every table it can still read, and queues one
// start-up notice. A database that is only busy, locked or unreadable for the moment is never
// moved: the open fails with a sentence naming the database and the cause.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/sqlite.hpp"

namespace mondrel::dbguard {

namespace stdfs = std::filesystem;

struct Salvaged {
    uint64_t rows = 0;
    uint64_t tables = 0;
};

enum class Health { Healthy, Damaged, Unavailable };

struct CheckOutcome {
    Health health = Health::Healthy;
    sql::DbError error;  // the cause when Unavailable
};

// Error codes that say the file can't be used right now, not that it is damaged.
bool is_transient(int code);

// The full check: Unavailable for busy, locked, permission, I/O and similar failures.
CheckOutcome check_file(const stdfs::path& path, int busy_timeout_ms = 5000);
// True when the file opens read-write and "PRAGMA quick_check" answers "ok".
bool check(const stdfs::path& path);
// Copies the rows of every table of the new database's schema back from the damaged copy.
Salvaged salvage(const stdfs::path& new_path, const stdfs::path& damaged_path);

// "<path>.damaged-<seconds>" for the clock's current time (0 before 1970).
stdfs::path damaged_copy_name(const stdfs::path& path, Clock& clock);
// Moves a damaged file aside under that name with its side files, keeping its log's bytes with
// the copy even where a check has already opened it. Gives the copy's name or the invalid-path
// error.
sql::DbResult<stdfs::path> set_aside(const stdfs::path& path, Clock& clock);

struct Options {
    Clock* clock = nullptr;        // the real clock when null
    int busy_timeout_ms = 5000;    // for the health check
};

namespace detail {
// The sentence of a guarded open that stopped without touching the file: closing other programs
// for a busy or locked file, freeing space for a full disk, the cause's own text otherwise.
sql::DbError unavailable(std::string_view label, const stdfs::path& path, const sql::DbError& cause);
// Moves the file and its side files aside. Returns the damaged copy name or the invalid-path error.
sql::DbResult<stdfs::path> move_aside(const stdfs::path& path, Clock& clock);
// Salvages, logs the outcome and queues the notice.
void finish_recovery(std::string_view label, const stdfs::path& path, const stdfs::path& damaged);
void log_warn(std::string_view message);
// SQLite deletes the log of a file that isn't a database when the check closes it. A second
// name for the log taken before the check keeps its bytes for the damaged copy.
std::optional<stdfs::path> hold_wal(const stdfs::path& path);
void release_wal(const std::optional<stdfs::path>& held, const std::optional<stdfs::path>& damaged);
}  // namespace detail

// Opens `path` with `opener` (a callable taking the path and returning sql::DbResult<T>).
template <class Opener>
auto open_guarded(const stdfs::path& path, std::string_view label, Opener&& opener, const Options& opts = {})
    -> decltype(opener(path)) {
    Clock& clock = opts.clock ? *opts.clock : real_clock();
    const std::string lbl(label);
    std::error_code ec;
    bool exists = stdfs::exists(stdfs::symlink_status(path, ec)) && !ec;
    bool damaged_file = false;
    std::optional<stdfs::path> held_wal;
    if (exists) {
        held_wal = detail::hold_wal(path);
        CheckOutcome c = check_file(path, opts.busy_timeout_ms);
        if (c.health != Health::Damaged) detail::release_wal(held_wal, std::nullopt);
        if (c.health == Health::Unavailable) return detail::unavailable(label, path, c.error);
        if (c.health == Health::Damaged) {
            detail::log_warn(lbl + ": damaged; recovering");
            damaged_file = true;
        }
    }
    if (!damaged_file) {
        auto first = opener(path);
        if (first) return first;
        const sql::DbError& e = first.error();
        if (is_transient(e.code)) return detail::unavailable(label, path, e);
        detail::log_warn(lbl + ": couldn't open (" + e.message + "); recovering");
    }
    auto damaged = detail::move_aside(path, clock);
    if (damaged_file) detail::release_wal(held_wal, damaged ? std::optional<stdfs::path>(*damaged) : std::nullopt);
    if (!damaged) return std::move(damaged).error();
    auto fresh = opener(path);
    if (!fresh) return fresh;
    detail::finish_recovery(label, path, *damaged);
    return fresh;
}

}  // namespace mondrel::dbguard
