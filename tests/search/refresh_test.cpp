#include "search/index.hpp"
#include "core/installed.hpp"
#include "search/refresh.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "core/log.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/added_folders.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"
#include "search/query.hpp"
#include "testkit/testkit.hpp"
#include "row_counts.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;
using mondrel::testkit::write_text;
namespace stdfs = std::filesystem;

namespace {

TEST(SipHash, ReferenceVectorAndZeroKeyForm) {
    std::string key, msg;
    for (int i = 0; i < 16; ++i) key += static_cast<char>(i);
    for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
    EXPECT_EQ(search::siphash(key, msg, 2, 4), 0xa129ca6149be45e5ULL);
    // The 1-3 form differs from 2-4 and is stable.
    EXPECT_NE(search::siphash13("abc"), search::siphash(std::string(16, '\0'), "abc", 2, 4));
    EXPECT_EQ(search::siphash13("abc"), search::siphash13("abc"));
    EXPECT_NE(search::siphash13(""), 0u);
}

void set_mtime(const stdfs::path& p, int64_t seconds) {
    timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

struct PassageRow {
    std::string kind;
    int64_t ref_id;
    std::string part;
    std::optional<int64_t> ms;
    std::string speaker;
    std::string text;
    std::string tags;
    std::string people;
    std::string tmpl;
    std::string source;
    bool operator==(const PassageRow&) const = default;
};

void PrintTo(const PassageRow& r, std::ostream* os) {
    *os << "{" << r.kind << "," << r.ref_id << "," << r.part << "," << (r.ms ? std::to_string(*r.ms) : "null") << ","
        << r.speaker << ",\"" << r.text << "\"," << r.tags << "," << r.people << "," << r.tmpl << "," << r.source << "}";
}

class Refresh : public ::testing::Test {
protected:
    // What a refresh does between two batches of notes (nothing while empty).
    std::function<Status()> between;
    std::optional<Installed<search::Index>> index;
    // A fresh index on `dir`, the one before closed.
    void fresh_index(const stdfs::path& dir) {
        index.reset();
        index.emplace(search::Index::Options{[this]() -> Status { return between ? between() : Status{}; }});
        search::set_copied_source_reader([] { return std::vector<std::string>{}; });
        search::set_data_dir(dir);
    }
    void SetUp() override {
        search::set_dictation_reader(nullptr);
        fresh_index(data.path());
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes_db = std::move(*db);
        history_schema();
    }
    void TearDown() override {
        search::set_dictation_reader(nullptr);
        index.reset();
    }

    void history_schema() {
        sql::OpenOptions o;
        o.foreign_keys = false;
        auto db = sql::Db::open(data / "history.db", o);
        ASSERT_TRUE(db.ok());
        history = std::move(*db);
        ASSERT_TRUE(history
                        ->exec("CREATE TABLE IF NOT EXISTS dictations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " created_at TEXT NOT NULL, text TEXT NOT NULL, raw_text TEXT NOT NULL,"
                               " duration_ms INTEGER NOT NULL, start_lag_ms INTEGER, stop_ms INTEGER, encode_ms INTEGER,"
                               " request_ms INTEGER, insert_ms INTEGER, total_ms INTEGER, provider TEXT NOT NULL,"
                               " model TEXT NOT NULL, fallback_from TEXT, target_app TEXT, inserted_via TEXT NOT NULL,"
                               " audio_path TEXT, status TEXT NOT NULL DEFAULT 'ok', unenhanced_text TEXT,"
                               " enhance_ms INTEGER, enhance_status TEXT);"
                               "CREATE INDEX IF NOT EXISTS dictations_created ON dictations(created_at);"
                               "PRAGMA user_version = 3;")
                        .ok());
    }
    void add_dictation(const std::string& text, const std::string& at = "2025-03-12T09:00:00+01:00") {
        ASSERT_TRUE(history
                        ->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model,"
                              " inserted_via) VALUES (?1, ?2, ?2, 1000, 'p', 'm', 'paste')",
                              {sql::Value(at), sql::Value(text)})
                        .ok());
    }

    int64_t add_note(notes::Note n) {
        auto id = notes::insert_note(*notes_db, n);
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().message);
        return *id;
    }

    // A ready note with every kind of passage, its folder written like the app writes it.
    notes::Note ready_note() {
        notes::Note n;
        n.created_at = "2025-03-12T10:00:00+01:00";
        n.title = "Budget review";
        n.status = "ready";
        n.source = "app";
        n.channels = "mic";
        n.template_id = "meeting-notes";
        n.folder = (data / "Notes" / "2025-03-12 Budget review").string();
        n.tags = {"Budget"};
        notes::Speaker anna, bob;
        anna.key = "S1";
        anna.number = 1;
        anna.name = "Anna";
        bob.key = "S2";
        bob.number = 2;
        bob.name = "Bob";
        n.speakers = {anna, bob};
        n.segments = {notes::Segment{1000, 2000, "S1", "We need the budget", {}},
                      notes::Segment{65000, 66000, "S2", "Agreed", {}}};
        n.typed = {notes::Typed{3000, "typed in the record", "note"}};
        n.images = {notes::Image{"a.png", 5000, "Whiteboard plan", ""}, notes::Image{"b.png", 6000, "  \t", ""}};
        n.action_items = {notes::ActionItem{"Send the deck", "Bob", "", false},
                          notes::ActionItem{"Book a room", " ", "", false}};
        n.summary = "## Summary\nSpeaker 1 asks for a budget.";
        n.summary_names = {{"S1", "Speaker 1"}};
        stdfs::create_directories(n.folder);
        write_text(stdfs::path(n.folder) / "summary.md", "# Budget review\n\n## Summary\nAnna wants a budget.\n");
        write_text(stdfs::path(n.folder) / "transcript.md",
                   "# Budget review\n\n[00:01] Anna: We need the budget\n> [00:03] Me: typed quote\n[01:05] Bob: Agreed\n");
        write_text(stdfs::path(n.folder) / "notes.md", "typed in the record\n");
        return n;
    }

    std::vector<PassageRow> rows(const std::string& where = "1") {
        auto lease = search::lease_db();
        EXPECT_TRUE(lease.ok());
        auto st = lease->db().prepare(
            "SELECT kind, ref_id, part, ms, speaker, text, tags, people, template, source FROM passages WHERE " + where +
            " ORDER BY rowid");
        EXPECT_TRUE(st.ok());
        std::vector<PassageRow> out;
        while (*st->step())
            out.push_back(PassageRow{st->text(0), st->i64(1), st->text(2), st->opt_i64(3), st->text(4), st->text(5),
                                     st->text(6), st->text(7), st->text(8), st->text(9)});
        return out;
    }
    std::vector<std::string> stamp_keys() {
        auto lease = search::lease_db();
        auto st = lease->db().prepare("SELECT key FROM stamps ORDER BY key");
        std::vector<std::string> out;
        while (*st->step()) out.push_back(st->text(0));
        return out;
    }
    std::vector<int64_t> rowids(const std::string& where) {
        auto lease = search::lease_db();
        auto st = lease->db().prepare("SELECT rowid FROM passages WHERE " + where + " ORDER BY rowid");
        std::vector<int64_t> out;
        while (*st->step()) out.push_back(st->i64(0));
        return out;
    }
    int64_t total_changes() {
        auto lease = search::lease_db();
        return lease->db().total_changes();
    }
    Result<search::RefreshResult> run(bool dictations = true) {
        return search::refresh(search::index_sources({}, data / "Notes", dictations));
    }

    TempDir data;
    std::unique_ptr<sql::Db> notes_db;
    std::unique_ptr<sql::Db> history;
};

TEST_F(Refresh, GoldenRowsThenNothingToDo) {
    const int64_t a = add_note(ready_note());
    notes::Note rec = ready_note();
    rec.title = "Still recording";
    rec.status = "recording";
    const int64_t b = add_note(rec);
    notes::Note held = ready_note();
    held.title = "Held back";
    held.folder = (data / "Notes" / "held").string();
    held.exclusions.pending = "excluded";
    held.tags = {};
    const int64_t c = add_note(held);
    add_dictation("first dictation");
    add_dictation("   ");
    add_dictation("third dictation", "2025-03-12T11:00:00+01:00");

    log::Capture cap;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->notes, 2u);
    EXPECT_EQ(r->dictations, 2u);
    EXPECT_TRUE(cap.contains("search: indexed 2 notes, 2 dictations, 0 from added folders in ")) ;

    const std::string t = ",budget,", p = ",anna,bob,", m = "meeting-notes";
    std::vector<PassageRow> want_a = {
        {"note", a, "title", std::nullopt, "", "Budget review", t, p, m, ""},
        {"note", a, "summary", std::nullopt, "", "Summary: Anna wants a budget.", t, p, m, ""},
        {"note", a, "transcript", 1000, "Anna", "We need the budget", t, p, m, ""},
        {"note", a, "notes", 3000, "", "typed quote", t, p, m, ""},
        {"note", a, "transcript", 65000, "Bob", "Agreed", t, p, m, ""},
        {"note", a, "image", 5000, "", "Whiteboard plan", t, p, m, ""},
        {"note", a, "action", std::nullopt, "Bob", "Send the deck (Bob)", t, p, m, ""},
        {"note", a, "action", std::nullopt, " ", "Book a room", t, p, m, ""},
    };
    EXPECT_EQ(rows("kind = 'note' AND ref_id = " + std::to_string(a)), want_a);
    EXPECT_TRUE(rows("ref_id = " + std::to_string(b) + " AND kind = 'note'").empty());
    // Held back: no summary and no action rows; the folder is missing, so the record's lines
    // and typed notes are used.
    std::vector<PassageRow> want_c = {
        {"note", c, "title", std::nullopt, "", "Held back", ",,", p, m, ""},
        {"note", c, "transcript", 1000, "Anna", "We need the budget", ",,", p, m, ""},
        {"note", c, "transcript", 65000, "Bob", "Agreed", ",,", p, m, ""},
        {"note", c, "notes", 3000, "", "typed in the record", ",,", p, m, ""},
        {"note", c, "image", 5000, "", "Whiteboard plan", ",,", p, m, ""},
    };
    EXPECT_EQ(rows("kind = 'note' AND ref_id = " + std::to_string(c)), want_c);
    auto dict = rows("kind = 'dictation'");
    ASSERT_EQ(dict.size(), 2u);
    // Newest first, as history.db lists them.
    EXPECT_EQ(dict[0].ref_id, 3);
    EXPECT_EQ(dict[1], (PassageRow{"dictation", 1, "dictation", std::nullopt, "", "first dictation", ",,", ",,", "", ""}));
    EXPECT_EQ(stamp_keys(), (std::vector<std::string>{"dict:1", "dict:3", "note:" + std::to_string(a),
                                                      "note:" + std::to_string(c)}));

    const auto before = rowids("1");
    const int64_t changes = total_changes();
    log::Capture again;
    auto r2 = run();
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->notes + r2->dictations + r2->from_folders, 0u);
    EXPECT_EQ(total_changes(), changes);
    EXPECT_EQ(rowids("1"), before);
    EXPECT_FALSE(again.contains("search: indexed"));
    // The refresh kept the block data of the ranking in step with what it wrote.
    auto lease = search::lease_db();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(lease->db().begin_read().ok());
    EXPECT_TRUE(search::blocks::in_step(lease->db(), search::blocks::table_state(lease->db())));
    lease->db().rollback();
}

TEST_F(Refresh, TouchingNotesMdRewritesOnlyThatNote) {
    notes::Note n1 = ready_note();
    const int64_t a = add_note(n1);
    notes::Note n2 = ready_note();
    n2.title = "Other";
    n2.folder = (data / "Notes" / "other").string();
    stdfs::create_directories(n2.folder);
    const int64_t b = add_note(n2);
    for (const auto& f : {"summary.md", "transcript.md", "notes.md"}) set_mtime(stdfs::path(n1.folder) / f, 1'700'000'000);
    ASSERT_TRUE(run().ok());
    const auto rows_b = rowids("ref_id = " + std::to_string(b));
    const auto rows_a = rowids("ref_id = " + std::to_string(a));
    set_mtime(stdfs::path(n1.folder) / "notes.md", 1'700'000'100);
    auto r = run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->notes, 1u);
    EXPECT_EQ(rowids("ref_id = " + std::to_string(b)), rows_b);
    EXPECT_EQ(rowids("ref_id = " + std::to_string(a)).size(), rows_a.size());
    auto lease = search::lease_db();
    auto stamp = search::stored_stamp(lease->db(), "note:" + std::to_string(a));
    ASSERT_TRUE(stamp.ok() && *stamp);
    EXPECT_TRUE((*stamp)->ends_with("|1700000000000|1700000000000|1700000100000")) << **stamp;
}

TEST_F(Refresh, FallbacksForMissingOrBadFiles) {
    notes::Note bad = ready_note();
    notes::Note n = ready_note();
    const stdfs::path folder(n.folder);
    stdfs::remove(folder / "summary.md");
    stdfs::remove(folder / "transcript.md");
    stdfs::create_directory(folder / "transcript.md");  // unreadable as a file
    const int64_t a = add_note(n);
    bad.title = "Bad bytes";
    bad.folder = (data / "Notes" / "bad").string();
    stdfs::create_directories(bad.folder);
    write_text(stdfs::path(bad.folder) / "summary.md", std::string("## Summary\n\xff\xfe broken\n"));
    const int64_t b = add_note(bad);
    ASSERT_TRUE(run().ok());
    auto summary = rows("part = 'summary' AND ref_id = " + std::to_string(a));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].text, "Summary: Anna asks for a budget.");  // stored summary, names applied
    auto transcript = rows("part IN ('transcript', 'notes') AND ref_id = " + std::to_string(a));
    ASSERT_EQ(transcript.size(), 3u);
    EXPECT_EQ(transcript[2].text, "typed in the record");
    auto bad_summary = rows("part = 'summary' AND ref_id = " + std::to_string(b));
    ASSERT_EQ(bad_summary.size(), 1u);
    EXPECT_EQ(bad_summary[0].text, "Summary: Anna asks for a budget.");
    EXPECT_EQ(search::file_mtime_ms(folder / "summary.md"), 0);
}

TEST_F(Refresh, DeletedNotesAndDictationsOffAreRemoved) {
    const int64_t a = add_note(ready_note());
    add_dictation("hello there");
    ASSERT_TRUE(run().ok());
    search::testing::expect_row_counts_exact();
    ASSERT_TRUE(notes::delete_note_row(*notes_db, a).ok());
    ASSERT_TRUE(run().ok());
    EXPECT_TRUE(rows("kind = 'note'").empty());
    EXPECT_EQ(rows("kind = 'dictation'").size(), 1u);
    search::testing::expect_row_counts_exact();
    auto off = run(false);
    ASSERT_TRUE(off.ok());
    EXPECT_TRUE(rows("1").empty());
    EXPECT_TRUE(stamp_keys().empty());
    // history.db is still opened with dictations off.
    history.reset();
    stdfs::remove(data / "history.db");
    stdfs::remove(data / "history.db-wal");
    stdfs::remove(data / "history.db-shm");
    write_text(data / "history.db", std::string(4096, 'x'));
    auto failed = run(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("not a database"), std::string::npos) << failed.error().message;
}

TEST_F(Refresh, ANoteThatFailsToLoadStopsTheRefresh) {
    notes::Note n = ready_note();
    const int64_t first = add_note(n);  // listed last (oldest)
    n.created_at = "2025-03-13T10:00:00+01:00";
    n.title = "Broken";
    const int64_t broken = add_note(n);
    n.created_at = "2025-03-14T10:00:00+01:00";
    n.title = "Newest";
    const int64_t newest = add_note(n);
    ASSERT_TRUE(notes_db->run("UPDATE notes SET folder = X'00' WHERE id = ?1", {sql::Value(broken)}).ok());
    add_dictation("kept out");
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_FALSE(rows("kind = 'note' AND ref_id = " + std::to_string(newest)).empty());
    EXPECT_TRUE(rows("kind = 'note' AND ref_id = " + std::to_string(first)).empty());
    EXPECT_TRUE(rows("kind = 'dictation'").empty());
}

// Every change a user can make to a note, made after a refresh has seen the note once: the next
// refresh writes the note again with the change, stores exactly the stamp computed from the note
// as loaded, and the one after that has nothing to do.
TEST_F(Refresh, EveryChangeToANoteIsSeenByTheNextRefresh) {
    using Edit = std::function<void(notes::Note&, const stdfs::path& folder)>;
    auto rewrite = [](const stdfs::path& file, const std::string& text, int64_t at) {
        write_text(file, text);
        set_mtime(file, at);
    };
    struct Change {
        const char* what;
        Edit edit;
        bool written;         // the stamp changes, so the note is written again
        std::string where;    // where the change shows in the passages (or empty)
        Edit before = nullptr;  // the note's state when the refresh first sees it, when not the ready note
    };
    const std::vector<Change> changes = {
        {"title", [](notes::Note& n, const stdfs::path&) { n.title = "Budget review two"; }, true,
         "part = 'title' AND text = 'Budget review two'"},
        {"tag added", [](notes::Note& n, const stdfs::path&) { n.tags.push_back("Finance"); }, true,
         "tags = ',budget,finance,'"},
        {"template", [](notes::Note& n, const stdfs::path&) { n.template_id = "standup"; }, true, "template = 'standup'"},
        {"speaker renamed", [](notes::Note& n, const stdfs::path&) { n.speakers[1].name = "Robert"; }, true,
         "people = ',anna,robert,'"},
        {"image caption", [](notes::Note& n, const stdfs::path&) { n.images[0].caption = "Roadmap sketch"; }, true,
         "part = 'image' AND text = 'Roadmap sketch'"},
        {"action item", [](notes::Note& n, const stdfs::path&) { n.action_items[0].owner = "Anna"; }, true,
         "part = 'action' AND text = 'Send the deck (Anna)'"},
        {"transcript line added in the record",
         [](notes::Note& n, const stdfs::path& f) {
             n.segments.push_back(notes::Segment{70000, 71000, "S1", "And the timeline", {}});
             stdfs::remove(f / "transcript.md");
         },
         true, "part = 'transcript' AND text = 'And the timeline'"},
        {"transcript line edited",
         [&](notes::Note& n, const stdfs::path& f) {
             n.segments[1].text = "Agreed with changes";
             rewrite(f / "transcript.md", "# Budget review\n\n[00:01] Anna: We need the budget\n[01:05] Bob: Agreed with changes\n",
                     1'700'000'500);
         },
         true, "part = 'transcript' AND text = 'Agreed with changes'"},
        {"line left out",
         [](notes::Note& n, const stdfs::path&) {
             n.left_out.push_back(n.segments.back());
             n.segments.pop_back();
         },
         true, ""},
        {"pending exclusion", [](notes::Note& n, const stdfs::path&) { n.exclusions.pending = "excluded"; }, true, ""},
        {"summary rewritten",
         [&](notes::Note& n, const stdfs::path& f) {
             n.summary = "## Summary\nA new plan.";
             rewrite(f / "summary.md", "# Budget review\n\n## Summary\nA new plan.\n", 1'700'000'600);
         },
         true, "part = 'summary' AND text = 'Summary: A new plan.'"},
        {"typed notes rewritten",
         [&](notes::Note& n, const stdfs::path& f) {
             n.typed.push_back(notes::Typed{9000, "call the bank", "note"});
             rewrite(f / "notes.md", "typed in the record\ncall the bank\n", 1'700'000'700);
         },
         true, ""},
        {"summary file removed", [](notes::Note&, const stdfs::path& f) { stdfs::remove(f / "summary.md"); }, true,
         "part = 'summary' AND text = 'Summary: Anna asks for a budget.'"},
        {"folder moved",
         [&](notes::Note& n, const stdfs::path& f) {
             const stdfs::path moved = f.parent_path() / "moved";
             stdfs::create_directories(moved);
             rewrite(moved / "transcript.md", "[00:02] Anna: Moved words\n", 1'700'000'800);
             n.folder = moved.string();
         },
         true, "part = 'transcript' AND text = 'Moved words'"},
        {"recording finished", [](notes::Note& n, const stdfs::path&) { n.status = "ready"; }, true,
         "part = 'title' AND text = 'Budget review'", [](notes::Note& n, const stdfs::path&) { n.status = "recording"; }},
        {"status back to recording", [](notes::Note& n, const stdfs::path&) { n.status = "recording"; }, false, ""},
        // Fields outside the stamp: the row differs, the stamp does not, nothing is written.
        {"model name only", [](notes::Note& n, const stdfs::path&) { n.llm = "another-model"; }, false, ""},
        {"summary text in the record only", [](notes::Note& n, const stdfs::path&) { n.summary = "## Summary\nOther."; },
         false, ""},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        fresh_index(data.path());
        ASSERT_TRUE(notes_db->exec("DELETE FROM notes").ok());
        stdfs::remove_all(data / "Notes");
        stdfs::remove(data / "search.db");
        stdfs::remove(data / "search.db-wal");
        stdfs::remove(data / "search.db-shm");
        notes::Note n = ready_note();
        const stdfs::path folder(n.folder);
        for (const auto& f : {"summary.md", "transcript.md", "notes.md"}) set_mtime(folder / f, 1'700'000'000);
        if (c.before) c.before(n, folder);
        n.id = add_note(n);
        auto first = run();
        ASSERT_TRUE(first.ok()) << first.error().message;
        ASSERT_EQ(first->notes, c.before ? 0u : 1u);
        // Once more unchanged, so that the change below follows a refresh that skipped the note.
        ASSERT_EQ(run()->notes, 0u);
        const auto before = rows("kind = 'note'");

        c.edit(n, folder);
        ASSERT_TRUE(notes::save_note(*notes_db, n).ok());
        auto r = run();
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->notes, c.written ? 1u : 0u);
        if (!c.where.empty()) {
            EXPECT_FALSE(rows("kind = 'note' AND " + c.where).empty());
        }
        if (!c.written) {
            EXPECT_EQ(rows("kind = 'note'"), before);
        }
        auto loaded = notes::load_note(*notes_db, n.id);
        ASSERT_TRUE(loaded.ok() && *loaded);
        {
            auto lease = search::lease_db();
            auto stamp = search::stored_stamp(lease->db(), "note:" + std::to_string(n.id));
            ASSERT_TRUE(stamp.ok() && *stamp);
            if (c.written) {
                EXPECT_EQ(**stamp, search::note_stamp(**loaded));
            }
        }
        EXPECT_EQ(run()->notes, 0u);
    }
}

TEST_F(Refresh, SearchDbThatIsNotADatabaseFails) {
    TempDir other;
    fresh_index(other.path());
    write_text(other / "search.db", std::string(4096, 'x'));
    auto r = search::refresh(search::index_sources({}, other / "Notes", true));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("not a database"), std::string::npos) << r.error().message;
}

// Another process (the MCP server, the desktop program) is writing search.db: the refresh waits
// for it within the busy timeout and then writes, rather than failing at once with "database is
// locked" when its write begins after a read of the same transaction.
TEST_F(Refresh, WaitsForAnotherWriterOfTheIndex) {
    ASSERT_TRUE(search::lease_db().ok());  // the connection is open, the schema in place
    // First a new note, then (the note unchanged) a new dictation is what the refresh writes.
    struct Case {
        const char* what;
        std::function<void()> add;
        uint64_t notes, dictations;
    } cases[] = {{"a note", [&] { add_note(ready_note()); }, 1, 0},
                 {"a dictation", [&] { add_dictation("a dictation to index"); }, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.add();
        auto writer = sql::Db::open(data / "search.db");
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->begin().ok());
        ASSERT_TRUE((*writer)->run("INSERT INTO stamps (key, stamp) VALUES (?1, 'x')", {sql::Value(c.what)}).ok());
        auto refreshing = std::async(std::launch::async, [&] { return run(); });
        // A bounded wait shows the refresh still waiting, not failed, while the other writer holds on.
        EXPECT_EQ(refreshing.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout);
        ASSERT_TRUE((*writer)->commit().ok());
        auto r = refreshing.get();
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->notes, c.notes);
        EXPECT_EQ(r->dictations, c.dictations);
    }
}

TEST_F(Refresh, OnlyTheNewest100000DictationsAreIndexed) {
    ASSERT_TRUE(history->exec("BEGIN").ok());
    for (int i = 0; i < 100'001; ++i) add_dictation("take " + std::to_string(i));
    ASSERT_TRUE(history->exec("COMMIT").ok());
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease->db()
                        .run("INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people,"
                             " template, source) VALUES ('take 0', 'Dictation', 'dictation', 1, 'dictation', NULL, '',"
                             " '2025', ',,', ',,', '', '')")
                        .ok());
        ASSERT_TRUE(lease->db().run("INSERT INTO stamps (key, stamp) VALUES ('dict:1', '6')").ok());
    }
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->dictations, 100'000u);
    auto lease = search::lease_db();
    auto n = lease->db().scalar("SELECT count(*) FROM passages WHERE kind = 'dictation'");
    EXPECT_EQ(std::get<int64_t>(**n), 100'000);
    auto oldest = lease->db().scalar("SELECT count(*) FROM passages WHERE kind = 'dictation' AND ref_id = 1");
    EXPECT_EQ(std::get<int64_t>(**oldest), 0);
    auto stamp = search::stored_stamp(lease->db(), "dict:1");
    EXPECT_FALSE(*stamp);
}

// The dictations' one long transaction is written beside the searches, not in front of them: a
// search made while it is open answers at once, from the index as it was before it.
TEST_F(Refresh, ASearchDuringTheDictationWriteAnswersFromTheIndexBeforeIt) {
    constexpr int kTakes = 30'000;
    search::set_dictation_reader([](const stdfs::path&, bool, size_t) -> Result<std::vector<search::DictationRow>> {
        std::vector<search::DictationRow> rows;
        for (int i = kTakes; i > 0; --i)
            rows.push_back(search::DictationRow{i, "2025-03-12T09:00:00+01:00", "dictated take number " + std::to_string(i)});
        return rows;
    });
    // The shared connection is open before the refresh, so the only long writer is the dictation phase.
    ASSERT_TRUE(search::lease_db().ok());
    sql::OpenOptions o;
    o.busy_timeout_ms = 0;
    o.foreign_keys = false;
    auto probe = sql::Db::open(data / "search.db", o);
    ASSERT_TRUE(probe.ok());
    auto refresh = std::async(std::launch::async, [&] { return run(); });
    // Waits until a writer holds search.db.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline &&
           refresh.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if ((*probe)->exec("BEGIN IMMEDIATE").ok()) (*probe)->rollback();
        else writing = true;
    }
    ASSERT_TRUE(writing) << "the refresh never held search.db for writing";
    auto during = search::query::search("dictated take", {}, 10);
    ASSERT_TRUE(during.ok()) << during.error().message;
    EXPECT_TRUE(during->hits.empty());
    ASSERT_EQ(refresh.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = refresh.get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->dictations, static_cast<uint64_t>(kTakes));
    auto after = search::query::search("dictated take", {}, 10);
    ASSERT_TRUE(after.ok()) << after.error().message;
    EXPECT_EQ(after->hits.size(), 10u);
    auto lease = search::lease_db();
    auto n = lease->db().scalar("SELECT count(*) FROM passages WHERE kind = 'dictation'");
    EXPECT_EQ(std::get<int64_t>(**n), kTakes);
}

// Many notes, each with passages, listed newest first in the order they were added.
class RefreshBatches : public Refresh {
protected:
    void SetUp() override {
        Refresh::SetUp();
        for (int i = 0; i < kNotes; ++i) {
            notes::Note n = ready_note();
            n.title = "Budget review " + std::to_string(i);
            char at[40];
            std::snprintf(at, sizeof at, "2025-03-%02dT10:%02d:00+01:00", 1 + i / 60, i % 60);
            n.created_at = at;
            ids.push_back(add_note(n));
        }
    }
    void TearDown() override {
        Refresh::TearDown();
        between = nullptr;
    }
    // Passages per note id, and the ids with a stamp.
    std::map<int64_t, int64_t> passages_per_note() {
        auto lease = search::lease_db();
        auto st = lease->db().prepare("SELECT ref_id, count(*) FROM passages WHERE kind = 'note' GROUP BY ref_id");
        std::map<int64_t, int64_t> out;
        while (*st->step()) out[st->i64(0)] = st->i64(1);
        return out;
    }
    std::vector<int64_t> stamped_notes() {
        std::vector<int64_t> out;
        for (const auto& k : stamp_keys())
            if (k.starts_with("note:")) out.push_back(std::stoll(k.substr(5)));
        return out;
    }
    // Every stamp has the passages of a whole note, and every note with passages has its stamp.
    void expect_stamps_match_passages(size_t written) {
        const auto per_note = passages_per_note();
        const auto stamped = stamped_notes();
        EXPECT_EQ(stamped.size(), written);
        EXPECT_EQ(per_note.size(), written);
        for (int64_t id : stamped) {
            auto it = per_note.find(id);
            ASSERT_NE(it, per_note.end()) << "note " << id << " has a stamp but no passages";
            EXPECT_EQ(it->second, 8) << "note " << id;
        }
    }

    static constexpr int kNotes = 40;  // more than two batches
    std::vector<int64_t> ids;
};

TEST_F(RefreshBatches, ASearchGetsInWhileARefreshIsUnderWay) {
    std::promise<void> paused, go;
    auto go_future = go.get_future().share();
    int calls = 0;
    between = [&]() -> Status {
        if (++calls == 1) {
            paused.set_value();
            go_future.wait();
        }
        return {};
    };
    auto refresh = std::async(std::launch::async, [&] { return run(); });
    ASSERT_EQ(paused.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // The refresh stands between two batches: a search takes the lock and sees the notes
    // written so far, each whole.
    auto search = std::async(std::launch::async, [&] {
        auto lease = search::lease_db();
        EXPECT_TRUE(lease.ok());
        auto n = lease->db().scalar("SELECT count(DISTINCT ref_id) FROM passages WHERE passages MATCH 'budget'");
        return n.ok() && *n ? std::get<int64_t>(**n) : -1;
    });
    const bool got_in = search.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    go.set_value();
    ASSERT_TRUE(got_in) << "the search waited for the whole refresh";
    const int64_t seen = search.get();
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, kNotes);

    auto r = refresh.get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->notes, static_cast<uint64_t>(kNotes));
    EXPECT_GE(calls, 3);
    expect_stamps_match_passages(kNotes);
}

TEST_F(RefreshBatches, AFailureBetweenBatchesKeepsEachStampWithItsPassages) {
    between = []() -> Status { return err("stopped between batches"); };
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "stopped between batches");
    const size_t first_batch = stamped_notes().size();
    EXPECT_GT(first_batch, 0u);
    EXPECT_LT(first_batch, static_cast<size_t>(kNotes));
    expect_stamps_match_passages(first_batch);
    // Written in list order: the newest notes first.
    for (int64_t id : stamped_notes()) EXPECT_GT(id, ids[kNotes - 1 - first_batch]);

    between = nullptr;
    auto again = run();
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->notes, kNotes - first_batch);
    expect_stamps_match_passages(kNotes);
}

TEST_F(RefreshBatches, ANoteWrittenByAnotherWriterMeanwhileIsNotDoubled) {
    // While this refresh stands between batches, another writer (the MCP server process shares
    // search.db) indexes the oldest note, which this refresh writes last.
    const int64_t last = ids.front();
    int calls = 0;
    between = [&]() -> Status {
        if (++calls == 1) {
            auto lease = search::lease_db();
            EXPECT_TRUE(lease->db()
                            .run("INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags,"
                                 " people, template, source) VALUES ('stray words', 't', 'note', ?1, 'title', NULL, '',"
                                 " '', ',,', ',,', '', '')",
                                 {sql::Value(last)})
                            .ok());
            EXPECT_TRUE(lease->db()
                            .run("INSERT INTO stamps (key, stamp) VALUES (?1, 'older')",
                                 {sql::Value("note:" + std::to_string(last))})
                            .ok());
        }
        return {};
    };
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->notes, static_cast<uint64_t>(kNotes));
    EXPECT_TRUE(rows("kind = 'note' AND text = 'stray words'").empty());
    expect_stamps_match_passages(kNotes);
    // The stray write left the block data out of step; built again, it counts what is there.
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(search::blocks::rebuild(lease->db()).ok());
    }
    search::testing::expect_row_counts_exact();
}

TEST_F(RefreshBatches, TwoRefreshesDoNotInterleave) {
    std::promise<void> paused, go;
    auto go_future = go.get_future().share();
    std::atomic<int> calls{0};
    between = [&]() -> Status {
        if (++calls == 1) {
            paused.set_value();
            go_future.wait();
        }
        return {};
    };
    auto first = std::async(std::launch::async, [&] { return run(); });
    ASSERT_EQ(paused.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return run(); });
    // The second refresh waits for the first one to end; a bounded wait shows it has not run.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(calls.load(), 1);
    go.set_value();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->notes, static_cast<uint64_t>(kNotes));
    EXPECT_EQ(b->notes, 0u);
    expect_stamps_match_passages(kNotes);
}

TEST(RefreshStart, StillStartingBeforeTheDataFolder) {
    Installed<search::Index> index;
    auto r = search::refresh(search::index_sources({}, "/nowhere", true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Still starting");
}

}  // namespace
