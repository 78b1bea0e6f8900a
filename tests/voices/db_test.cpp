// voices.db through the access sequence: the file and its schema, names, prints, the status list
// with its stale flags, merging, and the answers before the start and after a failed holder.
#include "voices/db.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/installed.hpp"
#include "core/time.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"
#include "voices/store.hpp"

namespace mondrel::voices {
namespace {

using namespace std::chrono_literals;

// A cell of the test's own: its folder set, its clock fake.
struct Voices {
    FakeClock clock;
    testkit::TempDir dir;
    Installed<VoicesDb> cell{clock};
    Voices() { set_data_dir(dir.path()); }
    stdfs::path file() const { return dir.path() / "voices.db"; }
    Locked locked() {
        auto l = lock_db();
        EXPECT_TRUE(l.ok()) << (l ? "" : l.error().message);
        return std::move(l).value();
    }
};

Print print_of(size_t n, float base) {
    Print p(n);
    for (size_t i = 0; i < n; ++i) p[i] = base + float(i) / 8;
    return p;
}

int64_t scalar_int(sql::Db& db, const std::string& q) {
    auto v = db.scalar(q);
    EXPECT_TRUE(v.ok() && *v) << q;
    return std::get<int64_t>(**v);
}

std::string scalar_text(sql::Db& db, const std::string& q) {
    auto v = db.scalar(q);
    EXPECT_TRUE(v.ok() && *v) << q;
    return std::get<std::string>(**v);
}

TEST(VoicesDb, FreshFolderGetsTheSchemaAndAnExistingFileKeepsItsRows) {
    Voices v;
    // An older file: the same tables, another version, one person.
    {
        auto db = sql::Db::open(v.file());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                                "created_at TEXT NOT NULL, last_heard TEXT, meetings INTEGER NOT NULL DEFAULT 0, "
                                "samples INTEGER NOT NULL DEFAULT 1, print BLOB NOT NULL);"
                                "INSERT INTO people (name, created_at, print) VALUES ('Dora', 'x', x'0000803f');"
                                "PRAGMA journal_mode=DELETE; PRAGMA user_version = 7;")
                        .ok());
    }
    Locked l = v.locked();
    sql::Db& db = l.db();
    EXPECT_EQ(scalar_int(db, "PRAGMA user_version"), 1);
    EXPECT_EQ(scalar_text(db, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(scalar_int(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar_int(db, "PRAGMA secure_delete"), 1);
    EXPECT_EQ(scalar_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('people', 'events')"), 2);
    auto people = load_people(db);
    ASSERT_TRUE(people.ok());
    ASSERT_EQ(people->size(), 1u);
    EXPECT_EQ((*people)[0].name, "Dora");
    EXPECT_EQ((*people)[0].print, Print{1.0f});
    EXPECT_EQ((*people)[0].samples, 1u);

    // A fresh folder: the file and both tables appear on the first use.
    testkit::TempDir other;
    auto fresh = open_db(other.path());
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(stdfs::exists(other / "voices.db"));
    EXPECT_EQ(scalar_int(**fresh, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 2);
    EXPECT_EQ(scalar_int(**fresh, "PRAGMA user_version"), 1);
}

TEST(VoicesDb, AnswersBeforeTheStartAfterAFailedHolderAndWhenTheFileWontOpen) {
    FakeClock clock;
    Installed<VoicesDb> cell{clock};
    EXPECT_FALSE(ready());
    auto early = people_status();
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().message, "Still starting");
    Store store([] { return true; });
    EXPECT_FALSE(store.ready());
    EXPECT_EQ(store.find_person("Anna"), std::nullopt);

    // A folder that can't hold the file: SQLite's text, and no connection is kept.
    testkit::TempDir d;
    ASSERT_TRUE(set_data_dir(d / "missing"));
    EXPECT_FALSE(set_data_dir(d.path()));  // set once
    auto refused = people_status();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "unable to open database file");
    stdfs::create_directories(d / "missing");
    auto now_open = people_status();
    ASSERT_TRUE(now_open.ok()) << now_open.error().message;
    EXPECT_TRUE(now_open->empty());

    try {
        auto held = lock_db();
        ASSERT_TRUE(held.ok());
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = people_status();
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
    EXPECT_EQ(store.add_event(1, "excluded", "x").error().message, "poisoned lock: another task failed inside");
}

TEST(VoicesDb, NamesAreUniqueIgnoringCaseAndFoundTrimmed) {
    Voices v;
    Locked l = v.locked();
    auto anna = insert_person(l.db(), "  Anna ", print_of(192, 0));
    ASSERT_TRUE(anna.ok());
    auto again = insert_person(l.db(), "anna", print_of(192, 1));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "UNIQUE constraint failed: people.name");
    auto bob = insert_person(l.db(), "Bob", print_of(192, 1));
    ASSERT_TRUE(bob.ok());

    auto found = find_person(l.db(), "  ANNA ");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, *anna);
    EXPECT_EQ((*found)->name, "Anna");
    EXPECT_EQ((*found)->print, print_of(192, 0));
    EXPECT_EQ((*found)->meetings, 0u);
    EXPECT_EQ((*found)->samples, 1u);
    EXPECT_EQ((*found)->last_heard, std::nullopt);
    EXPECT_EQ((*found)->created_at, timefmt::rfc3339_local(v.clock.system_now()).value());
    EXPECT_FALSE(find_person(l.db(), "Ann")->has_value());
    EXPECT_EQ((*get_person(l.db(), *bob))->name, "Bob");
    EXPECT_FALSE(get_person(l.db(), 99)->has_value());

    EXPECT_EQ(rename_person(l.db(), *bob, " Bobby ").value(), 1);
    EXPECT_EQ(rename_person(l.db(), 99, "Nobody").value(), 0);
    auto taken = rename_person(l.db(), *bob, "ANNA");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message, "UNIQUE constraint failed: people.name");
    auto people = load_people(l.db());
    ASSERT_EQ(people->size(), 2u);
    EXPECT_EQ((*people)[0].name, "Anna");
    EXPECT_EQ((*people)[1].name, "Bobby");
}

TEST(VoicesDb, PrintBlobsAndRowsThatDontConvert) {
    // Lengths: 770 bytes read as 192 floats (the 2 extra ignored), 3 bytes as nothing.
    std::vector<uint8_t> blob = print_blob(print_of(192, 0.5f));
    blob.push_back(0xAB);
    blob.push_back(0xCD);
    EXPECT_EQ(print_from_blob(blob), print_of(192, 0.5f));
    EXPECT_TRUE(print_from_blob(std::vector<uint8_t>{1, 2, 3}).empty());
    EXPECT_EQ(print_from_blob(std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x01}), Print{1.0f});  // odd length
    // Little-endian, no header; NaN passes through unchanged.
    EXPECT_EQ(print_blob(Print{1.0f}), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f}));
    Print odd{std::numeric_limits<float>::quiet_NaN(), -0.0f};
    Print back = print_from_blob(print_blob(odd));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(std::isnan(back[0]));
    EXPECT_TRUE(std::signbit(back[1]));

    struct Case {
        const char* what;
        const char* set;  // applied to the second person
        const char* error;
    };
    const Case cases[] = {
        {"print of 3 bytes", "print = x'010203'", nullptr},
        {"largest counts", "meetings = 4294967295, samples = 4294967295", nullptr},
        {"print as text", "print = 'abcd'", "Invalid column type Text at index: 6, name: print"},
        {"meetings past 32 bits", "meetings = 4294967296", "Integer 4294967296 is out of range at index 4"},
        {"negative samples", "samples = -1", "Integer -1 is out of range at index 5"},
        {"meetings as text", "meetings = 'many'", "Invalid column type Text at index: 4, name: meetings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Voices v;
        Locked l = v.locked();
        ASSERT_TRUE(insert_person(l.db(), "Anna", print_of(192, 0)).ok());
        auto bea = insert_person(l.db(), "Bea", print_of(192, 0));
        ASSERT_TRUE(l.db().exec(std::string("UPDATE people SET ") + c.set + " WHERE id = " + std::to_string(*bea)).ok());
        auto people = load_people(l.db());
        if (c.error) {
            ASSERT_FALSE(people.ok());
            EXPECT_EQ(people.error().message, c.error);
            EXPECT_FALSE(find_person(l.db(), "Anna").ok());  // the whole read fails
        } else {
            ASSERT_TRUE(people.ok()) << people.error().message;
            EXPECT_EQ(people->size(), 2u);
        }
    }
}

TEST(VoicesDb, StaleFlagsByTheInjectedClock) {
    Voices v;
    const auto now = v.clock.system_now();
    auto ago = [&](std::chrono::seconds d) { return timefmt::rfc3339(now - d); };
    struct Case {
        const char* name;
        std::optional<std::string> heard;
        std::string created;
        bool stale;
    };
    const auto day = std::chrono::seconds(86400);
    const std::vector<Case> cases = {
        {"heard 59 d 23 h ago", ago(59 * day + 23h), ago(400 * day), false},
        {"heard 60 d ago", ago(60 * day), ago(400 * day), true},
        {"heard 60 d less a millisecond ago", timefmt::rfc3339(now - 60 * day + 1ms, timefmt::Frac::Millis),
         ago(400 * day), false},
        {"never heard, added 61 d ago", std::nullopt, ago(61 * day), true},
        {"never heard, added today", std::nullopt, ago(0s), false},
        {"heard text unreadable", std::string("last spring"), ago(400 * day), false},
        {"heard in the future", ago(-400 * day), ago(400 * day), false},
        {"heard 60 d ago in another offset", timefmt::rfc3339_local(now - 60 * day).value(), ago(1s), true},
    };
    {
        Locked l = v.locked();
        for (const auto& c : cases) {
            auto id = insert_person(l.db(), c.name, print_of(4, 0));
            ASSERT_TRUE(id.ok());
            auto st = l.db().prepare("UPDATE people SET last_heard = ?2, created_at = ?3 WHERE id = ?1");
            ASSERT_TRUE(st->bind(1, *id).bind(2, c.heard).bind(3, c.created).run().ok());
        }
    }
    auto status = people_status();
    ASSERT_TRUE(status.ok()) << status.error().message;
    ASSERT_EQ(status->size(), cases.size());
    for (const auto& c : cases) {
        auto it = std::find_if(status->begin(), status->end(), [&](const PersonStatus& s) { return s.name == c.name; });
        ASSERT_NE(it, status->end()) << c.name;
        EXPECT_EQ(it->stale, c.stale) << c.name;
        EXPECT_EQ(it->last_heard, c.heard) << c.name;
    }
    // Name order ignoring ASCII case.
    EXPECT_EQ((*status)[0].name, "heard 59 d 23 h ago");
    EXPECT_EQ(status->back().name, "never heard, added today");
}

TEST(VoicesDb, EventsPrintsAndHearingWriteTheClocksTime) {
    Voices v;
    const std::string stamp = timefmt::rfc3339_local(v.clock.system_now()).value();
    Locked l = v.locked();
    auto id = insert_person(l.db(), "Anna", print_of(192, 0)).value();
    ASSERT_TRUE(add_event(l.db(), id, "learned", "Learned from a tag on " + today_label()).ok());
    ASSERT_TRUE(update_print(l.db(), id, print_of(192, 2), 3).ok());
    ASSERT_TRUE(mark_heard(l.db(), id).ok());
    ASSERT_TRUE(mark_heard(l.db(), id).ok());
    auto anna = (*get_person(l.db(), id)).value();
    EXPECT_EQ(anna.print, print_of(192, 2));
    EXPECT_EQ(anna.samples, 3u);
    EXPECT_EQ(anna.meetings, 2u);
    EXPECT_EQ(anna.last_heard, stamp);
    auto st = l.db().prepare("SELECT person_id, at, kind, detail FROM events");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->i64(0), id);
    EXPECT_EQ(st->text(1), stamp);
    EXPECT_EQ(st->text(2), "learned");
    EXPECT_EQ(st->text(3), "Learned from a tag on 15 Jan");  // the fake clock's day, 2027-01-15
    // An event of nobody breaks the foreign key.
    EXPECT_EQ(add_event(l.db(), 999, "excluded", "x").error().message, "FOREIGN KEY constraint failed");
}

TEST(VoicesDb, MergeMovesEveryEventAndCompactsOrChangesNothing) {
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the delete fails" : "merged");
        Voices v;
        Locked l = v.locked();
        sql::Db& db = l.db();
        auto from = insert_person(db, "Anna", print_of(192, 0)).value();
        auto into = insert_person(db, "Ann", print_of(192, 1)).value();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(add_event(db, from, "learned", "a").ok());
        ASSERT_TRUE(add_event(db, into, "learned", "b").ok());
        // Free pages to compact: a large print added and removed.
        auto big = insert_person(db, "Big", print_of(40000, 0)).value();
        ASSERT_TRUE(db.run("DELETE FROM people WHERE id = ?1", {big}).ok());
        ASSERT_GT(scalar_int(db, "PRAGMA freelist_count"), 0);
        if (blocked) {
            ASSERT_TRUE(db.exec("CREATE TRIGGER keep BEFORE DELETE ON people BEGIN SELECT RAISE(ABORT, 'kept'); END").ok());
        }

        auto merged = merge_people(db, from, into, print_of(192, 5), 2, 7);
        if (blocked) {
            ASSERT_FALSE(merged.ok());
            EXPECT_EQ(merged.error().message, "kept");
            EXPECT_EQ(scalar_int(db, "SELECT count(*) FROM events WHERE person_id = " + std::to_string(from)), 3);
            auto kept = (*get_person(db, into)).value();
            EXPECT_EQ(kept.print, print_of(192, 1));
            EXPECT_EQ(kept.samples, 1u);
            EXPECT_TRUE(get_person(db, from)->has_value());
            EXPECT_FALSE(db.in_transaction());
        } else {
            ASSERT_TRUE(merged.ok()) << merged.error().message;
            EXPECT_EQ(scalar_int(db, "SELECT count(*) FROM events WHERE person_id = " + std::to_string(into)), 4);
            EXPECT_EQ(scalar_int(db, "SELECT count(*) FROM events"), 4);
            EXPECT_FALSE(get_person(db, from)->has_value());
            auto ann = (*get_person(db, into)).value();
            EXPECT_EQ(ann.print, print_of(192, 5));
            EXPECT_EQ(ann.samples, 2u);
            EXPECT_EQ(ann.meetings, 7u);
            EXPECT_EQ(scalar_int(db, "PRAGMA freelist_count"), 0);  // VACUUM ran
        }
    }
}

TEST(VoicesDb, DeletingAPersonDeletesItsEvents) {
    Voices v;
    Locked l = v.locked();
    auto anna = insert_person(l.db(), "Anna", print_of(4, 0)).value();
    auto bob = insert_person(l.db(), "Bob", print_of(4, 0)).value();
    ASSERT_TRUE(add_event(l.db(), anna, "learned", "a").ok());
    ASSERT_TRUE(add_event(l.db(), bob, "learned", "b").ok());
    ASSERT_TRUE(l.db().run("DELETE FROM people WHERE id = ?1", {anna}).ok());
    EXPECT_EQ(scalar_int(l.db(), "SELECT count(*) FROM events"), 1);
    EXPECT_EQ(scalar_int(l.db(), "SELECT person_id FROM events"), bob);
}

TEST(VoicesDb, TodayLabelIsDayAndEnglishMonth) {
    using timefmt::parse_rfc3339;
    // Noon UTC keeps the local date in every offset the tests run in.
    EXPECT_EQ(today_label(*parse_rfc3339("2027-01-01T12:00:00Z")), "1 Jan");
    EXPECT_EQ(today_label(*parse_rfc3339("2026-03-05T12:00:00Z")), "5 Mar");
    EXPECT_EQ(today_label(*parse_rfc3339("2026-12-31T12:00:00Z")), "31 Dec");
}

TEST(VoicesDb, TheStoreFindsAndRecordsForTheNoteEdits) {
    Voices v;
    bool on = false;
    Store store([&] { return on; });
    EXPECT_FALSE(store.enabled());
    on = true;
    EXPECT_TRUE(store.enabled());
    EXPECT_TRUE(store.ready());
    EXPECT_EQ(store.today_label(), "15 Jan");
    int64_t anna = 0;
    {
        Locked l = v.locked();
        anna = insert_person(l.db(), "Anna", print_of(4, 0)).value();
    }
    EXPECT_EQ(store.find_person(" anna"), anna);
    EXPECT_EQ(store.find_person("Bob"), std::nullopt);
    ASSERT_TRUE(store.add_event(anna, "excluded", "Excluded from a note on 15 Jan").ok());
    EXPECT_EQ(store.add_event(77, "excluded", "x").error().message, "FOREIGN KEY constraint failed");
    Locked l = v.locked();
    EXPECT_EQ(scalar_text(l.db(), "SELECT kind || ': ' || detail FROM events"), "excluded: Excluded from a note on 15 Jan");
}

}  // namespace
}  // namespace mondrel::voices
