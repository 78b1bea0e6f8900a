#include "search/db.hpp"

#include <mutex>

#include "core/clock.hpp"
#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "dbguard/dbguard.hpp"
#include "notices/notices.hpp"
#include "search/blocks.hpp"
#include "search/index.hpp"
#include <string>

namespace mondrel::search {

namespace {

constexpr const char* kTarget = "mondrel_lib::search";

constexpr const char* kDropOld =
    "DROP TABLE IF EXISTS passages; DROP TABLE IF EXISTS stamps;"
    "DROP TABLE IF EXISTS ext_notes; DROP TABLE IF EXISTS ext_roots;"
    "DROP TABLE IF EXISTS passage_blocks; DROP TABLE IF EXISTS passage_blocks_stamp;";

// The passages table: only `text` is indexed; prefix indexes for the first two and three
// characters of every token answer the prefix terms of a search without merging every token
// that begins with them.
constexpr const char* kPassagesColumns =
    "(text, title UNINDEXED, kind UNINDEXED, ref_id UNINDEXED, part UNINDEXED, ms UNINDEXED,"
    " speaker UNINDEXED, created_at UNINDEXED, tags UNINDEXED, people UNINDEXED, template UNINDEXED,"
    " source UNINDEXED, tokenize = 'porter unicode61 remove_diacritics 2', prefix = '2 3')";

// How much a write transaction gathers in memory before it writes a segment: with the prefix
// indexes a token makes three index entries, so the default 1 MB would flush (and merge) three
// times as often.
constexpr const char* kWriteTuning = "INSERT INTO passages (passages, rank) VALUES ('hashsize', 8388608);";

constexpr const char* kColumnList = "text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source";

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS stamps (key TEXT PRIMARY KEY, stamp TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ext_notes (id INTEGER PRIMARY KEY, root TEXT NOT NULL, key TEXT NOT NULL,"
    " dir TEXT NOT NULL, title TEXT NOT NULL, created_at TEXT NOT NULL, badge TEXT NOT NULL,"
    " people TEXT NOT NULL, tags TEXT NOT NULL, files TEXT NOT NULL, audio TEXT, actions TEXT NOT NULL,"
    " stamp TEXT NOT NULL, UNIQUE (root, key));"
    "CREATE TABLE IF NOT EXISTS ext_roots (root TEXT PRIMARY KEY, scanned_at TEXT, ms INTEGER, error TEXT,"
    " found INTEGER, copied INTEGER, unreadable INTEGER);"
    "CREATE TABLE IF NOT EXISTS calls (id INTEGER PRIMARY KEY, at TEXT NOT NULL, tool TEXT NOT NULL,"
    " what TEXT NOT NULL);";

// How much of search.db searches read through a memory map (a million passages take about 400 MB).
constexpr int64_t kMapBytes = int64_t{1} << 30;

// The versions whose passages table has the same columns and values in the layout without
// prefix indexes: their rows are carried over into the current layout once, in the background.
constexpr int64_t kOldLayoutFrom = 4;
// The first version with prefix indexes; later ones add only tables beside the passages.
constexpr int64_t kPrefixLayout = 6;

}  // namespace

Index& current_index() { return Installed<Index>::get(); }

void set_data_dir(const stdfs::path& dir) {
    Index& ix = current_index();
    std::lock_guard lk(ix.dir_m);
    if (!ix.data_dir) ix.data_dir = dir;
}

std::optional<stdfs::path> data_dir() {
    Index& ix = current_index();
    std::lock_guard lk(ix.dir_m);
    return ix.data_dir;
}

// The program's stop closes the connection itself; the index lives on past it, for a thread
// still running at the process's end that may take the lock.
PoisonMutex<DbSlot>& shared_db() { return current_index().db; }

namespace {

// Creates what is missing of the current schema, inside the caller's write transaction.
sql::DbStatus bring_up_schema(sql::Db& db) {
    TRY(auto version, db.user_version());
    if (version < kOldLayoutFrom) TRY_OK(db.exec(kDropOld));
    TRY(auto n, db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'passages'"));
    const int64_t* count = n ? std::get_if<int64_t>(&*n) : nullptr;
    const bool has_passages = count && *count > 0;
    // A file of the old layout keeps its passages (and its version) until the rebuild.
    const bool old_layout = has_passages && version >= kOldLayoutFrom && version < kPrefixLayout;
    std::string batch;
    if (!has_passages) batch += std::string("CREATE VIRTUAL TABLE passages USING fts5") + kPassagesColumns + ";" + kWriteTuning;
    batch += kTables;
    batch += blocks::kTables;
    if (!old_layout) {
        // Block data written before the row counts were kept beside it is built again.
        if (has_passages && version < kSchemaVersion) batch += "DELETE FROM passage_blocks_stamp;";
        batch += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    }
    TRY_OK(db.exec(batch));
    // A new table's (empty) block data is in step with it from the start.
    if (!has_passages)
        TRY_OK(db.run("INSERT OR REPLACE INTO passage_blocks_stamp (id, state) VALUES (1, ?1)",
                      {sql::Value(blocks::table_state(db))}));
    for (const char* column : {"found", "copied", "unreadable"}) {
        TRY(auto c, db.scalar("SELECT count(*) FROM pragma_table_info('ext_roots') WHERE name = ?1",
                              {sql::Value(std::string(column))}));
        const int64_t* has = c ? std::get_if<int64_t>(&*c) : nullptr;
        if (!has || *has == 0) TRY_OK(db.exec(std::string("ALTER TABLE ext_roots ADD COLUMN ") + column + " INTEGER"));
    }
    return {};
}

}  // namespace

sql::DbResult<std::unique_ptr<sql::Db>> open_db(const stdfs::path& data_folder) {
    sql::OpenOptions opts;
    opts.create = true;
    opts.wal = false;  // set below, before the schema
    opts.foreign_keys = false;
    opts.busy_timeout_ms = 5000;
    opts.uri = true;
    opts.no_mutex = true;
    auto db = sql::Db::open(data_folder / "search.db", opts);
    if (!db) return std::move(db).error();
    TRY_OK((*db)->use_wal());
    // The schema is read and brought up in one write transaction: another process (the MCP
    // server, the program) may be opening the same file meanwhile, and two creating the same
    // tables or columns would fail.
    {
        sql::Tx tx(**db);
        TRY_OK(tx.begin());
        TRY_OK(bring_up_schema(**db));
        if (auto c = tx.commit(); !c) {
            (*db)->rollback();
            return std::move(c).error();
        }
    }
    // Searches read the file through a memory map: a filter that looks up scattered rows then
    // reads them straight from the system's file cache instead of copying each page in, which
    // at a million passages halves a filtered search. The file is a rebuildable index that only
    // SQLite writes.
    TRY_OK((*db)->exec("PRAGMA synchronous = NORMAL; PRAGMA mmap_size = " + std::to_string(kMapBytes) + ";"));
    return db;
}

Result<bool> rebuild_old_layout(const stdfs::path& data_folder) {
    sql::OpenOptions opts;
    opts.create = false;
    opts.wal = false;
    opts.foreign_keys = false;
    opts.busy_timeout_ms = 5000;
    auto db = sql::Db::open(data_folder / "search.db", opts);
    if (!db) return err(db.error().message);
    auto version = (*db)->user_version();
    if (!version) return err(version.error().message);
    if (*version < kOldLayoutFrom) return false;
    auto fail = [&](const sql::DbError& e) -> Result<bool> {
        (*db)->rollback();
        return err(e.message);
    };
    bool rebuilt = false;
    if (*version < kPrefixLayout) {
        // One write transaction: readers keep the old table until it commits; writers wait (and
        // fail after their busy timeout, to try again later); a failure (a full disk) leaves the
        // old table whole. Rows keep their rowids, which order a source's passages.
        if (auto s = (*db)->begin(); !s) return err(s.error().message);
        version = (*db)->user_version();
        if (!version) return fail(version.error());
        if (*version >= kOldLayoutFrom && *version < kPrefixLayout) {
            const std::string cols = kColumnList;
            const std::string steps =
                "DROP TABLE IF EXISTS passages_next;"
                "CREATE VIRTUAL TABLE passages_next USING fts5" + std::string(kPassagesColumns) + ";"
                "INSERT INTO passages_next (rowid, " + cols + ") SELECT rowid, " + cols + " FROM passages ORDER BY rowid;"
                "DROP TABLE passages;"
                "ALTER TABLE passages_next RENAME TO passages;" + std::string(kWriteTuning) +
                "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
            if (auto s = (*db)->exec(steps); !s) return fail(s.error());
            if (auto s = (*db)->commit(); !s) return fail(s.error());
            // The old table's pages are free now; handing them back keeps the file the size of a
            // new one. A failure (no room for the copy) only leaves the free pages in the file.
            if (auto s = (*db)->exec("VACUUM"); !s)
                log::warn(kTarget, "search.db: could not compact after the rebuild: " + s.error().message);
            rebuilt = true;
        } else {
            (*db)->rollback();
        }
    }
    // The block data: built from the passages once when it is missing or out of step (a file of
    // an earlier version, or one written by a writer that did not keep it). Searches rank
    // without it until the build commits.
    if (auto s = (*db)->begin(); !s) return err(s.error().message);
    if (auto s = (*db)->exec(std::string(blocks::kTables)); !s) return fail(s.error());
    version = (*db)->user_version();
    if (!version) return fail(version.error());
    if (*version < kPrefixLayout) {
        (*db)->rollback();
        return rebuilt;
    }
    if (*version < kSchemaVersion) {
        if (auto s = (*db)->exec("DELETE FROM passage_blocks_stamp"); !s) return fail(s.error());
        if (auto s = (*db)->set_user_version(kSchemaVersion); !s) return fail(s.error());
    }
    const bool in_step = blocks::in_step(**db, blocks::table_state(**db));
    if (auto s = (*db)->commit(); !s) return fail(s.error());
    if (in_step) return rebuilt;
    if (auto s = blocks::rebuild(**db); !s) return err(s.error().message);
    return true;
}

namespace {

// Moves a damaged search.db aside (with its side files) while no one holds the connection, and
// carries the MCP call log over into the fresh file, the one table that can't be rebuilt.
void set_aside_damaged(const stdfs::path& data_folder, const sql::DbError& cause) {
    const stdfs::path path = data_folder / "search.db";
    auto guard = shared_db().lock();
    if (!guard) return;
    **guard = nullptr;
    log::warn(kTarget, "search.db: damaged (" + cause.message + "); setting it aside");
    auto damaged = dbguard::set_aside(path, real_clock());
    if (!damaged) {
        log::warn(kTarget, "search.db: couldn't set the damaged file aside: " + damaged.error().message);
        return;
    }
    auto fresh = open_db(data_folder);
    if (!fresh) {
        log::warn(kTarget, "search.db: couldn't create a new file: " + fresh.error().message);
        return;
    }
    auto attach = (*fresh)->run("ATTACH DATABASE ?1 AS damaged", {sql::Value(damaged->string())});
    if (attach) {
        if (auto s = (*fresh)->exec("INSERT INTO calls (id, at, tool, what) SELECT id, at, tool, what FROM damaged.calls"); !s)
            log::info(kTarget, "search.db: the call log could not be read back: " + s.error().message);
        (void)(*fresh)->exec("DETACH DATABASE damaged");
    }
    **guard = std::move(*fresh);
    lib::queue_notice("The search index was damaged. It is being rebuilt from your notes and dictations; the old file is saved beside it");
}

}  // namespace

void prepare_index() {
    auto dir = data_dir();
    if (!dir) return;
    const stdfs::path path = *dir / "search.db";
    std::error_code ec;
    const auto kind = stdfs::status(path, ec);
    // A first start has no file yet; opening the search data makes it in the current layout.
    if (!stdfs::exists(kind)) return;
    // A folder in its place could never be opened: it goes aside like a damaged file.
    auto health = stdfs::is_directory(kind)
                      ? dbguard::CheckOutcome{dbguard::Health::Damaged, sql::DbError{SQLITE_CANTOPEN, "a folder in its place"}}
                      : dbguard::check_file(path);
    if (health.health == dbguard::Health::Damaged) set_aside_damaged(*dir, health.error);
    else if (health.health == dbguard::Health::Unavailable)
        log::warn(kTarget, "search.db: couldn't check the file: " + health.error.message);
    auto rebuilt = rebuild_old_layout(*dir);
    // Built again: the passages of an older layout, or the ranking data (from an older version, or
    // out of step after a write that didn't finish).
    if (!rebuilt) log::warn(kTarget, "search.db: the index couldn't be built again: " + rebuilt.error().message);
    else if (*rebuilt) log::info(kTarget, "search.db: the index was built again from its passages");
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
    TRY(auto st, db.prepare("SELECT stamp FROM stamps WHERE key = ?1"));
    st.bind(1, key);
    TRY(auto row, st.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(st.text(0));
}

IndexSources index_sources(const std::vector<std::string>& folders, const stdfs::path& notes_folder, bool dictations) {
    return IndexSources{folders, notes_folder, dictations};
}

}  // namespace mondrel::search
