#pragma once
// A thin SQLite layer: one connection, prepared statements with bound parameters only
// (never text pasted into SQL), WAL journal, busy timeout, transactions.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace mondrel::sql {

struct Null {};
using Value = std::variant<Null, int64_t, double, std::string, std::vector<uint8_t>>;

struct DbError {
    int code = SQLITE_OK;  // primary result code
    std::string message;
    // The system's error number behind an I/O or open failure (ENOSPC for a full disk SQLite
    // reports as "disk I/O error"); 0 when there is none.
    int os_errno = 0;
    bool corrupt() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
    operator Error() const { return Error(message); }
};

// A column's storage class.
enum class Type { Integer = SQLITE_INTEGER, Real = SQLITE_FLOAT, Text = SQLITE_TEXT, Blob = SQLITE_BLOB, Null = SQLITE_NULL };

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
    // Hands a pointer to the statement's own functions, which read it back with the same type
    // name (a string that outlives the statement). It never becomes a value SQL can see.
    Stmt& bind_pointer(int idx, void* p, const char* type);
    // Binds by name (":name").
    int index_of(const char* name) const;

    // Steps once: true when a row is ready, false when done.
    DbResult<bool> step();
    // Runs to completion (for statements without rows).
    DbStatus run();
    // Steps to the end, calling on_row(const Stmt&) for each row; on_row may read the columns as
    // views (text_view, blob_view) without copying them. An on_row that returns a DbStatus stops
    // the loop with its error.
    template <class F>
    DbStatus each(F&& on_row);
    // Makes the statement ready to run again and clears its values.
    void reset();
    // Makes the statement ready to run again, keeping its values.
    void rewind();

    int columns() const;
    Type type(int col) const;
    bool is_null(int col) const;
    int64_t i64(int col) const;
    double f64(int col) const;
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::optional<int64_t> opt_i64(int col) const;
    std::vector<uint8_t> blob(int col) const;
    // The column's bytes in place: valid until the next step, reset or read of the column in
    // another form.
    std::string_view text_view(int col) const;
    std::span<const uint8_t> blob_view(int col) const;
    Value value(int col) const;
    std::string column_name(int col) const;
    // "Invalid column type {Integer|Real|Text|Blob|Null} at index: {col}, name: {name}", for a
    // column whose value has the wrong type.
    std::string column_type_error(int col) const;
    // The same sentence as an error of the type-mismatch kind.
    DbError type_mismatch(int col) const;

    explicit operator bool() const { return st_ != nullptr; }

private:
    friend class Db;
    Stmt(Db* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Db* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

class Db;

// The arguments and the result of one call of a function a statement calls (see
// Db::create_function). Errors set here stop the statement with that error.
class Call {
public:
    Call(sqlite3_context* ctx, int argc, sqlite3_value** argv) : ctx_(ctx), argc_(argc), argv_(argv) {}
    int args() const { return argc_; }
    bool is_null(int i) const { return sqlite3_value_type(argv_[i]) == SQLITE_NULL; }
    int64_t i64(int i) const { return sqlite3_value_int64(argv_[i]); }
    double f64(int i) const { return sqlite3_value_double(argv_[i]); }
    // The pointer bound with Stmt::bind_pointer under this type name, or null.
    template <class T>
    T* pointer(int i, const char* type) const {
        return i < argc_ ? static_cast<T*>(sqlite3_value_pointer(argv_[i], type)) : nullptr;
    }
    void result(int64_t v) { sqlite3_result_int64(ctx_, v); }
    void result(bool v) { sqlite3_result_int(ctx_, v ? 1 : 0); }
    void result(double v) { sqlite3_result_double(ctx_, v); }
    void fail(const char* message) { sqlite3_result_error(ctx_, message, -1); }
    void fail(const DbError& e) {
        sqlite3_result_error(ctx_, e.message.data(), static_cast<int>(e.message.size()));
        sqlite3_result_error_code(ctx_, e.code);
    }
    void fail(int code) { sqlite3_result_error_code(ctx_, code); }

protected:
    sqlite3_context* ctx_;
    int argc_;
    sqlite3_value** argv_;
};

// A call of a full-text table's own function (see Db::create_fts5_function): a Call that also
// reaches the table's statistics and the current row's phrase instances. Each returns SQLITE_OK
// or an error code.
class Fts5Call : public Call {
public:
    Fts5Call(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv)
        : Call(ctx, argc, argv), api_(api), fts_(fts) {}
    int phrase_count() const { return api_->xPhraseCount(fts_); }
    int row_count(int64_t& rows) const {
        sqlite3_int64 n = 0;
        int rc = api_->xRowCount(fts_, &n);
        rows = n;
        return rc;
    }
    // Tokens in the column (-1: in every column) over the whole table.
    int total_size(int column, int64_t& tokens) const {
        sqlite3_int64 n = 0;
        int rc = api_->xColumnTotalSize(fts_, column, &n);
        tokens = n;
        return rc;
    }
    // Calls on_row() (returning SQLITE_OK to go on, else an error code) for each row holding the phrase.
    template <class F>
    int each_phrase_row(int phrase, F& on_row) const {
        return api_->xQueryPhrase(fts_, phrase, &on_row, [](const Fts5ExtensionApi*, Fts5Context*, void* user) {
            return (*static_cast<F*>(user))();
        });
    }
    // Tokens in the column (-1: in every column) of the current row.
    int column_size(int column, int& tokens) const { return api_->xColumnSize(fts_, column, &tokens); }
    int inst_count(int& n) const { return api_->xInstCount(fts_, &n); }
    int inst(int i, int& phrase, int& column, int& offset) const { return api_->xInst(fts_, i, &phrase, &column, &offset); }

private:
    const Fts5ExtensionApi* api_;
    Fts5Context* fts_;
};

// A statement taken from its connection's cache (Db::cached). While held it is the caller's
// alone; dropping it resets it, clears its values and puts it back for the next use of the same
// text.
class CachedStmt {
public:
    CachedStmt(CachedStmt&& o) noexcept : db_(std::exchange(o.db_, nullptr)), sql_(std::move(o.sql_)), st_(std::move(o.st_)) {}
    CachedStmt& operator=(CachedStmt&&) = delete;
    ~CachedStmt();
    Stmt& operator*() { return st_; }
    Stmt* operator->() { return &st_; }

private:
    friend class Db;
    CachedStmt(Db* db, std::string sql, Stmt st) : db_(db), sql_(std::move(sql)), st_(std::move(st)) {}
    Db* db_;
    std::string sql_;
    Stmt st_;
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
    // The statement from the connection's cache, prepared on its first use; a statement in use
    // elsewhere (nested use of the same text) gets a fresh one. The cache keeps the
    // kCachedStatements texts used last.
    DbResult<CachedStmt> cached(std::string_view sql);
    static constexpr size_t kCachedStatements = 32;
    // Runs one or more statements without parameters (schema, pragmas).
    DbStatus exec(std::string_view sql);
    // Prepares, binds the values in order and runs a statement that returns no rows.
    DbStatus run(std::string_view sql, const std::vector<Value>& params = {});
    // The first column of the first row, or nullopt when there is no row.
    DbResult<std::optional<Value>> scalar(std::string_view sql, const std::vector<Value>& params = {});

    // Opens a write transaction ("BEGIN IMMEDIATE"): it takes the write lock at once, waiting for
    // another writer up to the busy timeout. A deferred transaction that reads first and then
    // writes fails at once with "database is locked" when another writer holds the lock or has
    // committed since its read, without any wait, so every transaction that may write opens here.
    DbStatus begin();
    // Opens a transaction that only reads ("BEGIN"): its reads see one state of the file.
    DbStatus begin_read();
    // Puts the file in WAL journal mode. Switching a new file takes a lock that SQLite's busy
    // handler doesn't wait for, so while another connection holds it the switch is tried again
    // until the busy timeout has passed.
    DbStatus use_wal();
    DbStatus commit();
    void rollback();

    int64_t last_insert_rowid() const;
    int64_t changes() const;
    // Rows changed by every statement since the connection opened.
    int64_t total_changes() const;
    DbError last_error() const;
    // True while a transaction is open on the connection.
    bool in_transaction() const;
    // Sets one of SQLite's run-time limits (SQLITE_LIMIT_*); gives the previous value.
    int set_limit(int id, int value);

    // Calls check(arg) every `steps` virtual machine steps of any statement; a check returning
    // true interrupts the statement (SQLITE_INTERRUPT). Null clears it.
    void set_progress_check(int steps, int (*check)(void*), void* arg);

    // Registers a deterministic-free, direct-only function of `args` arguments that statements on
    // this connection may call; F is called as F(Call&). A statement still running keeps the
    // function as it was registered, so a busy answer is taken as registered.
    template <void (*F)(Call&)>
    DbStatus create_function(const char* name, int args) {
        return add_function(name, args, [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
            Call call(ctx, argc, argv);
            F(call);
        });
    }
    // Registers an auxiliary function of the full-text tables (FTS5); F is called as F(Fts5Call&).
    template <void (*F)(Fts5Call&)>
    DbStatus create_fts5_function(const char* name) {
        return add_fts5_function(name, [](const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                                          sqlite3_value** argv) {
            Fts5Call call(api, fts, ctx, argc, argv);
            F(call);
        });
    }
    const std::filesystem::path& path() const { return path_; }

    // The full-text module's API handle (its tokenizers, its functions).
    DbResult<fts5_api*> fts5();

    // user_version pragma.
    DbResult<int64_t> user_version();
    DbStatus set_user_version(int64_t v);

private:
    Db() = default;
    DbStatus add_function(const char* name, int args, void (*fn)(sqlite3_context*, int, sqlite3_value**));
    DbStatus add_fts5_function(const char* name, fts5_extension_function fn);
    friend class CachedStmt;
    void give_back(std::string sql, Stmt st);

    sqlite3* db_ = nullptr;
    // Least recently used first.
    std::vector<std::pair<std::string, Stmt>> cache_;
    std::filesystem::path path_;
    int busy_timeout_ms_ = 0;
};

template <class F>
DbStatus Stmt::each(F&& on_row) {
    for (;;) {
        auto row = step();
        if (!row) return std::move(row).error();
        if (!*row) return {};
        if constexpr (std::is_same_v<decltype(on_row(std::as_const(*this))), DbStatus>) {
            if (auto s = on_row(std::as_const(*this)); !s) return s;
        } else {
            on_row(std::as_const(*this));
        }
    }
}

// A write transaction (Db::begin) that rolls back unless committed.
class Tx {
public:
    explicit Tx(Db& db) : db_(db) {}
    DbStatus begin() {
        auto s = db_.begin();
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

// Rows of three text columns, in the query's order: every row stepped, columns 0 to 2 read as
// text. A failed step, or a column that holds no text (a NULL, a number), fails it all.
using TextRow3 = std::array<std::string, 3>;
DbResult<std::vector<TextRow3>> three_text_rows(Stmt& st);

// The text with "%", "_" and "\\" escaped by "\\", for a LIKE pattern written with ESCAPE '\\', so
// that the text matches only itself.
std::string escape_like(std::string_view text);

}  // namespace mondrel::sql
