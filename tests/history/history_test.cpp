#include "history/history.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include "core/clock.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::history;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {

// The table as the first release wrote it (17 columns, version 1).
constexpr const char* kV1Schema =
    "CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, text TEXT NOT NULL, "
    "raw_text TEXT NOT NULL, duration_ms INTEGER NOT NULL, start_lag_ms INTEGER, stop_ms INTEGER, encode_ms INTEGER, "
    "request_ms INTEGER, insert_ms INTEGER, total_ms INTEGER, provider TEXT NOT NULL, model TEXT NOT NULL, "
    "fallback_from TEXT, target_app TEXT, inserted_via TEXT NOT NULL, audio_path TEXT);"
    "CREATE INDEX dictations_created ON dictations(created_at);";

constexpr const char* kV2Columns =
    "ALTER TABLE dictations ADD COLUMN status TEXT NOT NULL DEFAULT 'ok';"
    "ALTER TABLE dictations ADD COLUMN unenhanced_text TEXT;"
    "ALTER TABLE dictations ADD COLUMN enhance_ms INTEGER;"
    "ALTER TABLE dictations ADD COLUMN enhance_status TEXT;";

std::unique_ptr<sql::Db> raw_open(const std::filesystem::path& p) {
    sql::OpenOptions o;
    o.wal = false;
    auto db = sql::Db::open(p, o);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
}

void exec(sql::Db& db, const std::string& s) {
    auto r = db.exec(s);
    ASSERT_TRUE(r.ok()) << r.error().message << "\n" << s;
}

void insert_v1(sql::Db& db, const std::string& created_at, const std::string& text, int64_t duration) {
    auto r = db.run(
        "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via) "
        "VALUES (?1, ?2, ?2, ?3, 'groq', 'm', 'paste')",
        {created_at, text, duration});
    ASSERT_TRUE(r.ok()) << r.error().message;
}

void insert_v2(sql::Db& db, const std::string& created_at, const std::string& text, int64_t duration,
               const std::string& status, const std::optional<std::string>& audio = std::nullopt) {
    sql::Value a = audio ? sql::Value(*audio) : sql::Value(sql::Null{});
    auto r = db.run(
        "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, status, "
        "audio_path) VALUES (?1, ?2, ?2, ?3, 'groq', 'm', 'paste', ?4, ?5)",
        {created_at, text, duration, status, a});
    ASSERT_TRUE(r.ok()) << r.error().message;
}

std::vector<std::string> columns_of(sql::Db& db, const std::string& table) {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(st.ok());
    st->bind(1, table);
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

using Totals = std::map<std::string, std::tuple<int64_t, int64_t, int64_t>>;
Totals totals_of(sql::Db& db) {
    Totals out;
    auto st = db.prepare("SELECT day, words, dictations, spoken_ms FROM daily_totals");
    EXPECT_TRUE(st.ok()) << st.error().message;
    if (!st) return out;
    while (*st->step()) out[st->text(0)] = {st->i64(1), st->i64(2), st->i64(3)};
    return out;
}

int64_t version_of(sql::Db& db) { return *db.user_version(); }

const std::vector<std::string> kAllColumns = {
    "id", "created_at", "text", "raw_text", "duration_ms", "start_lag_ms", "stop_ms", "encode_ms", "request_ms",
    "insert_ms", "total_ms", "provider", "model", "fallback_from", "target_app", "inserted_via", "audio_path",
    "status", "unenhanced_text", "enhance_ms", "enhance_status"};

}  // namespace

TEST(HistoryOpen, NewFileGetsTheWholeSchemaAndNoTotals) {
    TempDir dir;
    auto db = open_db(dir / "history.db");
    ASSERT_TRUE(db.ok()) << db.error().message;
    sql::Db& d = **db;
    EXPECT_EQ(version_of(d), 3);
    EXPECT_EQ(columns_of(d, "dictations"), kAllColumns);
    EXPECT_EQ(columns_of(d, "daily_totals"), (std::vector<std::string>{"day", "words", "dictations", "spoken_ms"}));
    auto index = d.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'dictations_created'");
    EXPECT_EQ(std::get<int64_t>(**index), 1);
    EXPECT_EQ(std::get<std::string>(**d.scalar("PRAGMA journal_mode")), "wal");
    EXPECT_TRUE(totals_of(d).empty());
    // The default status of a new row is 'ok'.
    ASSERT_TRUE(d.run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via) "
                      "VALUES ('2026-01-01T00:00:00Z', 'a', 'a', 1, 'p', 'm', 'paste')")
                    .ok());
    EXPECT_EQ(std::get<std::string>(**d.scalar("SELECT status FROM dictations")), "ok");
}

TEST(HistoryOpen, VersionTwoFileGetsTotalsFromItsOkRowsOnly) {
    TempDir dir;
    auto path = dir / "history.db";
    {
        auto raw = raw_open(path);
        exec(*raw, kV1Schema);
        exec(*raw, kV2Columns);
        exec(*raw, "PRAGMA user_version = 2");
        insert_v2(*raw, "2026-03-01T08:00:00+01:00", "one two three", 1000, "ok");
        insert_v2(*raw, "2026-03-01T23:59:59+01:00", "four\u00a0five\n\tsix", -50, "ok");
        insert_v2(*raw, "2026-03-01T12:00:00+01:00", "not counted at all", 7000, "failed");
        insert_v2(*raw, "2026-03-02T09:00:00+01:00", "  seven  ", 2500, "ok");
        insert_v2(*raw, "2026-03-03T09:00:00+01:00", "only failed", 900, "failed");
    }
    auto db = open_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(version_of(**db), 3);
    Totals want = {{"2026-03-01", {6, 2, 1000}}, {"2026-03-02", {1, 1, 2500}}};
    EXPECT_EQ(totals_of(**db), want);

    // Opening again changes nothing: the upgrade ran once.
    db.value().reset();
    auto again = open_db(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(totals_of(**again), want);
}

TEST(HistoryOpen, VersionOneFileGainsTheFourColumnsAndItsTotals) {
    TempDir dir;
    auto path = dir / "history.db";
    {
        auto raw = raw_open(path);
        exec(*raw, kV1Schema);
        exec(*raw, "PRAGMA user_version = 1");
        insert_v1(*raw, "2025-12-31T10:00:00-05:00", "happy new year", 3000);
        insert_v1(*raw, "2026-01-01T00:00:01Z", "hello", 400);
    }
    auto db = open_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(version_of(**db), 3);
    EXPECT_EQ(columns_of(**db, "dictations"), kAllColumns);
    auto rows = search(**db, "", 10, 0);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& r : *rows) {
        EXPECT_EQ(r.status, "ok");
        EXPECT_FALSE(r.unenhanced_text);
        EXPECT_FALSE(r.enhance_ms);
        EXPECT_FALSE(r.enhance_status);
    }
    Totals want = {{"2025-12-31", {3, 1, 3000}}, {"2026-01-01", {1, 1, 400}}};
    EXPECT_EQ(totals_of(**db), want);
}

TEST(HistoryOpen, FailedColumnStepLeavesTheFileWholeAtVersionOne) {
    // A version 1 file whose table already has `enhance_ms`: the third ALTER of the next step
    // fails. The step must leave nothing behind, or every later open fails on the first ALTER.
    TempDir dir;
    auto path = dir / "history.db";
    std::vector<std::string> before;
    {
        auto raw = raw_open(path);
        exec(*raw, kV1Schema);
        exec(*raw, "ALTER TABLE dictations ADD COLUMN enhance_ms INTEGER");
        exec(*raw, "PRAGMA user_version = 1");
        insert_v1(*raw, "2026-01-01T00:00:00Z", "kept", 10);
        before = columns_of(*raw, "dictations");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto db = open_db(path);
        ASSERT_FALSE(db.ok());
        EXPECT_NE(db.error().message.find("duplicate column name: enhance_ms"), std::string::npos) << db.error().message;
    }
    auto raw = raw_open(path);
    EXPECT_EQ(columns_of(*raw, "dictations"), before);
    EXPECT_EQ(version_of(*raw), 1);
    EXPECT_EQ(std::get<int64_t>(**raw->scalar("SELECT count(*) FROM dictations")), 1);
    EXPECT_FALSE(*raw->scalar("SELECT name FROM sqlite_master WHERE name = 'daily_totals'"));
}

TEST(HistoryOpen, FailedTotalsStepLeavesNoTotalsBehind) {
    // A version 2 file whose 'ok' row holds a NULL text (its table has no NOT NULL there): the
    // totals step fails and the file stays at version 2 without a half-filled table.
    TempDir dir;
    auto path = dir / "history.db";
    {
        auto raw = raw_open(path);
        exec(*raw, "CREATE TABLE dictations (id INTEGER PRIMARY KEY, created_at TEXT, text TEXT, duration_ms INTEGER, "
                   "status TEXT)");
        exec(*raw, "INSERT INTO dictations VALUES (1, '2026-01-01', 'fine', 5, 'ok'), (2, '2026-01-02', NULL, 5, 'ok')");
        exec(*raw, "PRAGMA user_version = 2");
    }
    auto db = open_db(path);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().message.find("Invalid column type Null"), std::string::npos) << db.error().message;
    auto raw = raw_open(path);
    EXPECT_EQ(version_of(*raw), 2);
    EXPECT_FALSE(*raw->scalar("SELECT name FROM sqlite_master WHERE name = 'daily_totals'"));
}

// The program and MCP servers open the same new file at once: every open succeeds, and the
// version is never set back.
TEST(HistoryOpen, OpensAtOnceOnANewFileAllSucceed) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        constexpr int kOpeners = 8;
        const auto errors = testkit::at_once(kOpeners, [&](int) {
            auto db = open_db(dir / "history.db");
            return db ? std::string() : db.error().message;
        });
        EXPECT_EQ(errors, std::vector<std::string>(kOpeners));
        auto again = open_db(dir / "history.db");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(version_of(**again), 3);
    }
}

TEST(HistoryOpen, NewerFileIsOpenedAsItIs) {
    TempDir dir;
    auto path = dir / "history.db";
    {
        auto raw = raw_open(path);
        exec(*raw, "CREATE TABLE something_else (x INTEGER); PRAGMA user_version = 4;");
    }
    auto db = open_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(version_of(**db), 4);
    EXPECT_TRUE(columns_of(**db, "dictations").empty());
}

TEST(HistoryOpen, NotADatabaseIsAnError) {
    TempDir dir;
    testkit::write_text(dir / "history.db", std::string(4096, 'x'));
    auto db = open_db(dir / "history.db");
    ASSERT_FALSE(db.ok());
    EXPECT_TRUE(db.error().corrupt()) << db.error().message;
}

namespace {

struct Filled {
    TempDir dir;
    std::unique_ptr<sql::Db> db;
    Filled(const std::vector<std::string>& texts) {
        auto opened = open_db(dir / "history.db");
        EXPECT_TRUE(opened.ok());
        db = std::move(opened).value();
        int n = 0;
        for (const auto& t : texts) insert_v2(*db, "2026-02-0" + std::to_string(1 + (n++ % 9)) + "T10:00:00Z", t, 100, "ok");
    }
    std::vector<std::string> found(const std::string& q, int64_t limit = 100, int64_t offset = 0) {
        std::vector<std::string> out;
        auto rows = search(*db, q, limit, offset);
        EXPECT_TRUE(rows.ok()) << rows.error().message;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.text);
        return out;
    }
};

}  // namespace

TEST(HistorySearch, MatchesTheQueryLiterally) {
    Filled f({"costs 50", "costs 50% more", "a_b here", "axb here", "back\\slash", "Hello world", "héllo wörld",
              "100%"});
    struct Case {
        const char* query;
        std::vector<std::string> want;  // newest first
    };
    const Case cases[] = {
        {"50%", {"costs 50% more"}},
        {"a_b", {"a_b here"}},
        {"\\", {"back\\slash"}},
        {"hello", {"Hello world"}},
        {"WORLD", {"Hello world"}},
        {"HÉLLO", {}},  // only ASCII letters ignore case
        {"héllo", {"héllo wörld"}},
        {"%", {"100%", "costs 50% more"}},
        {"_", {"a_b here"}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.found(c.query), c.want) << c.query;
}

TEST(HistorySearch, EmptyQueryPagesThroughEveryRowNewestFirst) {
    Filled f({"r1", "r2", "r3", "r4", "r5", "r6", "r7"});
    EXPECT_EQ(f.found("", 5, 0), (std::vector<std::string>{"r7", "r6", "r5", "r4", "r3"}));
    EXPECT_EQ(f.found("", 5, 5), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_TRUE(f.found("", 5, 10).empty());
}

TEST(HistorySearch, RowThatCannotBeMappedIsAnError) {
    // A table without the NOT NULL constraints, marked current so that it is opened as it is.
    TempDir dir;
    auto path = dir / "history.db";
    {
        auto raw = raw_open(path);
        std::string cols;
        for (size_t i = 1; i < kAllColumns.size(); ++i) cols += ", " + kAllColumns[i];
        exec(*raw, "CREATE TABLE dictations (id INTEGER PRIMARY KEY" + cols + "); PRAGMA user_version = 3;");
        exec(*raw, "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, "
                   "status) VALUES ('2026-01-01', 'fine', 'r', 5, 'p', 'm', 'paste', 'ok')");
        exec(*raw, "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, "
                   "status) VALUES ('2026-01-01', 'fine too', 'r', 5, NULL, 'm', 'paste', 'ok')");
        exec(*raw, "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, "
                   "status, enhance_ms) VALUES ('2026-01-01', 'x', 'r', 5, 'p', 'm', 'paste', 'ok', 'soon')");
    }
    auto db = open_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rows = search(**db, "fine", 10, 0);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message, "Invalid column type Null at index: 11, name: provider");
    auto one = row_by_id(**db, 1);
    ASSERT_TRUE(one.ok());
    EXPECT_TRUE(*one);
    auto three = row_by_id(**db, 3);
    ASSERT_FALSE(three.ok());
    EXPECT_EQ(three.error().message, "Invalid column type Text at index: 19, name: enhance_ms");
}

TEST(HistoryRows, RowByIdMapsEveryColumn) {
    TempDir dir;
    auto db = open_db(dir / "history.db");
    ASSERT_TRUE(db.ok());
    auto audio = dir / "qvr-1.ogg";
    testkit::write_text(audio, "OggS");
    ASSERT_TRUE((*db)->run("INSERT INTO dictations VALUES (7, '2026-03-01T10:00:00+01:00', 'Text', 'raw', 1234, 1, 2, 3, "
                           "4, 5, 6, 'groq', 'whisper', 'deepgram', 'gedit', 'paste', ?1, 'failed', 'before', 80, "
                           "'ok')",
                           {audio.string()})
                    .ok());
    auto r = row_by_id(**db, 7);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(*r);
    HistoryRow want{7,        "2026-03-01T10:00:00+01:00",
                    "Text",   "raw",
                    1234,     1,
                    2,        3,
                    4,        5,
                    6,        "groq",
                    "whisper", "deepgram",
                    "gedit",  "paste",
                    audio.string(), "failed",
                    "before", 80,
                    "ok",     true};
    EXPECT_EQ(**r, want);

    auto none = row_by_id(**db, 8);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
}

TEST(HistoryRows, HasAudioOnlyForAnExistingRegularFile) {
    TempDir dir;
    testkit::write_text(dir / "there.ogg", "OggS");
    std::filesystem::create_directory(dir / "folder.ogg");
    ASSERT_EQ(::symlink((dir / "there.ogg").c_str(), (dir / "link.ogg").c_str()), 0);
    struct Case {
        std::optional<std::string> path;
        bool want;
    };
    const Case cases[] = {
        {(dir / "there.ogg").string(), true},
        {(dir / "gone.ogg").string(), false},
        {(dir / "link.ogg").string(), false},
        {(dir / "folder.ogg").string(), false},
        {std::string(), false},
        {std::nullopt, false},
    };
    auto db = open_db(dir / "history.db");
    ASSERT_TRUE(db.ok());
    for (const auto& c : cases) {
        EXPECT_EQ(audio_exists(c.path), c.want) << c.path.value_or("(none)");
        insert_v2(**db, "2026-01-01T00:00:00Z", "t", 1, "ok", c.path);
        auto r = row_by_id(**db, (*db)->last_insert_rowid());
        ASSERT_TRUE(r.ok() && *r);
        EXPECT_EQ((*r)->has_audio, c.want) << c.path.value_or("(none)");
    }
}

TEST(HistoryTotals, UpsertsOfOneDayAddUp) {
    TempDir dir;
    auto db = open_db(dir / "history.db");
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(add_daily_totals(**db, "2026-03-01", 5, 1, 1000).ok());
    ASSERT_TRUE(add_daily_totals(**db, "2026-03-01", 2, 1, -300).ok());
    ASSERT_TRUE(add_daily_totals(**db, "2026-03-02", 1, 1, 10).ok());
    Totals want = {{"2026-03-01", {7, 2, 700}}, {"2026-03-02", {1, 1, 10}}};
    EXPECT_EQ(totals_of(**db), want);
}

TEST(HistoryDays, DayKeyTakesTheDateOrToday) {
    // 2027-01-15T08:00:00Z
    FakeClock clock(FakeClock::SystemPoint(std::chrono::seconds(1'800'000'000 - 1'800'000'000 % 86400 + 8 * 3600)));
    ScopedEnv tz("TZ", "XYZ+10");  // ten hours behind UTC: still the day before locally
    const std::string today_local = today(clock);
    EXPECT_EQ(today_local, "2027-01-14");
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"2026-03-01T23:59:59+01:00", "2026-03-01"},
        {"2026-03-01", "2026-03-01"},
        {"9999-99-99 whatever", "9999-99-99"},  // the digits aren't checked further
        {"", today_local},
        {"2026-3-01T10:00:00Z", today_local},
        {"2026/03/01", today_local},
        {"2026-03-0", today_local},
        {"2026-03-0\xc3\xa9", today_local},    // the tenth byte starts a character
        {"2026-03-01\xa9", today_local},       // byte ten continues a character
        {"٢٠٢٦-٠٣-٠١", today_local},            // digits of another script
    };
    for (const auto& c : cases) EXPECT_EQ(day_key(c.in, clock), c.want) << c.in;

    ScopedEnv east("TZ", "XYZ-5:30");
    EXPECT_EQ(today(clock), "2027-01-15");
}

TEST(HistoryDays, WordsAreRunsBetweenUnicodeWhiteSpace) {
    const std::pair<std::string, int64_t> cases[] = {
        {"", 0},
        {" \t\n ", 0},
        {"a\n  b c", 3},
        {"one", 1},
        {"x\u00a0y\u2003z\u3000w", 4},
        {"a\u0085b\u2028c\u202fd\u205fe\u1680f", 6},
        {"zero\u200bwidth", 1},  // not White_Space
        {"  lead and trail  ", 3},
        {"emoji 🎉 counts", 3},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(word_count(text), want) << text;
}
