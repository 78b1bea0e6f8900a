#include <gtest/gtest.h>

#include <functional>

#include "core/installed.hpp"
#include "core/sqlite.hpp"
#include "notes/db.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"
#include "search/index.hpp"
#include "search/query.hpp"
#include "testkit/testkit.hpp"
#include "row_counts.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;

namespace {

std::unique_ptr<sql::Db> raw_open(const std::filesystem::path& p) {
    sql::OpenOptions o;
    o.wal = false;
    o.foreign_keys = false;
    auto db = sql::Db::open(p, o);
    EXPECT_TRUE(db.ok());
    return std::move(*db);
}

int64_t count(sql::Db& db, const std::string& sql) {
    auto v = db.scalar(sql);
    EXPECT_TRUE(v.ok()) << sql;
    return std::get<int64_t>(**v);
}

std::string text_of(sql::Db& db, const std::string& sql) {
    auto v = db.scalar(sql);
    EXPECT_TRUE(v.ok()) << sql;
    return std::get<std::string>(**v);
}

class SearchDb : public ::testing::Test {
protected:
    Installed<search::Index> index;
    TempDir dir;
};

TEST_F(SearchDb, NewFolderGetsTheFiveTablesAtTheCurrentVersionInWal) {
    auto db = search::open_db(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto raw = raw_open(dir / "search.db");
    for (const char* t : {"passages", "stamps", "ext_notes", "ext_roots", "calls", "passage_blocks", "passage_blocks_stamp",
                          "passage_counts"})
        EXPECT_EQ(count(*raw, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + t + "'"), 1) << t;
    EXPECT_NE(text_of(*raw, "SELECT sql FROM sqlite_master WHERE name = 'passages'")
                  .find("tokenize = 'porter unicode61 remove_diacritics 2', prefix = '2 3'"),
              std::string::npos);
    EXPECT_EQ(count(*raw, "PRAGMA user_version"), search::kSchemaVersion);
    EXPECT_EQ(text_of(*raw, "PRAGMA journal_mode"), "wal");
    // Only the text column is indexed: a match on a title word finds nothing.
    ASSERT_TRUE((*db)->run("INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, "
                           "people, template, source) VALUES ('budget talk', 'Weekly', 'note', 1, 'title', NULL, '', "
                           "'2024', ',,', ',,', '', '')")
                    .ok());
    EXPECT_EQ(count(**db, "SELECT count(*) FROM passages WHERE passages MATCH 'budgets'"), 1);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM passages WHERE passages MATCH 'weekly'"), 0);
}

TEST_F(SearchDb, Version3LosesIndexTablesButKeepsCalls) {
    {
        auto raw = raw_open(dir / "search.db");
        ASSERT_TRUE(raw->exec("CREATE TABLE passages (text TEXT); INSERT INTO passages VALUES ('old');"
                              "CREATE TABLE stamps (key TEXT PRIMARY KEY, stamp TEXT NOT NULL);"
                              "INSERT INTO stamps VALUES ('note:1', 'x');"
                              "CREATE TABLE ext_roots (root TEXT PRIMARY KEY, scanned_at TEXT, ms INTEGER, error TEXT);"
                              "INSERT INTO ext_roots VALUES ('/x', NULL, NULL, NULL);"
                              "CREATE TABLE calls (id INTEGER PRIMARY KEY, at TEXT NOT NULL, tool TEXT NOT NULL,"
                              " what TEXT NOT NULL); INSERT INTO calls (at, tool, what) VALUES ('t', 'search', 'q');"
                              "PRAGMA user_version = 3;")
                        .ok());
    }
    auto db = search::open_db(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(count(**db, "SELECT count(*) FROM calls"), 1);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM passages"), 0);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM stamps"), 0);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM ext_roots"), 0);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM pragma_table_info('ext_roots')"), 7);
    EXPECT_EQ(count(**db, "PRAGMA user_version"), search::kSchemaVersion);
}

TEST_F(SearchDb, Version4RootsGainTheCountColumnsAndKeepRows) {
    {
        auto raw = raw_open(dir / "search.db");
        ASSERT_TRUE(raw->exec("CREATE TABLE ext_roots (root TEXT PRIMARY KEY, scanned_at TEXT, ms INTEGER, error TEXT);"
                              "INSERT INTO ext_roots VALUES ('/x/Meetings', '2024-01-01T10:00:00+01:00', 12, NULL);"
                              "CREATE TABLE stamps (key TEXT PRIMARY KEY, stamp TEXT NOT NULL);"
                              "INSERT INTO stamps VALUES ('note:1', 'abc');"
                              "PRAGMA user_version = 4;")
                        .ok());
    }
    auto db = search::open_db(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(count(**db, "SELECT count(*) FROM ext_roots WHERE root = '/x/Meetings' AND ms = 12 AND found IS NULL "
                          "AND copied IS NULL AND unreadable IS NULL"),
              1);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM stamps"), 1);
}

TEST_F(SearchDb, LaterVersionKeepsEverythingAndReopenChangesNothing) {
    {
        auto raw = raw_open(dir / "search.db");
        ASSERT_TRUE(raw->exec("CREATE TABLE stamps (key TEXT PRIMARY KEY, stamp TEXT NOT NULL);"
                              "INSERT INTO stamps VALUES ('dict:2', '17'); PRAGMA user_version = 9;")
                        .ok());
    }
    std::string schema;
    {
        auto db = search::open_db(dir.path());
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_EQ(count(**db, "SELECT count(*) FROM stamps"), 1);
        EXPECT_EQ(count(**db, "PRAGMA user_version"), search::kSchemaVersion);
        schema = text_of(**db, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    }
    auto again = search::open_db(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(text_of(**again, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)"),
              schema);
    EXPECT_EQ(count(**again, "SELECT count(*) FROM stamps"), 1);
    EXPECT_EQ(count(**again, "PRAGMA user_version"), search::kSchemaVersion);
}

TEST_F(SearchDb, NotADatabaseIsReportedAndKept) {
    std::string junk(4096, 'x');
    testkit::write_text(dir / "search.db", junk);
    auto db = search::open_db(dir.path());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "file is not a database");
    EXPECT_EQ(testkit::read_text(dir / "search.db"), junk);
}

TEST_F(SearchDb, SharedConnectionBeforeTheDataFolderIsKnown) {
    auto lease = search::lease_db();
    ASSERT_FALSE(lease.ok());
    EXPECT_EQ(lease.error().message, "Still starting");
    auto g = search::shared_db().lock();
    ASSERT_TRUE(g);
    EXPECT_FALSE(**g);
}

TEST_F(SearchDb, FailedOpenIsRetriedByTheNextUser) {
    auto folder = dir / "data";
    testkit::write_text(folder, "a file where the folder should be");
    search::set_data_dir(folder);
    auto first = search::lease_db();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message, "unable to open database file");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    auto second = search::lease_db();
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_TRUE(std::filesystem::exists(folder / "search.db"));
}

TEST_F(SearchDb, PoisonedLockAndStoredStamps) {
    search::set_data_dir(dir.path());
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok());
        auto none = search::stored_stamp(lease->db(), "note:1");
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(*none);
        ASSERT_TRUE(lease->db()
                        .run("INSERT INTO stamps (key, stamp) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET stamp = "
                             "excluded.stamp",
                             {std::string("note:1"), std::string("ab|12")})
                        .ok());
        auto some = search::stored_stamp(lease->db(), "note:1");
        ASSERT_TRUE(some.ok());
        EXPECT_EQ(**some, "ab|12");
    }
    try {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok());
        throw std::runtime_error("a task fails while holding the index");
    } catch (const std::runtime_error&) {
    }
    auto after = search::lease_db();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message, "poisoned lock: another task failed inside");
}

// A file of the layout without prefix indexes answers searches as it is until the index thread
// carries its rows over once, rowids and all; the hits stay the same.
TEST_F(SearchDb, OldLayoutIsRebuiltOnceWithTheSameRowsAndHits) {
    {
        auto raw = raw_open(dir / "search.db");
        ASSERT_TRUE(raw->exec("CREATE VIRTUAL TABLE passages USING fts5(text, title UNINDEXED, kind UNINDEXED,"
                              " ref_id UNINDEXED, part UNINDEXED, ms UNINDEXED, speaker UNINDEXED, created_at UNINDEXED,"
                              " tags UNINDEXED, people UNINDEXED, template UNINDEXED, source UNINDEXED,"
                              " tokenize = 'porter unicode61 remove_diacritics 2');"
                              "CREATE TABLE calls (id INTEGER PRIMARY KEY, at TEXT NOT NULL, tool TEXT NOT NULL,"
                              " what TEXT NOT NULL); INSERT INTO calls (at, tool, what) VALUES ('t', 'search', 'q');"
                              "PRAGMA user_version = 5;")
                        .ok());
        auto st = raw->prepare("INSERT INTO passages (rowid, text, title, kind, ref_id, part, ms, speaker, created_at,"
                               " tags, people, template, source) VALUES (?1, ?2, 'T', 'note', ?3, 'transcript', ?4, '',"
                               " '2024-01-01', ',,', ',,', '', '')");
        for (int i = 0; i < 300; ++i) {
            st->reset();
            std::string text = i % 3 ? "budget review" : "budgeting budgets and plans";
            for (int k = 0; k < i % 7; ++k) text += " filler";
            st->bind(1, int64_t{1000} - i * 3).bind(2, text).bind(3, int64_t{i}).bind(4, int64_t{i} * 10);
            ASSERT_TRUE(st->run().ok());
        }
    }
    search::set_data_dir(dir.path());
    auto contents = [&](sql::Db& db) {
        return text_of(db, "SELECT group_concat(rowid || '|' || text || '|' || ref_id || '|' || ms, ';')"
                           " FROM (SELECT rowid, * FROM passages ORDER BY rowid)");
    };
    std::vector<int64_t> before_hits;
    std::string before;
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
        EXPECT_EQ(count(lease->db(), "PRAGMA user_version"), 5);
        before = contents(lease->db());
        auto hits = search::query::find(lease->db(), "budget", {}, 50, true, 200);
        ASSERT_TRUE(hits.ok()) << hits.error().message;
        for (const auto& h : *hits) before_hits.push_back(h.rowid);
    }
    auto rebuilt = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_TRUE(*rebuilt);
    {
        // The shared connection, opened before, reads the new table.
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok());
        EXPECT_EQ(count(lease->db(), "PRAGMA user_version"), search::kSchemaVersion);
        EXPECT_NE(text_of(lease->db(), "SELECT sql FROM sqlite_master WHERE name = 'passages'").find("prefix = '2 3'"),
                  std::string::npos);
        EXPECT_EQ(contents(lease->db()), before);
        EXPECT_EQ(count(lease->db(), "SELECT count(*) FROM calls"), 1);
        EXPECT_EQ(count(lease->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'passages_next%'"), 0);
        auto hits = search::query::find(lease->db(), "budget", {}, 50, true, 200);
        ASSERT_TRUE(hits.ok());
        std::vector<int64_t> after_hits;
        for (const auto& h : *hits) after_hits.push_back(h.rowid);
        EXPECT_EQ(after_hits, before_hits);
        EXPECT_EQ(before_hits.size(), 50u);
    }
    auto again = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
}

// Block data out of step (a file of the previous version, or a kill between a write's commit and
// its stamp) is built again once at start, and searches give the same hits before and after.
TEST_F(SearchDb, BlockDataOutOfStepIsBuiltAgainOnce) {
    search::set_data_dir(dir.path());
    std::vector<int64_t> fresh;
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
        sql::Db& db = lease->db();
        ASSERT_TRUE(db.begin().ok());
        search::blocks::Writer written(db);
        auto st = db.prepare("INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people,"
                             " template, source) VALUES (?1, 'T', 'note', 1, 'transcript', NULL, '', '2024-01-01', ',,',"
                             " ',,', '', '')");
        for (int i = 0; i < 15'000; ++i) {
            const std::string text = std::string(i % 4 ? "budget review" : "budget budget") + (i % 3 ? " plan" : "");
            st->reset();
            st->bind(1, text);
            ASSERT_TRUE(st->run().ok());
            ASSERT_TRUE(written.add(db.last_insert_rowid(), text, {"note", "2024-01-01"}).ok());
        }
        ASSERT_TRUE(written.finish().ok());
        ASSERT_TRUE(db.commit().ok());
        // Killed here: the write is committed, its stamp is not.
        auto hits = search::query::find(db, "budget", {}, 20, true, 200);
        ASSERT_TRUE(hits.ok()) << hits.error().message;
        for (const auto& h : *hits) fresh.push_back(h.rowid);
        ASSERT_TRUE(db.begin_read().ok());
        EXPECT_FALSE(search::blocks::in_step(db, search::blocks::table_state(db)));
        db.rollback();
    }
    auto rebuilt = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_TRUE(*rebuilt);
    {
        auto lease = search::lease_db();
        sql::Db& db = lease->db();
        ASSERT_TRUE(db.begin_read().ok());
        EXPECT_TRUE(search::blocks::in_step(db, search::blocks::table_state(db)));
        db.rollback();
        auto hits = search::query::find(db, "budget", {}, 20, true, 200);
        ASSERT_TRUE(hits.ok()) << hits.error().message;
        std::vector<int64_t> after;
        for (const auto& h : *hits) after.push_back(h.rowid);
        EXPECT_EQ(after, fresh);
        // The version before the block data: the tables go, and the next start builds them.
        ASSERT_TRUE(db.exec("DROP TABLE passage_blocks; DROP TABLE passage_blocks_stamp; PRAGMA user_version = 6;").ok());
    }
    rebuilt = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_TRUE(*rebuilt);
    {
        auto lease = search::lease_db();
        EXPECT_EQ(count(lease->db(), "PRAGMA user_version"), search::kSchemaVersion);
        EXPECT_GT(count(lease->db(), "SELECT count(*) FROM passage_blocks"), 0);
        // The version before the row counts: its block data is in step, but it keeps no counts.
        ASSERT_TRUE(lease->db().exec("DROP TABLE passage_counts; PRAGMA user_version = 7;").ok());
    }
    rebuilt = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_TRUE(*rebuilt);
    search::testing::expect_row_counts_exact();
    {
        auto lease = search::lease_db();
        EXPECT_EQ(count(lease->db(), "PRAGMA user_version"), search::kSchemaVersion);
    }
    auto again = search::rebuild_old_layout(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
}

// A damaged search.db is set aside under a dated name and a new one takes its place at the index
// thread's first step; the refresh then fills it from the notes and dictations.
TEST_F(SearchDb, DamagedFileIsSetAsideAndReplaced) {
    std::string junk = "SQLite format 3";
    junk.push_back('\0');
    junk += std::string(8192, 'x');
    testkit::write_text(dir / "search.db", junk);
    search::set_data_dir(dir.path());
    EXPECT_FALSE(search::lease_db().ok());
    search::prepare_index();
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("search.db.damaged-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testkit::read_text(aside[0]), junk);
    auto lease = search::lease_db();
    ASSERT_TRUE(lease.ok()) << lease.error().message;
    EXPECT_EQ(count(lease->db(), "PRAGMA user_version"), search::kSchemaVersion);
    EXPECT_EQ(count(lease->db(), "SELECT count(*) FROM passages"), 0);
}

// Several processes (the program, MCP servers) open the same new file at once: every open brings
// the schema up or finds it up, none fails on a table or column another one has just made, and
// the version is never set back.
TEST(DatabaseOpen, OpensAtOnceOnANewFileAllSucceed) {
    struct Case {
        const char* name;
        std::function<sql::DbStatus(const std::filesystem::path&)> open;
        int64_t version;
    } cases[] = {
        {"search.db", [](const std::filesystem::path& dir) -> sql::DbStatus {
             auto db = search::open_db(dir);
             if (!db) return std::move(db).error();
             return {};
         }, search::kSchemaVersion},
        {"notes.db", [](const std::filesystem::path& dir) -> sql::DbStatus {
             auto db = notes::open_notes_db(dir / "notes.db");
             if (!db) return std::move(db).error();
             return {};
         }, notes::kNotesSchemaVersion},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            TempDir dir;
            constexpr int kOpeners = 8;
            const auto errors = testkit::at_once(kOpeners, [&](int) {
                auto st = c.open(dir.path());
                return st ? std::string() : st.error().message;
            });
            EXPECT_EQ(errors, std::vector<std::string>(kOpeners)) << c.name;
            EXPECT_TRUE(c.open(dir.path()).ok());
            EXPECT_EQ(count(*raw_open(dir / c.name), "PRAGMA user_version"), c.version);
        }
    }
}

}  // namespace
