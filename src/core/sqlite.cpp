#include "core/sqlite.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/try.hpp"

namespace mondrel::sql {

namespace {
// SQLite keeps the last system error of an I/O or open failure only; any other code would
// pick up a stale one.
int os_errno_of(sqlite3* db, int code) {
    return db && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN) ? sqlite3_system_errno(db) : 0;
}

DbError error_of(sqlite3* db, int rc) {
    DbError e;
    e.code = rc & 0xff;
    e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    e.os_errno = os_errno_of(db, e.code);
    return e;
}
}  // namespace

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        if (st_) sqlite3_finalize(st_);
        db_ = o.db_;
        st_ = o.st_;
        o.st_ = nullptr;
    }
    return *this;
}

Stmt::~Stmt() {
    if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int idx, std::nullptr_t) { sqlite3_bind_null(st_, idx); return *this; }
Stmt& Stmt::bind(int idx, int64_t v) { sqlite3_bind_int64(st_, idx, v); return *this; }
Stmt& Stmt::bind(int idx, double v) { sqlite3_bind_double(st_, idx, v); return *this; }
Stmt& Stmt::bind(int idx, std::string_view v) {
    sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}
Stmt& Stmt::bind_blob(int idx, const void* data, size_t n) {
    sqlite3_bind_blob64(st_, idx, n ? data : "", n, SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int idx, const Value& v) {
    std::visit(
        [&](auto&& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) bind(idx, nullptr);
            else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) bind_blob(idx, x.data(), x.size());
            else if constexpr (std::is_same_v<T, std::string>) bind(idx, std::string_view(x));
            else bind(idx, x);
        },
        v);
    return *this;
}

Stmt& Stmt::bind_pointer(int idx, void* p, const char* type) {
    sqlite3_bind_pointer(st_, idx, p, type, nullptr);
    return *this;
}

int Stmt::index_of(const char* name) const { return sqlite3_bind_parameter_index(st_, name); }

DbResult<bool> Stmt::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_of(sqlite3_db_handle(st_), rc);
}

DbStatus Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::move(r).error();
        if (!*r) break;
    }
    sqlite3_reset(st_);
    return {};
}

void Stmt::reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

void Stmt::rewind() { sqlite3_reset(st_); }

int Stmt::columns() const { return sqlite3_column_count(st_); }
Type Stmt::type(int c) const { return static_cast<Type>(sqlite3_column_type(st_, c)); }
bool Stmt::is_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
int64_t Stmt::i64(int c) const { return sqlite3_column_int64(st_, c); }
double Stmt::f64(int c) const { return sqlite3_column_double(st_, c); }
std::string Stmt::text(int c) const {
    auto p = sqlite3_column_text(st_, c);
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::optional<std::string> Stmt::opt_text(int c) const {
    if (is_null(c)) return std::nullopt;
    return text(c);
}
std::optional<int64_t> Stmt::opt_i64(int c) const {
    if (is_null(c)) return std::nullopt;
    return i64(c);
}
std::vector<uint8_t> Stmt::blob(int c) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, c));
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
std::string_view Stmt::text_view(int c) const {
    auto p = sqlite3_column_text(st_, c);
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}
std::span<const uint8_t> Stmt::blob_view(int c) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, c));
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::span<const uint8_t>(p, static_cast<size_t>(n)) : std::span<const uint8_t>();
}
Value Stmt::value(int c) const {
    switch (sqlite3_column_type(st_, c)) {
        case SQLITE_INTEGER: return i64(c);
        case SQLITE_FLOAT: return f64(c);
        case SQLITE_TEXT: return text(c);
        case SQLITE_BLOB: return blob(c);
        default: return Null{};
    }
}
std::string Stmt::column_name(int c) const {
    const char* n = sqlite3_column_name(st_, c);
    return n ? n : "";
}

std::string Stmt::column_type_error(int c) const {
    const char* type = "Null";
    switch (sqlite3_column_type(st_, c)) {
        case SQLITE_INTEGER: type = "Integer"; break;
        case SQLITE_FLOAT: type = "Real"; break;
        case SQLITE_TEXT: type = "Text"; break;
        case SQLITE_BLOB: type = "Blob"; break;
        default: break;
    }
    return std::string("Invalid column type ") + type + " at index: " + std::to_string(c) + ", name: " + column_name(c);
}

DbError Stmt::type_mismatch(int c) const { return DbError{SQLITE_MISMATCH, column_type_error(c)}; }

DbResult<std::unique_ptr<Db>> Db::open(const std::filesystem::path& path, const OpenOptions& opts) {
    std::unique_ptr<Db> db(new Db);
    db->path_ = path;
    int flags = opts.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
    if (opts.uri) flags |= SQLITE_OPEN_URI;
    flags |= opts.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (opts.create && !opts.read_only) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError e = error_of(db->db_, rc);
        return e;
    }
    sqlite3_extended_result_codes(db->db_, 0);
    sqlite3_busy_timeout(db->db_, opts.busy_timeout_ms);
    db->busy_timeout_ms_ = opts.busy_timeout_ms;
    if (opts.wal && !opts.read_only) {
        auto s = db->use_wal();
        if (!s) return std::move(s).error();
    }
    if (opts.foreign_keys) {
        auto s = db->exec("PRAGMA foreign_keys=ON");
        if (!s) return std::move(s).error();
    }
    return db;
}

Db::~Db() {
    cache_.clear();  // finalized before the connection closes
    if (db_) sqlite3_close_v2(db_);
}

DbResult<CachedStmt> Db::cached(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first != sql) continue;
        CachedStmt out(this, std::move(it->first), std::move(it->second));
        cache_.erase(it);
        return out;
    }
    auto st = prepare(sql);
    if (!st) return std::move(st).error();
    return CachedStmt(this, std::string(sql), std::move(*st));
}

void Db::give_back(std::string sql, Stmt st) {
    st.reset();
    if (cache_.size() >= kCachedStatements) cache_.erase(cache_.begin());
    cache_.emplace_back(std::move(sql), std::move(st));
}

CachedStmt::~CachedStmt() {
    if (db_ && st_) db_->give_back(std::move(sql_), std::move(st_));
}

DbResult<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) return error_of(db_, rc);
    return Stmt(this, st);
}

DbStatus Db::exec(std::string_view sql) {
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        DbError e;
        e.code = rc & 0xff;
        e.message = msg ? msg : sqlite3_errstr(rc);
        e.os_errno = os_errno_of(db_, e.code);
        sqlite3_free(msg);
        return e;
    }
    return {};
}

DbStatus Db::run(std::string_view sql, const std::vector<Value>& params) {
    auto st = prepare(sql);
    if (!st) return std::move(st).error();
    for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    return st->run();
}

DbResult<std::optional<Value>> Db::scalar(std::string_view sql, const std::vector<Value>& params) {
    auto st = prepare(sql);
    if (!st) return std::move(st).error();
    for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    auto r = st->step();
    if (!r) return std::move(r).error();
    if (!*r) return std::optional<Value>();
    return std::optional<Value>(st->value(0));
}

DbStatus Db::begin() { return exec("BEGIN IMMEDIATE"); }
DbStatus Db::begin_read() { return exec("BEGIN"); }

DbStatus Db::use_wal() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        auto s = exec("PRAGMA journal_mode=WAL");
        if (s || s.error().code != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return s;
        std::this_thread::sleep_for(pause);
    }
}
DbStatus Db::commit() { return exec("COMMIT"); }
void Db::rollback() { (void)exec("ROLLBACK"); }
int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Db::changes() const { return sqlite3_changes64(db_); }
int64_t Db::total_changes() const { return sqlite3_total_changes64(db_); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
int Db::set_limit(int id, int value) { return sqlite3_limit(db_, id, value); }

void Db::set_progress_check(int steps, int (*check)(void*), void* arg) {
    sqlite3_progress_handler(db_, check ? steps : 0, check, arg);
}

DbStatus Db::add_function(const char* name, int args, void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
    int rc = sqlite3_create_function_v2(db_, name, args, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, fn, nullptr, nullptr,
                                        nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return last_error();
    return {};
}

DbResult<fts5_api*> Db::fts5() {
    // The module's API handle comes back through a pointer bound to its own function.
    fts5_api* api = nullptr;
    {
        auto st = prepare("SELECT fts5(?1)");
        if (!st) return std::move(st).error();
        sqlite3_bind_pointer(st->st_, 1, &api, "fts5_api_ptr", nullptr);
        if (auto r = st->step(); !r) return std::move(r).error();
    }
    if (!api) return DbError{SQLITE_ERROR, "the full-text module is missing"};
    return api;
}

DbStatus Db::add_fts5_function(const char* name, fts5_extension_function fn) {
    auto api = fts5();
    if (!api) return std::move(api).error();
    if ((*api)->xCreateFunction(*api, name, nullptr, fn, nullptr) != SQLITE_OK) return last_error();
    return {};
}
DbError Db::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbResult<int64_t> Db::user_version() {
    auto v = scalar("PRAGMA user_version");
    if (!v) return std::move(v).error();
    if (!*v) return int64_t{0};
    if (auto p = std::get_if<int64_t>(&**v)) return *p;
    return int64_t{0};
}

DbStatus Db::set_user_version(int64_t v) { return exec("PRAGMA user_version=" + std::to_string(v)); }

DbResult<std::vector<TextRow3>> three_text_rows(Stmt& st) {
    std::vector<TextRow3> rows;
    TRY_OK(st.each([&](const Stmt& row) -> DbStatus {
        TextRow3 r;
        for (int c = 0; c < 3; ++c) {
            if (row.type(c) != Type::Text) return row.type_mismatch(c);
            r[static_cast<size_t>(c)] = std::string(row.text_view(c));
        }
        rows.push_back(std::move(r));
        return {};
    }));
    return rows;
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace mondrel::sql
