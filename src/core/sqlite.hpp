#pragma once
// A thin SQLite layer: one connection, prepared statements with bound parameters only
// (never text pasted into SQL), WAL journal, busy timeout, transactions.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace mondrel::sql {

struct Null {};
using Value = std::variant<Null, int64_t, double, std::string, std::vector<uint8_t>>;

struct DbError {
    int code = SQLITE_OK;  // primary result code
    std::string message;
    bool corrupt() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
    operator Error() const { return Error(message); }
};

template <class T>
using DbResult = Result<T, DbError>;
using DbStatus = Result<void, DbError>;

class Db;

class Stmt {
public:
    Stmt() = default;
    Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept;
    ~Stmt();

    // Binds by 1-based position.
    Stmt& bind(int idx, std::nullptr_t);
    Stmt& bind(int idx, int64_t v);
    Stmt& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
    Stmt& bind(int idx, uint32_t v) { return bind(idx, static_cast<int64_t>(v)); }
    Stmt& bind(int idx, bool v) { return bind(idx, static_cast<int64_t>(v)); }
    Stmt& bind(int idx, double v);
    Stmt& bind(int idx, std::string_view v);
    Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
    Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
    Stmt& bind_blob(int idx, const void* data, size_t n);
    Stmt& bind(int idx, const Value& v);
    template <class T>
    Stmt& bind(int idx, const std::optional<T>& v) {
        if (v) return bind(idx, *v);
        return bind(idx, nullptr);
    }
    // Binds by name (":name").
    int index_of(const char* name) const;

    // Steps once: true when a row is ready, false when done.
    DbResult<bool> step();
    // Runs to completion (for statements without rows).
    DbStatus run();
    void reset();

    int columns() const;
    bool is_null(int col) const;
    int64_t i64(int col) const;
    double f64(int col) const;
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::optional<int64_t> opt_i64(int col) const;
    std::vector<uint8_t> blob(int col) const;
    Value value(int col) const;
    std::string column_name(int col) const;
    // "Invalid column type {Integer|Real|Text|Blob|Null} at index: {col}, name: {name}", for a
    // column whose value has the wrong type.
    std::string column_type_error(int col) const;

    sqlite3_stmt* raw() const { return st_; }

private:
    friend class Db;
    Stmt(Db* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Db* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

struct OpenOptions {
    bool create = true;
    bool read_only = false;
    bool wal = true;
    int busy_timeout_ms = 5000;
    bool foreign_keys = true;
    bool uri = false;       // SQLITE_OPEN_URI: "file:" names are read as URIs
    bool no_mutex = false;  // SQLITE_OPEN_NOMUTEX: the caller serialises every use itself
};

class Db {
public:
    static DbResult<std::unique_ptr<Db>> open(const std::filesystem::path& path, const OpenOptions& opts = {});
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    DbResult<Stmt> prepare(std::string_view sql);
    // Runs one or more statements without parameters (schema, pragmas).
    DbStatus exec(std::string_view sql);
    // Prepares, binds the values in order and runs a statement that returns no rows.
    DbStatus run(std::string_view sql, const std::vector<Value>& params = {});
    // The first column of the first row, or nullopt when there is no row.
    DbResult<std::optional<Value>> scalar(std::string_view sql, const std::vector<Value>& params = {});

    DbStatus begin(bool immediate = true);
    DbStatus commit();
    void rollback();

    int64_t last_insert_rowid() const;
    int changes() const;
    DbError last_error() const;
    sqlite3* raw() const { return db_; }
    const std::filesystem::path& path() const { return path_; }

    // user_version pragma.
    DbResult<int64_t> user_version();
    DbStatus set_user_version(int64_t v);

private:
    Db() = default;
    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
};

// A transaction that rolls back unless committed.
class Tx {
public:
    explicit Tx(Db& db) : db_(db) {}
    DbStatus begin(bool immediate = true) {
        auto s = db_.begin(immediate);
        active_ = s.ok();
        return s;
    }
    DbStatus commit() {
        active_ = false;
        return db_.commit();
    }
    ~Tx() {
        if (active_) db_.rollback();
    }

private:
    Db& db_;
    bool active_ = false;
};

// The text with "%", "_" and "\\" escaped by "\\", for a LIKE pattern written with ESCAPE '\\', so
// that the text matches only itself.
std::string escape_like(std::string_view text);

}  // namespace mondrel::sql
