#include "dbguard/dbguard.hpp"

#include <sqlite3.h>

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

sql::DbError db_error(sqlite3* db, int rc) {
    sql::DbError e;
    e.code = rc & 0xff;
    e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return e;
}

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    out += '"';
    return out;
}

std::vector<std::string> column_names(sqlite3* db, const char* schema, const std::string& table) {
    std::vector<std::string> out;
    std::string q = std::string("PRAGMA ") + schema + ".table_info(" + quote_ident(table) + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return {};
    }
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 1);
            if (!t) {
                out.clear();
                break;
            }
            out.emplace_back(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, 1)));
        } else {
            if (rc != SQLITE_DONE) out.clear();
            break;
        }
    }
    sqlite3_finalize(st);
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
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    auto classify = [&](int code) {
        out.error = db_error(db, code);
        out.health = is_transient(code) ? Health::Unavailable : Health::Damaged;
    };
    if (rc != SQLITE_OK) {
        classify(rc);
        sqlite3_close_v2(db);
        return out;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        classify(rc);
    } else {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_type(st, 0) == SQLITE_TEXT ? sqlite3_column_text(st, 0) : nullptr;
            bool ok = t && std::string_view(reinterpret_cast<const char*>(t)) == "ok";
            out.health = ok ? Health::Healthy : Health::Damaged;
            if (!ok) out.error = sql::DbError{SQLITE_CORRUPT, t ? reinterpret_cast<const char*>(t) : "no answer"};
        } else if (rc == SQLITE_DONE) {
            out.health = Health::Damaged;
            out.error = sql::DbError{SQLITE_CORRUPT, "no answer"};
        } else {
            classify(rc);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

bool check(const stdfs::path& path) { return check_file(path).health == Health::Healthy; }

Salvaged salvage(const stdfs::path& new_path, const stdfs::path& damaged_path) {
    Salvaged res;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(new_path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return res;
    }
    sqlite3_busy_timeout(db, 5000);

    std::string old_path = text::to_utf8_lossy(damaged_path.string());
    sqlite3_stmt* st = nullptr;
    bool attached = false;
    if (sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, old_path.c_str(), static_cast<int>(old_path.size()), SQLITE_TRANSIENT);
        attached = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (!attached) {
        sqlite3_close_v2(db);
        return res;
    }

    std::vector<std::string> tables;
    st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            if (t) tables.emplace_back(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
    }
    sqlite3_finalize(st);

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
        if (sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            res.rows += static_cast<uint64_t>(sqlite3_changes64(db));
            res.tables += 1;
        }
    }
    sqlite3_exec(db, "DETACH DATABASE old", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return res;
}

stdfs::path damaged_copy_name(const stdfs::path& path, Clock& clock) {
    int64_t secs = timefmt::unix_seconds(clock.system_now());
    if (secs < 0) secs = 0;
    stdfs::path out = path;
    out += ".damaged-" + std::to_string(secs);
    return out;
}

namespace detail {

void log_warn(std::string_view message) { log::warn(kTarget, message); }

sql::DbError unavailable(std::string_view label, const stdfs::path& path, const sql::DbError& cause) {
    std::string msg = "The " + std::string(label) + " database (" + text::to_utf8_lossy(path.string()) +
                      ") couldn't be opened: " + cause.message +
                      ". It was left as it is; close any other program using it and start again.";
    log::warn(kTarget, std::string(label) + ": couldn't open (" + cause.message + "); left untouched");
    return sql::DbError{cause.code, std::move(msg)};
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
