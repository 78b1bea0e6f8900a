#include "core/installed.hpp"
#include "dbguard/dbguard.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/log.hpp"
#include "notices/notices.hpp"
#include "notes/db.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {

// A small history-like opener: one table, version 1.
sql::DbResult<std::unique_ptr<sql::Db>> open_history(const stdfs::path& p) {
    auto db = sql::Db::open(p);
    if (!db) return db;
    if (auto s = (*db)->exec("CREATE TABLE IF NOT EXISTS dictations (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                             "PRAGMA user_version = 1;");
        !s)
        return std::move(s).error();
    return db;
}

std::vector<std::string> take_notices() {
    std::vector<std::string> out;
    FakeClock clock;
    lib::show_startup_notices([&](const std::string& s) { out.push_back(s); }, clock);
    return out;
}

std::string bytes_of(const stdfs::path& p) { return testkit::read_text(p); }

int64_t count(sql::Db& db, const std::string& q) { return std::get<int64_t>(**db.scalar(q)); }

struct GuardTest : ::testing::Test {
    Installed<lib::NoticeList> notices;
    TempDir dir;
    FakeClock clock;  // 1,800,000,000 s after 1970
    dbguard::Options opts;
    log::Capture logs;
    void SetUp() override {
        opts.clock = &clock;
        opts.busy_timeout_ms = 200;
    }
    stdfs::path damaged(const stdfs::path& p) { return stdfs::path(p.string() + ".damaged-1800000000"); }
};

}  // namespace

TEST_F(GuardTest, GarbageFileIsMovedAsideAndRebuilt) {
    struct Case {
        const char* label;
        const char* file;
    };
    for (const Case c : {Case{"History", "history.db"}, Case{"Notes", "notes.db"}}) {
        auto path = dir.path() / c.file;
        testkit::write_text(path, std::string(4096, 'g'));
        auto db = std::string(c.label) == "Notes"
                      ? dbguard::open_guarded(path, c.label, notes::open_notes_db, opts)
                      : dbguard::open_guarded(path, c.label, open_history, opts);
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_EQ(bytes_of(damaged(path)), std::string(4096, 'g'));
        EXPECT_TRUE(logs.contains(std::string(c.label) + ": damaged; recovering"));
        EXPECT_TRUE(logs.contains(std::string(c.label) + ": rebuilt; 0 rows copied back from 0 tables"));
        EXPECT_EQ(take_notices(), std::vector<std::string>{std::string(c.label) +
                                                           " was damaged. Rebuilt it and kept what could be read; "
                                                           "the old file is saved beside it"});
        EXPECT_TRUE(dbguard::check(path));
    }
}

TEST_F(GuardTest, ZeroByteFileIsHealthy) {
    auto path = dir.path() / "history.db";
    testkit::write_text(path, "");
    EXPECT_TRUE(dbguard::check(path));
    auto db = dbguard::open_guarded(path, "History", open_history, opts);
    ASSERT_TRUE(db.ok());
    EXPECT_FALSE(stdfs::exists(damaged(path)));
    EXPECT_TRUE(take_notices().empty());
}

TEST_F(GuardTest, MissingFileIsCreatedQuietly) {
    auto path = dir.path() / "history.db";
    ASSERT_TRUE(dbguard::open_guarded(path, "History", open_history, opts).ok());
    EXPECT_TRUE(take_notices().empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(GuardTest, WalWithoutShmMovesAlong) {
    auto path = dir.path() / "history.db";
    testkit::write_text(path, std::string(4096, 'q'));
    testkit::write_text(stdfs::path(path.string() + "-wal"), "wal bytes");
    ASSERT_TRUE(dbguard::open_guarded(path, "History", open_history, opts).ok());
    EXPECT_EQ(bytes_of(stdfs::path(damaged(path).string() + "-wal")), "wal bytes");
    EXPECT_FALSE(stdfs::exists(stdfs::path(path.string() + "-wal.checking")));
    EXPECT_FALSE(stdfs::exists(stdfs::path(damaged(path).string() + "-shm")));
}

TEST_F(GuardTest, FailedMigrationRebuildsNotesAndCopiesRowsBack) {
    auto path = dir.path() / "notes.db";
    {
        auto db = notes::open_notes_db(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->exec(
            "INSERT INTO notes (created_at,title,folder,status,source,template) VALUES ('c','One','f','ready','manual','m'),"
            " ('c','Two','f','ready','manual','m');"
            "INSERT INTO tags (name) VALUES ('work'); INSERT INTO note_tags VALUES (2,1,0);"
            "ALTER TABLE notes DROP COLUMN left_out; ALTER TABLE notes DROP COLUMN summary_edited;"
            "PRAGMA user_version = 7;").ok());
    }
    auto db = dbguard::open_guarded(path, "Notes", notes::open_notes_db, opts);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(*(*db)->user_version(), 8);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM notes"), 2);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM note_tags"), 1);
    EXPECT_TRUE(logs.contains("Notes: couldn't open (duplicate column name: exclusions); recovering"));
    EXPECT_TRUE(logs.contains("Notes: rebuilt; 4 rows copied back from 5 tables"));
    EXPECT_EQ(take_notices().size(), 1u);
    // A new note gets an id after the copied ones.
    ASSERT_TRUE((*db)->exec("INSERT INTO notes (created_at,title,folder,status,source,template) VALUES ('c','3','f','r','m','m')").ok());
    EXPECT_EQ((*db)->last_insert_rowid(), 3);
}

TEST_F(GuardTest, QuotesInTableAndColumnNames) {
    auto path = dir.path() / "odd.db";
    auto opener = [](const stdfs::path& p) -> sql::DbResult<std::unique_ptr<sql::Db>> {
        auto db = sql::Db::open(p);
        if (!db) return db;
        auto marker = (*db)->scalar("SELECT count(*) FROM sqlite_master WHERE name = 'marker'");
        if (marker && std::get<int64_t>(**marker) > 0) return sql::DbError{SQLITE_ERROR, "old layout"};
        if (auto s = (*db)->exec("CREATE TABLE IF NOT EXISTS \"we\"\"ird\" (\"c\"\"ol\" TEXT, fresh TEXT DEFAULT 'd')"); !s)
            return std::move(s).error();
        return db;
    };
    {
        auto raw = sql::Db::open(path);
        ASSERT_TRUE((*raw)->exec("CREATE TABLE marker (x); CREATE TABLE \"we\"\"ird\" (\"c\"\"ol\" TEXT, gone TEXT);"
                                 "INSERT INTO \"we\"\"ird\" VALUES ('a','x'), ('b','y');").ok());
    }
    auto db = dbguard::open_guarded(path, "Odd", opener, opts);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(count(**db, "SELECT count(*) FROM \"we\"\"ird\" WHERE fresh = 'd'"), 2);
    EXPECT_TRUE(logs.contains("Odd: rebuilt; 2 rows copied back from 1 tables"));
}

TEST_F(GuardTest, BusyDatabaseIsNeverMoved) {
    auto path = dir.path() / "history.db";
    {
        auto db = open_history(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->exec("INSERT INTO dictations VALUES (1, 'kept')").ok());
    }
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(release[1]);
        close(ready[0]);
        sql::OpenOptions plain;
        plain.wal = false;
        plain.foreign_keys = false;
        plain.busy_timeout_ms = 0;
        auto db = sql::Db::open(path, plain);
        bool held = db && (*db)->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO dictations VALUES (2, 'x');");
        char c = held ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::string before = bytes_of(path);

    auto db = dbguard::open_guarded(path, "History", open_history, opts);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().code, SQLITE_BUSY);
    EXPECT_NE(db.error().message.find("History database"), std::string::npos) << db.error().message;
    EXPECT_NE(db.error().message.find("locked"), std::string::npos) << db.error().message;
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_FALSE(stdfs::exists(damaged(path)));
    EXPECT_TRUE(take_notices().empty());

    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    auto again = dbguard::open_guarded(path, "History", open_history, opts);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(count(**again, "SELECT count(*) FROM dictations"), 1);
    EXPECT_TRUE(take_notices().empty());
}

TEST_F(GuardTest, TransientOpenerErrorMovesNothing) {
    auto path = dir.path() / "history.db";
    ASSERT_TRUE(open_history(path).ok());
    auto opener = [](const stdfs::path&) -> sql::DbResult<std::unique_ptr<sql::Db>> {
        return sql::DbError{SQLITE_FULL, "database or disk is full"};
    };
    auto db = dbguard::open_guarded(path, "History", opener, opts);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().message.find("couldn't be opened: the disk is full."), std::string::npos);
    EXPECT_FALSE(stdfs::exists(damaged(path)));
    EXPECT_TRUE(take_notices().empty());
}

TEST_F(GuardTest, AnOpenThatFailsForNowSaysWhatToDoAndMovesNothing) {
    struct Case {
        const char* name;
        sql::DbError cause;
        std::string ending;  // after "The History database (<path>) couldn't be opened: "
    };
    const std::string busy_advice = ". It was left as it is; close any other program using it and start again.";
    const std::string full = "the disk is full. It was left as it is; free some space and start again.";
    const Case cases[] = {
        {"busy", {SQLITE_BUSY, "database is locked"}, "database is locked" + busy_advice},
        {"locked", {SQLITE_LOCKED, "database table is locked"}, "database table is locked" + busy_advice},
        {"full", {SQLITE_FULL, "database or disk is full"}, full},
        // A full disk met while setting up the side files comes back as an I/O error.
        {"no space behind an I/O error", {SQLITE_IOERR, "disk I/O error", ENOSPC}, full},
        {"other I/O error", {SQLITE_IOERR, "disk I/O error", EIO}, "disk I/O error. It was left as it is."},
        {"read-only", {SQLITE_READONLY, "attempt to write a readonly database"},
         "attempt to write a readonly database. It was left as it is."},
    };
    for (const auto& c : cases) {
        Installed<lib::NoticeList> fresh;
        auto path = dir.path() / "history.db";
        ASSERT_TRUE(open_history(path).ok());
        const std::string before = bytes_of(path);
        auto opener = [&](const stdfs::path&) -> sql::DbResult<std::unique_ptr<sql::Db>> { return c.cause; };
        auto db = dbguard::open_guarded(path, "History", opener, opts);
        ASSERT_FALSE(db.ok()) << c.name;
        EXPECT_EQ(db.error().message, "The History database (" + path.string() + ") couldn't be opened: " + c.ending)
            << c.name;
        EXPECT_EQ(db.error().code, c.cause.code) << c.name;
        EXPECT_EQ(bytes_of(path), before) << c.name;
        EXPECT_FALSE(stdfs::exists(damaged(path))) << c.name;
        EXPECT_TRUE(take_notices().empty()) << c.name;
    }
}

TEST_F(GuardTest, AFolderThatIsGoneIsNotCalledBusy) {
    auto path = dir.path() / "gone" / "history.db";
    auto db = dbguard::open_guarded(path, "History", open_history, opts);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message,
              "The History database (" + path.string() + ") couldn't be opened: unable to open database file. "
              "It was left as it is.");
}

TEST_F(GuardTest, RefusedRenameFailsWithThePath) {
    auto path = dir.path() / "history.db";
    testkit::write_text(path, std::string(2048, 'z'));
    stdfs::create_directory(damaged(path));
    testkit::write_text(damaged(path) / "keep", "x");
    auto db = dbguard::open_guarded(path, "History", open_history, opts);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "invalid path: " + path.string());
    EXPECT_EQ(bytes_of(path), std::string(2048, 'z'));
    EXPECT_TRUE(take_notices().empty());
}

TEST_F(GuardTest, OneBrokenTableLosesOnlyItself) {
    auto path = dir.path() / "two.db";
    auto opener = [](const stdfs::path& p) -> sql::DbResult<std::unique_ptr<sql::Db>> {
        auto db = sql::Db::open(p);
        if (!db) return db;
        if (auto s = (*db)->exec("CREATE TABLE IF NOT EXISTS a (id INTEGER PRIMARY KEY, t TEXT);"
                                 "CREATE TABLE IF NOT EXISTS b (id INTEGER PRIMARY KEY, t TEXT);");
            !s)
            return std::move(s).error();
        return db;
    };
    int64_t root_b = 0;
    {
        sql::OpenOptions o;
        o.wal = false;
        auto db = sql::Db::open(path, o);
        ASSERT_TRUE((*db)->exec("PRAGMA page_size = 4096; CREATE TABLE a (id INTEGER PRIMARY KEY, t TEXT);"
                                "CREATE TABLE b (id INTEGER PRIMARY KEY, t TEXT);").ok());
        ASSERT_TRUE((*db)->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                "INSERT INTO a SELECT i, printf('%0200d', i) FROM n;"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                "INSERT INTO b SELECT i, printf('%0200d', i) FROM n;").ok());
        root_b = std::get<int64_t>(**(*db)->scalar("SELECT rootpage FROM sqlite_master WHERE name = 'b'"));
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root_b - 1) * 4096);
        std::string junk(4096, '\x7f');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    EXPECT_FALSE(dbguard::check(path));
    auto db = dbguard::open_guarded(path, "Notes", opener, opts);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(count(**db, "SELECT count(*) FROM a"), 300);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM b"), 0);
    EXPECT_TRUE(logs.contains("Notes: rebuilt; 300 rows copied back from 1 tables"));
    auto notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("Notes was damaged."));
}
