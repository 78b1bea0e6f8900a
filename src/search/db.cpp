#include "search/db.hpp"

#include <mutex>

namespace mondrel::search {

namespace {

std::mutex g_dir_mutex;
std::optional<stdfs::path> g_data_dir;

constexpr const char* kDropOld =
    "DROP TABLE IF EXISTS passages; DROP TABLE IF EXISTS stamps;"
    "DROP TABLE IF EXISTS ext_notes; DROP TABLE IF EXISTS ext_roots;";

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE VIRTUAL TABLE IF NOT EXISTS passages USING fts5("
    "text, title UNINDEXED, kind UNINDEXED, ref_id UNINDEXED, part UNINDEXED, ms UNINDEXED,"
    " speaker UNINDEXED, created_at UNINDEXED, tags UNINDEXED, people UNINDEXED, template UNINDEXED,"
    " source UNINDEXED, tokenize = 'porter unicode61 remove_diacritics 2');"
    "CREATE TABLE IF NOT EXISTS stamps (key TEXT PRIMARY KEY, stamp TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ext_notes (id INTEGER PRIMARY KEY, root TEXT NOT NULL, key TEXT NOT NULL,"
    " dir TEXT NOT NULL, title TEXT NOT NULL, created_at TEXT NOT NULL, badge TEXT NOT NULL,"
    " people TEXT NOT NULL, tags TEXT NOT NULL, files TEXT NOT NULL, audio TEXT, actions TEXT NOT NULL,"
    " stamp TEXT NOT NULL, UNIQUE (root, key));"
    "CREATE TABLE IF NOT EXISTS ext_roots (root TEXT PRIMARY KEY, scanned_at TEXT, ms INTEGER, error TEXT,"
    " found INTEGER, copied INTEGER, unreadable INTEGER);"
    "CREATE TABLE IF NOT EXISTS calls (id INTEGER PRIMARY KEY, at TEXT NOT NULL, tool TEXT NOT NULL,"
    " what TEXT NOT NULL);"
    "PRAGMA user_version = 5;"
    "PRAGMA synchronous = NORMAL;";

}  // namespace

void set_data_dir(const stdfs::path& dir) {
    std::lock_guard lk(g_dir_mutex);
    if (!g_data_dir) g_data_dir = dir;
}

std::optional<stdfs::path> data_dir() {
    std::lock_guard lk(g_dir_mutex);
    return g_data_dir;
}

namespace {
std::unique_ptr<PoisonMutex<DbSlot>>& slot_holder() {
    static std::unique_ptr<PoisonMutex<DbSlot>> slot = std::make_unique<PoisonMutex<DbSlot>>("search.db");
    return slot;
}
}  // namespace

PoisonMutex<DbSlot>& shared_db() { return *slot_holder(); }

sql::DbResult<std::unique_ptr<sql::Db>> open_db(const stdfs::path& data_folder) {
    sql::OpenOptions opts;
    opts.create = true;
    opts.wal = false;  // set by the schema batch below
    opts.foreign_keys = false;
    opts.busy_timeout_ms = 5000;
    opts.uri = true;
    opts.no_mutex = true;
    auto db = sql::Db::open(data_folder / "search.db", opts);
    if (!db) return std::move(db).error();
    auto version = (*db)->user_version();
    if (!version) return std::move(version).error();
    if (*version < 4) {
        if (auto s = (*db)->exec(kDropOld); !s) return std::move(s).error();
    }
    if (auto s = (*db)->exec(kSchema); !s) return std::move(s).error();
    for (const char* column : {"found", "copied", "unreadable"}) {
        auto n = (*db)->scalar("SELECT count(*) FROM pragma_table_info('ext_roots') WHERE name = ?1",
                               {sql::Value(std::string(column))});
        if (!n) return std::move(n).error();
        const int64_t* count = *n ? std::get_if<int64_t>(&**n) : nullptr;
        if (!count || *count == 0) {
            if (auto s = (*db)->exec(std::string("ALTER TABLE ext_roots ADD COLUMN ") + column + " INTEGER"); !s)
                return std::move(s).error();
        }
    }
    return db;
}

DbLease::DbLease(PoisonMutex<DbSlot>::Guard g) : guard_(std::move(g)), since_(std::chrono::steady_clock::now()) {}

DbLease::DbLease(DbLease&& o) noexcept : guard_(std::move(o.guard_)), since_(o.since_) { o.moved_ = true; }

DbLease::~DbLease() {
    if (moved_) return;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since_).count();
    total_lease_us() += us;
    ++lease_count();
    auto& longest = longest_lease_us();
    int64_t cur = longest.load();
    while (us > cur && !longest.compare_exchange_weak(cur, us)) {
    }
}

std::atomic<int64_t>& longest_lease_us() {
    static std::atomic<int64_t> v{0};
    return v;
}
std::atomic<int64_t>& total_lease_us() {
    static std::atomic<int64_t> v{0};
    return v;
}
std::atomic<int64_t>& lease_count() {
    static std::atomic<int64_t> v{0};
    return v;
}

Result<DbLease> lease_db() {
    auto dir = data_dir();
    if (!dir) return err(kStillStarting);
    auto guard = shared_db().lock();
    if (!guard) return err(kPoisonedText);
    if (!**guard) {
        auto db = open_db(*dir);
        if (!db) return err(db.error().message);
        **guard = std::move(*db);
    }
    return DbLease(std::move(*guard));
}

sql::DbResult<std::optional<std::string>> stored_stamp(sql::Db& db, std::string_view key) {
    auto st = db.prepare("SELECT stamp FROM stamps WHERE key = ?1");
    if (!st) return std::move(st).error();
    st->bind(1, key);
    auto row = st->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->text(0));
}

IndexSources index_sources(const std::vector<std::string>& folders, const stdfs::path& notes_folder, bool dictations) {
    return IndexSources{folders, notes_folder, dictations};
}

void reset_for_tests() {
    {
        std::lock_guard lk(g_dir_mutex);
        g_data_dir.reset();
    }
    // A fresh lock: a poisoned one stays poisoned for the life of the process.
    slot_holder() = std::make_unique<PoisonMutex<DbSlot>>("search.db");
}

}  // namespace mondrel::search
