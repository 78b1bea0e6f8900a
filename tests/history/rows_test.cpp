// Writing dictation rows with their day totals and pruning, the newest good row, the row JSON.
#include "history/rows.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::history {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

class Rows : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_db(dir.path() / kFileName);
        ASSERT_TRUE(opened) << opened.error().message;
        db = std::move(opened).value();
    }
    HistoryRow row(const std::string& text, const std::string& status = "ok", int64_t duration = 1000) {
        HistoryRow r;
        r.created_at = "2026-03-01T10:00:00+01:00";
        r.text = text;
        r.raw_text = text;
        r.duration_ms = duration;
        r.provider = "groq";
        r.model = "whisper-large-v3-turbo";
        r.inserted_via = "paste";
        r.status = status;
        return r;
    }
    int64_t count(const std::string& sql) {
        auto v = db->scalar(sql);
        EXPECT_TRUE(v && *v);
        return std::get<int64_t>(**v);
    }
    std::tuple<int64_t, int64_t, int64_t> totals(const std::string& day) {
        auto st = db->prepare("SELECT words, dictations, spoken_ms FROM daily_totals WHERE day = ?1");
        st->bind(1, day);
        auto more = st->step();
        if (!more || !*more) return {0, 0, 0};
        return {st->i64(0), st->i64(1), st->i64(2)};
    }

    TempDir dir;
    std::unique_ptr<sql::Db> db;
};

TEST_F(Rows, OkRowAddsToItsDayAndIsFoundForPasteLast) {
    auto id = add_row(*db, row("a\n  b c", "ok", 2500), 1000);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(totals("2026-03-01"), std::make_tuple(3, 1, 2500));
    auto failed = add_row(*db, row("later", "failed"), 1000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(totals("2026-03-01"), std::make_tuple(3, 1, 2500));  // a failed row counts nothing
    auto last = last_ok(*db);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->id, 1);
    EXPECT_EQ((*last)->text, "a\n  b c");
}

TEST_F(Rows, EmptyStatusIsOkAndEmptyTextCountsNoWords) {
    ASSERT_TRUE(add_row(*db, row("", ""), 1000));
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictations WHERE status = 'ok'"), 1);
    EXPECT_EQ(totals("2026-03-01"), std::make_tuple(0, 1, 1000));
}

TEST_F(Rows, NegativeDurationAddsNothingToSpokenTime) {
    ASSERT_TRUE(add_row(*db, row("one", "ok", -40), 1000));
    EXPECT_EQ(totals("2026-03-01"), std::make_tuple(1, 1, 0));
}

TEST_F(Rows, UndatedRowCountsUnderToday) {
    ScopedEnv tz("TZ", "UTC0");
    FakeClock clock(FakeClock::SystemPoint(std::chrono::seconds(1'800'000'000)));  // 2027-01-15 UTC
    HistoryRow r = row("two words");
    r.created_at = "yesterday-ish";
    ASSERT_TRUE(add_row(*db, r, 1000, clock));
    EXPECT_EQ(totals("2027-01-15"), std::make_tuple(2, 1, 1000));
}

TEST_F(Rows, PruneKeepsTheNewestRowsButNotTheirTotals) {
    ASSERT_TRUE(db->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via) "
        "SELECT '2026-01-01T00:00:00Z', 'x', 'x', 0, 'p', 'm', 'paste' FROM n"));
    auto id = add_row(*db, row("newest"), 1000);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1001);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictations"), 1000);
    EXPECT_EQ(count("SELECT MIN(id) FROM dictations"), 2);

    ASSERT_TRUE(add_row(*db, row("only"), 0));
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictations"), 1);
    EXPECT_EQ(count("SELECT id FROM dictations"), 1002);
    EXPECT_EQ(totals("2026-03-01"), std::make_tuple(2, 2, 2000));
}

TEST_F(Rows, FailedPruneStillGivesTheStoredRowsId) {
    ASSERT_TRUE(add_row(*db, row("first"), 1));
    ASSERT_TRUE(db->exec("CREATE TEMP TRIGGER keep_all BEFORE DELETE ON dictations "
                         "BEGIN SELECT RAISE(ABORT, 'deletes are off'); END;"));
    log::Capture logs;
    auto id = add_row(*db, row("second"), 1);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictations"), 2);
    EXPECT_TRUE(logs.contains("history prune failed: deletes are off"));
}

TEST_F(Rows, FailedInsertStoresNothing) {
    ASSERT_TRUE(db->exec("CREATE TEMP TRIGGER no_insert BEFORE INSERT ON daily_totals "
                         "BEGIN SELECT RAISE(ABORT, 'totals are off'); END;"));
    auto id = add_row(*db, row("lost"), 10);
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().message.find("totals are off"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictations"), 0);
}

TEST_F(Rows, LastOkIsNoneWithoutGoodRows) {
    ASSERT_TRUE(add_row(*db, row("x", "failed"), 10));
    auto last = last_ok(*db);
    ASSERT_TRUE(last);
    EXPECT_FALSE(*last);
}

TEST(RowJson, KeysInOrderWithNulls) {
    HistoryRow r;
    r.id = 7;
    r.created_at = "2026-03-01T10:00:00+01:00";
    r.text = "Hello.";
    r.raw_text = "hello";
    r.duration_ms = 1200;
    r.request_ms = 300;
    r.provider = "groq";
    r.model = "";
    r.inserted_via = "copied";
    r.audio_path = "/a/qvr-1.ogg";
    r.status = "ok";
    r.enhance_status = "unchanged";
    EXPECT_EQ(json::write(serialize(r)),
              "{\"id\":7,\"created_at\":\"2026-03-01T10:00:00+01:00\",\"text\":\"Hello.\",\"raw_text\":\"hello\","
              "\"duration_ms\":1200,\"start_lag_ms\":null,\"stop_ms\":null,\"encode_ms\":null,\"request_ms\":300,"
              "\"insert_ms\":null,\"total_ms\":null,\"provider\":\"groq\",\"model\":\"\",\"fallback_from\":null,"
              "\"target_app\":null,\"inserted_via\":\"copied\",\"audio_path\":\"/a/qvr-1.ogg\",\"status\":\"ok\","
              "\"unenhanced_text\":null,\"enhance_ms\":null,\"enhance_status\":\"unchanged\",\"has_audio\":false}");
}

}  // namespace
}  // namespace mondrel::history
