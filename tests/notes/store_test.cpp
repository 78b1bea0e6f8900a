#include "notes/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "notes/db.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using mondrel::testkit::TempDir;

namespace {

struct Fixture {
    TempDir dir;
    std::unique_ptr<sql::Db> db;
    Fixture() {
        auto r = open_notes_db(dir.path() / "notes.db");
        EXPECT_TRUE(r.ok());
        db = std::move(r).value();
    }
};

Note make_note(std::string title, std::string created = "2025-03-04T10:00:00+01:00") {
    Note n;
    n.created_at = std::move(created);
    n.title = std::move(title);
    n.folder = "/notes/x";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "meeting-notes";
    return n;
}

std::vector<std::string> titles(const std::vector<NoteListItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}

std::vector<std::string> tag_rows(sql::Db& db, int64_t id) {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT t.name, nt.ord FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = ?1 ORDER BY nt.ord");
    st->bind(1, id);
    while (*st->step()) out.push_back(st->text(0) + "," + std::to_string(st->i64(1)));
    return out;
}

}  // namespace

TEST(NotesStore, InsertSaveLoadRoundTrip) {
    Fixture f;
    Note n = make_note("Weekly \"sync\"\nline \xc3");
    n.segments = {{0, 10, "s2", std::string("bad \xff byte\0nul", 14), std::nullopt}};
    n.speakers = {{"s2", 2, "Ann", false, "", false}};
    n.summary = "sum";
    n.summary_names = {{"s2", "Ann"}};
    n.imported = Imported{"a", "b", "c", true};
    n.folder_style = 0;
    n.tags = {"#Work", "work", " ", "Q3 plans"};
    auto id = insert_note(*f.db, n);
    ASSERT_TRUE(id.ok()) << id.error().message;
    auto back = load_note(*f.db, *id);
    ASSERT_TRUE(back.ok() && back->has_value());
    const Note& b = **back;
    EXPECT_EQ(b.id, *id);
    EXPECT_EQ(b.title, "Weekly \"sync\"\nline \xEF\xBF\xBD");
    auto stored = f.db->scalar("SELECT title FROM notes WHERE id = ?1", {*id});
    EXPECT_EQ(std::get<std::string>(**stored), b.title);  // stored as valid UTF-8
    EXPECT_EQ(b.segments[0].text, std::string("bad \xEF\xBF\xBD byte\0nul", 16));
    EXPECT_EQ(b.speakers, n.speakers);
    EXPECT_EQ(b.imported, n.imported);
    EXPECT_EQ(b.folder_style, 1);
    EXPECT_EQ(b.tags, (std::vector<std::string>{"work", "q3-plans"}));
    EXPECT_EQ(tag_rows(*f.db, *id), (std::vector<std::string>{"work,0", "q3-plans,1"}));
    auto parts = f.db->scalar("SELECT participants FROM notes WHERE id = ?1", {*id});
    EXPECT_EQ(std::get<std::string>(**parts), R"(["Ann"])");

    // Dropping a tag deletes its row when no other note uses it.
    Note changed = b;
    changed.tags = {"q3-plans"};
    ASSERT_TRUE(save_note(*f.db, changed).ok());
    EXPECT_EQ(tag_names(*f.db).value(), std::vector<std::string>{"q3-plans"});

    EXPECT_FALSE(load_note(*f.db, 999)->has_value());
}

TEST(NotesStore, FailedTagInsertLeavesRowAndTagsUnchanged) {
    Fixture f;
    Note n = make_note("Before");
    n.tags = {"old"};
    auto id = insert_note(*f.db, n);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(f.db->exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON note_tags WHEN NEW.ord = 1 "
                           "BEGIN SELECT RAISE(ABORT, 'boom'); END;").ok());
    Note m = **load_note(*f.db, *id);
    m.title = "After";
    m.tags = {"a", "b"};
    auto s = save_note(*f.db, m);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("boom"), std::string::npos);
    Note again = **load_note(*f.db, *id);
    EXPECT_EQ(again.title, "Before");
    EXPECT_EQ(again.tags, std::vector<std::string>{"old"});
    EXPECT_EQ(tag_names(*f.db).value(), std::vector<std::string>{"old"});

    // A failed insert leaves no row behind.
    Note fresh = make_note("New");
    fresh.tags = {"x", "y"};
    auto bad = insert_note(*f.db, fresh);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(std::get<int64_t>(**f.db->scalar("SELECT count(*) FROM notes")), 1);
}

TEST(NotesStore, RowConversions) {
    Fixture f;
    ASSERT_TRUE(f.db->exec(
        "INSERT INTO notes (id, created_at, duration_ms, title, folder, status, source, template, folder_style, segments, speakers)"
        " VALUES (1, 'c', -5, 't', 'f', 'ready', 'manual', 'm', 0, 'not json', '[{\"key\":\"s2\",\"number\":2}]'),"
        "        (2, 'c', 5, 't', 'f', 'ready', 'manual', 'm', 9, '[]', '[]'),"
        "        (3, 'c', 'abc', 't', 'f', 'ready', 'manual', 'm', 1, '[]', '[]'),"
        "        (4, 'c', 5, 't', 'f', 'ready', 'manual', 'm', 1, X'5B5D', '[]');").ok());
    auto one = **load_note(*f.db, 1);
    EXPECT_EQ(one.duration_ms, 0u);
    EXPECT_EQ(one.folder_style, 1);
    EXPECT_TRUE(one.segments.empty());
    ASSERT_EQ(one.speakers.size(), 1u);  // other columns intact
    EXPECT_EQ((**load_note(*f.db, 2)).folder_style, 2);
    auto three = load_note(*f.db, 3);
    ASSERT_FALSE(three.ok());
    EXPECT_NE(three.error().message.find("duration_ms"), std::string::npos);
    EXPECT_FALSE(load_note(*f.db, 4).ok());  // a blob where JSON text is read

    // A number where text is read (TEXT affinity never stores one, so build the row by hand).
    std::string cols;
    const char* names[] = {"id", "created_at", "duration_ms", "title"};
    for (int i = 0; i < 33; ++i) {
        if (i) cols += ", ";
        if (i == 3) cols += "42 AS title";
        else if (i < 4) cols += std::string("1 AS ") + names[i];
        else if (i == 25 || i == 28 || i == 32) cols += "0";
        else cols += "'x'";
    }
    cols.replace(cols.find("1 AS created_at"), 15, "'c' AS created_at");
    auto st = f.db->prepare("SELECT " + cols);
    ASSERT_TRUE(*st->step());
    auto row = note_from_row(*st);
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().message, "Invalid column type Integer at index: 3, name: title");
}

TEST(NotesStore, GetNoteWaitingStageAndHasAudio) {
    TempDir t;
    auto db = open_notes_db(t.path() / "notes.db");
    NotesCore core(std::move(db).value());
    auto file = t.path() / "a.ogg";
    testkit::write_text(file, "x");
    std::filesystem::create_symlink(file, t.path() / "link.ogg");
    std::filesystem::create_directory(t.path() / "dir.ogg");

    struct Case {
        std::optional<std::string> audio;
        bool has;
    };
    const Case cases[] = {{file.string(), true},
                          {(t.path() / "link.ogg").string(), true},
                          {(t.path() / "dir.ogg").string(), false},
                          {(t.path() / "missing.ogg").string(), false},
                          {std::nullopt, false}};
    for (const auto& c : cases) {
        Note n = make_note("a");
        n.audio_path = c.audio;
        n.status = "processing";
        int64_t id;
        {
            auto g = core.db_lock.lock();
            id = *insert_note(***g, n);
        }
        auto got = get_note(core, id);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_audio, c.has) << c.audio.value_or("(none)");
        EXPECT_EQ(got->stage, std::optional<std::string>("waiting"));
        (*core.in_work.lock())->insert(id);
        EXPECT_EQ(get_note(core, id)->stage, std::nullopt);
        auto g = core.db_lock.lock();
        EXPECT_EQ((**load_note(***g, id)).stage, std::nullopt);  // never stored
    }
    EXPECT_FALSE(get_note(core, 12345));
    core.db_lock.poison();
    EXPECT_FALSE(get_note(core, 1));
    EXPECT_TRUE(tag_counts(core).empty());
}

TEST(NotesStore, ListFiltersAndOrder) {
    Fixture f;
    auto add = [&](std::string title, std::vector<std::string> tags, std::string created = "2025-01-01T00:00:00Z",
                   std::string source = "manual", size_t images = 0) {
        Note n = make_note(std::move(title), std::move(created));
        n.tags = std::move(tags);
        n.source = std::move(source);
        for (size_t i = 0; i < images; ++i) n.images.push_back({"i" + std::to_string(i), i, "", "paste"});
        return *insert_note(*f.db, n);
    };
    add("Budget Q3 review", {"work", "finance"}, "2025-01-03T00:00:00Z", "manual", 3);
    add("q3 BUDGET", {"work"}, "2025-01-02T00:00:00Z", "auto");
    add("Budget only", {"finance"});
    add("Grew 50% this year", {});
    add("Grew 5x", {});
    add("it's ' OR 1=1 -- fine", {});

    auto list = [&](NoteListFilter flt) { return titles(*list_notes(*f.db, flt)); };
    EXPECT_EQ(list({"budget q3", {}, {}}), (std::vector<std::string>{"Budget Q3 review", "q3 BUDGET"}));
    EXPECT_EQ(list({"50%", {}, {}}), std::vector<std::string>{"Grew 50% this year"});
    EXPECT_EQ(list({"", {"work", "finance"}, {}}), std::vector<std::string>{"Budget Q3 review"});
    EXPECT_EQ(list({"", {}, std::string("auto")}), std::vector<std::string>{"q3 BUDGET"});
    EXPECT_EQ(list({"' OR 1=1 --", {}, {}}), std::vector<std::string>{"it's ' OR 1=1 -- fine"});
    EXPECT_EQ(list({"Grew 5_", {}, {}}), (std::vector<std::string>{"Grew 5x", "Grew 50% this year"}));
    EXPECT_EQ(list({"%", {}, {}}).size(), 6u);

    // Equal created_at: the higher id first.
    auto all = *list_notes(*f.db, {});
    EXPECT_EQ(all[0].title, "Budget Q3 review");
    EXPECT_EQ(all[1].title, "q3 BUDGET");
    EXPECT_EQ(all[2].title, "it's ' OR 1=1 -- fine");
    EXPECT_EQ(all[0].images, 3u);
    EXPECT_EQ(all[0].tags, (std::vector<std::string>{"work", "finance"}));

    ASSERT_TRUE(f.db->exec("UPDATE notes SET images = 'oops' WHERE title = 'Budget Q3 review'").ok());
    EXPECT_EQ((*list_notes(*f.db, {}))[0].images, 0u);

    auto counts = *query_tag_counts(*f.db);
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, int64_t>>{{"finance", 2}, {"work", 2}}));

    ASSERT_TRUE(delete_note_row(*f.db, all[0].id).ok());
    EXPECT_EQ(*query_tag_counts(*f.db), (std::vector<std::pair<std::string, int64_t>>{{"finance", 1}, {"work", 1}}));
    ASSERT_TRUE(delete_note_row(*f.db, 424242).ok());
}

TEST(NotesStore, ListItemJson) {
    NoteListItem it;
    it.id = 3;
    it.created_at = "c";
    it.title = "T";
    it.status = "ready";
    it.source = "manual";
    it.channels = "mic";
    it.participants = {"Ann"};
    it.images = 2;
    it.tags = {"w"};
    it.title_source = "default";
    EXPECT_EQ(serialize_list_item({it}),
              R"([{"id":3,"created_at":"c","duration_ms":0,"title":"T","status":"ready","stage":null,"error":null,)"
              R"("source":"manual","app":null,"channels":"mic","participants":["Ann"],"images":2,"tags":["w"],)"
              R"("topic":null,"title_source":"default"}])");
}

TEST(NotesStore, MarkWrittenKeepsOneEntryWithTheLastInstant) {
    TempDir t;
    FakeClock clock;
    NotesCore core(std::move(open_notes_db(t.path() / "notes.db")).value(), clock);
    mark_note_written(core, 5);
    clock.advance(std::chrono::seconds(10));
    mark_note_written(core, 5);
    clock.advance(std::chrono::seconds(10));
    mark_note_written(core, 5);
    auto g = core.written_at.lock();
    ASSERT_EQ((*g)->size(), 1u);
    EXPECT_EQ((*g)->at(5), clock.now());
}

TEST(NotesStore, ListScalesLinearly) {
    auto fill = [](Fixture& f, int count) {
        EXPECT_TRUE(f.db->begin().ok());
        for (int i = 0; i < count; ++i) {
            Note n = make_note("Note " + std::to_string(i));
            n.tags = {"a", "b", "c"};
            for (int k = 0; k < 20; ++k) n.images.push_back({"img" + std::to_string(k) + ".png", 1000u * k, "", "paste"});
            EXPECT_TRUE(insert_note(*f.db, n).ok());
        }
        EXPECT_TRUE(f.db->commit().ok());
    };
    auto time_once = [](Fixture& f, size_t count) {
        auto t0 = std::chrono::steady_clock::now();
        auto items = list_notes(*f.db, {});
        auto t1 = std::chrono::steady_clock::now();
        EXPECT_EQ(items->size(), count);
        return std::chrono::duration<double>(t1 - t0).count();
    };
    Fixture small_db, large_db;
    fill(small_db, 1000);
    fill(large_db, 2000);
    // Interleaved runs, best of each: other work on the machine slows both sizes alike.
    double small = 1e9, large = 1e9;
    for (int run = 0; run < 7; ++run) {
        small = std::min(small, time_once(small_db, 1000));
        large = std::min(large, time_once(large_db, 2000));
    }
    // Linear work doubles; anything quadratic would give four times.
    EXPECT_LE(large, 3.0 * small) << "1000: " << small << " s, 2000: " << large << " s";
}
