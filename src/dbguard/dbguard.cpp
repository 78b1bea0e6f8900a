#include "dbguard/dbguard.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "notices/notices.hpp"

namespace mondrel::dbguard {

namespace {

constexpr const char* kTarget = "mondrel_lib::dbguard";

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    out += '"';
    return out;
}

// The table's column names, or none when they can't be read.
std::vector<std::string> column_names(sql::Db& db, const char* schema, const std::string& table) {
    std::vector<std::string> out;
    auto st = db.prepare(std::string("PRAGMA ") + schema + ".table_info(" + quote_ident(table) + ")");
    if (!st) return {};
    bool complete = true;
    auto s = st->each([&](const sql::Stmt& row) {
        if (row.is_null(1)) complete = false;
        else if (complete) out.emplace_back(row.text_view(1));
    });
    if (!s || !complete) return {};
    return out;
}

}  // namespace

bool is_transient(int code) {
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_NOMEM:
            return true;
        default:
            return false;
    }
}

CheckOutcome check_file(const stdfs::path& path, int busy_timeout_ms) {
    CheckOutcome out;
    auto classify = [&](sql::DbError e) {
        out.health = is_transient(e.code) ? Health::Unavailable : Health::Damaged;
        out.error = std::move(e);
    };
    sql::OpenOptions opts;
    opts.create = false;
    opts.wal = false;
    opts.foreign_keys = false;
    opts.busy_timeout_ms = busy_timeout_ms;
    auto db = sql::Db::open(path, opts);
    if (!db) {
        classify(std::move(db).error());
        return out;
    }
    auto st = (*db)->prepare("PRAGMA quick_check");
    if (!st) {
        classify(std::move(st).error());
        return out;
    }
    auto row = st->step();
    if (!row) {
        classify(std::move(row).error());
    } else if (*row) {
        const bool text = st->type(0) == sql::Type::Text;
        const bool ok = text && st->text_view(0) == "ok";
        out.health = ok ? Health::Healthy : Health::Damaged;
        if (!ok) out.error = sql::DbError{SQLITE_CORRUPT, text ? st->text(0) : "no answer"};
    } else {
        out.health = Health::Damaged;
        out.error = sql::DbError{SQLITE_CORRUPT, "no answer"};
    }
    return out;
}

bool check(const stdfs::path& path) { return check_file(path).health == Health::Healthy; }

Salvaged salvage(const stdfs::path& new_path, const stdfs::path& damaged_path) {
    Salvaged res;
    sql::OpenOptions opts;
    opts.wal = false;
    opts.foreign_keys = false;
    opts.uri = true;
    opts.no_mutex = true;
    auto opened = sql::Db::open(new_path, opts);
    if (!opened) return res;
    sql::Db& db = **opened;

    if (!db.run("ATTACH DATABASE ?1 AS old", {sql::Value(text::to_utf8_lossy(damaged_path.string()))})) return res;

    std::vector<std::string> tables;
    if (auto st = db.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        (void)st->each([&](const sql::Stmt& row) {
            if (!row.is_null(0)) tables.emplace_back(row.text_view(0));
        });
    }

    for (const auto& table : tables) {
        auto main_cols = column_names(db, "main", table);
        auto old_cols = column_names(db, "old", table);
        std::string cols;
        for (const auto& c : main_cols) {
            bool shared = false;
            for (const auto& o : old_cols) shared = shared || o == c;
            if (!shared) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_ident(c);
        }
        if (cols.empty()) continue;
        std::string q = "INSERT OR IGNORE INTO main." + quote_ident(table) + " (" + cols + ") SELECT " + cols +
                        " FROM old." + quote_ident(table);
        if (db.exec(q)) {
            res.rows += static_cast<uint64_t>(db.changes());
            res.tables += 1;
        }
    }
    (void)db.exec("DETACH DATABASE old");
    return res;
}

stdfs::path damaged_copy_name(const stdfs::path& path, Clock& clock) {
    int64_t secs = timefmt::unix_seconds(clock.system_now());
    if (secs < 0) secs = 0;
    stdfs::path out = path;
    out += ".damaged-" + std::to_string(secs);
    return out;
}

sql::DbResult<stdfs::path> set_aside(const stdfs::path& path, Clock& clock) {
    auto held = detail::hold_wal(path);
    auto damaged = detail::move_aside(path, clock);
    detail::release_wal(held, damaged ? std::optional<stdfs::path>(*damaged) : std::nullopt);
    return damaged;
}

namespace detail {

void log_warn(std::string_view message) { log::warn(kTarget, message); }

sql::DbError unavailable(std::string_view label, const stdfs::path& path, const sql::DbError& cause) {
    std::string msg = "The " + std::string(label) + " database (" + text::to_utf8_lossy(path.string()) +
                      ") couldn't be opened: ";
    // Only a busy or locked file is another program's doing; a full disk is said as such (SQLite
    // often reports it as a plain I/O error), and anything else in the error's own words.
    const int code = cause.code & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        msg += cause.message + ". It was left as it is; close any other program using it and start again.";
    } else if (code == SQLITE_FULL || cause.os_errno == ENOSPC) {
        msg += "the disk is full. It was left as it is; free some space and start again.";
    } else {
        msg += cause.message + ". It was left as it is.";
    }
    log::warn(kTarget, std::string(label) + ": couldn't open (" + cause.message + "); left untouched");
    return sql::DbError{cause.code, std::move(msg), cause.os_errno};
}

sql::DbResult<stdfs::path> move_aside(const stdfs::path& path, Clock& clock) {
    stdfs::path damaged = damaged_copy_name(path, clock);
    if (::rename(path.c_str(), damaged.c_str()) != 0) {
        return sql::DbError{SQLITE_CANTOPEN, "invalid path: " + text::to_utf8_lossy(path.string())};
    }
    for (const char* side : {"-wal", "-shm"}) {
        stdfs::path from = path, to = damaged;
        from += side;
        to += side;
        (void)::rename(from.c_str(), to.c_str());
    }
    return damaged;
}

std::optional<stdfs::path> hold_wal(const stdfs::path& path) {
    stdfs::path wal = path, held = path;
    wal += "-wal";
    held += "-wal.checking";
    ::unlink(held.c_str());
    if (::link(wal.c_str(), held.c_str()) != 0) return std::nullopt;
    return held;
}

void release_wal(const std::optional<stdfs::path>& held, const std::optional<stdfs::path>& damaged) {
    if (!held) return;
    if (damaged) {
        stdfs::path to = *damaged;
        to += "-wal";
        if (::rename(held->c_str(), to.c_str()) == 0) return;
    }
    ::unlink(held->c_str());
}

void finish_recovery(std::string_view label, const stdfs::path& path, const stdfs::path& damaged) {
    auto held = hold_wal(damaged);
    Salvaged s = salvage(path, damaged);
    release_wal(held, damaged);
    std::string lbl(label);
    log::info(kTarget, lbl + ": rebuilt; " + std::to_string(s.rows) + " rows copied back from " +
                           std::to_string(s.tables) + " tables");
    lib::queue_notice(lbl + " was damaged. Rebuilt it and kept what could be read; the old file is saved beside it");
}

}  // namespace detail

}  // namespace mondrel::dbguard
