// Home totals over daily_totals and the notes table.
#include "history/totals.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "history/history.hpp"
#include "notes/db.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::history {
namespace {

using testkit::TempDir;

TEST(PeriodBounds, DaysBeforeToday) {
    auto b = bounds_for("2026-03-01", 30);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->current_from, "2026-01-31");
    EXPECT_EQ(b->prev_from, "2026-01-01");
    EXPECT_EQ(b->prev_to, "2026-01-30");
    b = bounds_for("2026-12-15", 7);
    EXPECT_EQ(b->current_from, "2026-12-09");
    EXPECT_EQ(b->prev_from, "2026-12-02");
    EXPECT_EQ(b->prev_to, "2026-12-08");
    EXPECT_FALSE(bounds_for("15/12/2026", 7));
}

TEST(DictationTotals, PeriodsAndAll) {
    TempDir dir;
    auto db = open_db(dir.path() / kFileName);
    ASSERT_TRUE(db);
    for (auto [day, words] : {std::pair{"2025-12-31", 1}, {"2026-01-01", 10}, {"2026-01-30", 20},
                              {"2026-01-31", 100}, {"2026-03-01", 1000}})
        ASSERT_TRUE(add_daily_totals(**db, day, words, 1, words * 10));
    auto p = period_bounds_dictations(**db, "2026-03-01", 30);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->now, (DictationTotals{1100, 2, 11000}));
    EXPECT_EQ(p->prev, (DictationTotals{30, 2, 300}));
    auto all = dictation_totals(**db, std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    PeriodTotals<DictationTotals> everything{*all, std::nullopt};
    EXPECT_EQ(json::write(serialize_dictation_totals(everything)),
              "{\"now\":{\"words\":1131,\"dictations\":5,\"spoken_ms\":11310},\"prev\":null}");
    EXPECT_EQ(json::write(serialize_dictation_totals(*p)),
              "{\"now\":{\"words\":1100,\"dictations\":2,\"spoken_ms\":11000},"
              "\"prev\":{\"words\":30,\"dictations\":2,\"spoken_ms\":300}}");
}

TEST(NoteTotals, OnlyReadyNotesCountAndFailuresReadAsZero) {
    TempDir dir;
    auto opened = notes::open_notes_db(dir.path() / "notes.db");
    ASSERT_TRUE(opened) << opened.error().message;
    NotesDb notes{"notes-db"};
    *notes.lock_or_die() = std::move(opened).value();
    {
        auto g = notes.lock_or_die();
        for (auto [created, status, ms] :
             {std::tuple{"2026-02-20T09:00:00+01:00", "ready", 60000}, {"2026-02-21T09:00:00Z", "failed", 5000},
              {"2026-01-10T09:00:00Z", "ready", 1000}, {"2026-03-01T23:59:00Z", "processing", 7}}) {
            auto r = (*g)->run("INSERT INTO notes (created_at, status, duration_ms, title, folder, source, template) "
                               "VALUES (?1, ?2, ?3, 't', 'f', 'manual', 'meeting-notes')",
                               {std::string(created), std::string(status), int64_t(ms)});
            ASSERT_TRUE(r) << r.error().message;
        }
    }
    const auto p = period_bounds(notes, "2026-03-01", 30);
    EXPECT_EQ(p.now, (NoteTotals{1, 60000}));
    EXPECT_EQ(p.prev, (NoteTotals{1, 1000}));
    EXPECT_EQ(json::write(serialize_note_totals(p)),
              "{\"now\":{\"count\":1,\"ms\":60000},\"prev\":{\"count\":1,\"ms\":1000}}");

    // A holder that failed while holding the lock leaves it poisoned: the totals read as zero.
    std::thread([&] {
        try {
            auto g = notes.lock_or_die();
            throw 1;
        } catch (int) {
        }
    }).join();
    EXPECT_EQ(note_totals(notes, std::nullopt, std::nullopt), (NoteTotals{0, 0}));
}

}  // namespace
}  // namespace mondrel::history
