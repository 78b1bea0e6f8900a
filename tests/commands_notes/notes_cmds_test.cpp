#include "commands_notes/notes_cmds.hpp"

#include <gtest/gtest.h>

#include "commands_notes/cmds_fixture.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "notes/exclude.hpp"
#include "notes/markdown.hpp"
#include "state/app_state.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;
using notes::Note;
namespace stdfs = std::filesystem;

using commands_notes::testing::Cmds;

TEST(NotesEditCommands, ArgumentsFirstThenTheGuard) {
    Cmds c;
    c.ready = false;
    const std::pair<const char*, Json> calls[] = {
        {"notes_speaker", Json{{"id", 1}, {"key", "s2"}, {"name", "A"}}},
        {"notes_this_is_me", Json{{"id", 1}, {"key", "s2"}}},
        {"notes_merge_speakers", Json{{"id", 1}, {"from", "s2"}, {"into", "s3"}}},
        {"notes_leave_out", Json{{"id", 1}, {"index", 0}}},
        {"notes_include_again", Json{{"id", 1}, {"speaker", "s2"}}},
        {"notes_exclusion_notice_read", Json{{"id", 1}}},
        {"notes_edit_line", Json{{"id", 1}, {"index", 0}, {"text", "x"}}},
        {"notes_revert_line", Json{{"id", 1}, {"index", 0}}},
        {"notes_undo", Json{{"id", 1}}},
        {"notes_keep_summary", Json{{"id", 1}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(c.err(name, args), kStillStarting) << name;
    EXPECT_EQ(c.err("notes_speaker", Json{{"id", 1}, {"key", "s2"}}),
              "invalid args `name` for command `notes_speaker`: command notes_speaker missing required key name");
    EXPECT_EQ(c.err("notes_leave_out", Json{{"id", 1}, {"index", -1}}).rfind("invalid args `index`", 0), 0u);
    EXPECT_EQ(c.err("notes_leave_out", Json{{"id", 1}, {"speaker", nullptr}}), "Nothing to leave out");
    EXPECT_EQ(c.err("notes_include_again", Json{{"id", 1}}), "Nothing to include");

    Cmds empty(false);  // the guard passes but the engine slot is still empty
    EXPECT_EQ(empty.err("notes_speaker", Json{{"id", 1}, {"key", "s2"}, {"name", "A"}}), kStillStarting);
}

TEST(NotesEditCommands, SpeakerCommandsAnswerTheNote) {
    Cmds c;
    int64_t id = c.f.insert(Engine::sample());
    Json n = c.value("notes_speaker", Json{{"id", id}, {"key", "s2"}, {"name", " Ana "}});
    EXPECT_EQ(n["speakers"][1]["name"], "Ana");
    EXPECT_EQ(n["id"], id);
    Json me = c.value("notes_this_is_me", Json{{"id", id}, {"key", "s3"}});
    EXPECT_EQ(me["speakers"][2]["name"], "Dana");
    EXPECT_EQ(c.f.spawned.load(), 1);  // only "Ana" teaches a voice
    EXPECT_EQ(c.err("notes_speaker", Json{{"id", id + 5}, {"key", "s2"}, {"name", "A"}}), "Note not found");
    Json merged = c.value("notes_merge_speakers", Json{{"id", id}, {"from", "s3"}, {"into", "s2"}});
    EXPECT_EQ(merged["speakers"].size(), 2u);
    EXPECT_EQ(merged["segments"][2]["speaker"], "s2");
}

TEST(NotesEditCommands, LineEditRevertUndoAndKeepSummary) {
    Cmds c;
    Note n = Engine::sample();
    n.summary = "S";
    n.summary_edited = true;
    int64_t id = c.f.insert(n);
    EXPECT_EQ(c.err("notes_edit_line", Json{{"id", id}, {"index", 9}, {"text", "x"}}), "That line isn't there");
    Json e = c.value("notes_edit_line", Json{{"id", id}, {"index", 1}, {"text", " Hi, there. "}});
    EXPECT_EQ(e["segments"][1]["text"], "Hi, there.");
    EXPECT_EQ(e["segments"][1]["original"], "Hi there.");
    EXPECT_EQ(e["summary_stale"], true);
    Json r = c.value("notes_revert_line", Json{{"id", id}, {"index", 1}});
    EXPECT_EQ(r["segments"][1]["text"], "Hi there.");
    EXPECT_TRUE(r["segments"][1]["original"].is_null());

    Json out = c.value("notes_leave_out", Json{{"id", id}, {"speaker", "s2"}, {"index", 0}});
    EXPECT_EQ(out["left_out"].size(), 2u);  // the whole speaker; the index is ignored
    Json undone = c.value("notes_undo", Json{{"id", id}});
    EXPECT_EQ(undone["left_out"].size(), 0u);
    EXPECT_EQ(c.f.stored(id).segments.size(), 4u);
    EXPECT_EQ(notes::summary_generation(c.f.e(), id), 1u);
    EXPECT_EQ(c.err("notes_undo", Json{{"id", id}}), "Nothing to undo");

    Json kept = c.value("notes_keep_summary", Json{{"id", id}});
    EXPECT_EQ(kept["summary_stale"], false);
    EXPECT_EQ(c.err("notes_keep_summary", Json{{"id", id + 9}}), "Note not found");
    EXPECT_EQ(c.err("notes_exclusion_notice_read", Json{{"id", id + 9}}), "Note not found");
}

TEST(NotesEditCommands, RefusedOrUnsavedEditsLeaveTheUndoCopy) {
    Cmds c;
    int64_t id = c.f.insert(Engine::sample());
    ASSERT_EQ(c.value("notes_edit_line", Json{{"id", id}, {"index", 1}, {"text", "First edit."}})["segments"][1]["text"],
              "First edit.");
    // A refused move keeps the copy of the line edit.
    EXPECT_EQ(c.err("notes_reassign", Json{{"id", id}, {"index", 1}, {"following", false}}), "Couldn't move that line");
    EXPECT_EQ(c.err("notes_edit_line", Json{{"id", id}, {"index", 9}, {"text", "x"}}), "That line isn't there");

    // Another writer ahead of every save: the undo is refused, and the copy is still there.
    int writes = 0;
    c.f.e().services.before_save = [&](int64_t) {
        Note other = c.f.stored(id);
        other.title = "Theirs " + std::to_string(++writes);
        c.f.save(other);
    };
    EXPECT_EQ(c.err("notes_undo", Json{{"id", id}}), notes::kChangedWhileSaving);
    // An edit whose save is refused doesn't replace it either.
    EXPECT_EQ(c.err("notes_edit_line", Json{{"id", id}, {"index", 0}, {"text", "Lost."}}), notes::kChangedWhileSaving);
    c.f.e().services.before_save = nullptr;

    Json undone = c.value("notes_undo", Json{{"id", id}});
    EXPECT_EQ(undone["segments"][1]["text"], "Hi there.");
    EXPECT_EQ(c.f.stored(id).segments[1].text, "Hi there.");
    EXPECT_EQ(c.err("notes_undo", Json{{"id", id}}), "Nothing to undo");
}

TEST(NotesLineCommands, GuardAndArguments) {
    Cmds c;
    c.ready = false;
    const std::pair<const char*, Json> calls[] = {
        {"notes_reassign", Json{{"id", 1}, {"index", 0}, {"key", "s2"}, {"following", false}}},
        {"notes_replace_all", Json{{"id", 1}, {"from", "a"}, {"to", "b"}, {"inSummary", false}}},
        {"notes_image_delete", Json{{"id", 1}, {"file", "a.png"}}},
        {"notes_rename", Json{{"id", 1}, {"title", "T"}}},
        {"notes_delete", Json{{"id", 1}}},
        {"notes_snip", Json::object()},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(c.err(name, args), kStillStarting) << name;
    EXPECT_EQ(c.err("notes_reassign", Json{{"id", 1}, {"index", 0}}).rfind("invalid args `following`", 0), 0u);
    EXPECT_EQ(c.err("notes_replace_all", Json{{"id", 1}, {"from", "a"}, {"to", "b"}}).rfind("invalid args `inSummary`", 0), 0u);
    EXPECT_EQ(c.err("notes_delete", Json{{"id", "7"}}).rfind("invalid args `id`", 0), 0u);
}

TEST(NotesLineCommands, ReassignReplaceRenameImageAndDelete) {
    Cmds c;
    Note n = Engine::sample();
    n.segments[1].text = "Ping acme and ACME.";
    int64_t id = c.f.insert(n);

    Json moved = c.value("notes_reassign", Json{{"id", id}, {"index", 1}, {"key", nullptr}, {"newName", "Zoe"}, {"following", true}});
    EXPECT_EQ(moved["segments"][1]["speaker"], "s4");
    EXPECT_EQ(c.err("notes_reassign", Json{{"id", id}, {"index", 1}, {"following", false}}), "Couldn't move that line");

    Answer a = c.call("notes_replace_all", Json{{"id", id}, {"from", "acme"}, {"to", "Acme"}, {"inSummary", false}});
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    EXPECT_EQ(a.json_text, "{\"note\":" + notes::serialize_note(c.f.stored(id)) + ",\"count\":2}");

    Json renamed = c.value("notes_rename", Json{{"id", id}, {"title", " Q3 review "}});
    EXPECT_EQ(renamed["title"], "Q3 review");
    EXPECT_EQ(renamed["title_source"], "user");
    EXPECT_EQ(c.err("notes_rename", Json{{"id", id + 9}, {"title", "x"}}), "Note not found");

    EXPECT_EQ(c.call("notes_image_delete", Json{{"id", id}, {"file", "../x.png"}}).json_text, "null");

    EXPECT_EQ(c.err("notes_snip", Json::object()), "Snips go into a recording; start one first");

    EXPECT_EQ(c.call("notes_delete", Json{{"id", id}}).json_text, "null");
    EXPECT_FALSE(notes::get_note(*c.f.core, id).has_value());
    EXPECT_EQ(c.err("notes_delete", Json{{"id", id}}), "Note not found");
}

TEST(NotesTagCommands, AddRemoveDismissListAndRetag) {
    Cmds c;
    Note n = Engine::sample();
    n.tags = {"alpha", "beta"};
    n.suggested_tag = "project-alpha-q3";
    int64_t a = c.f.insert(n);
    Note m = Engine::sample();
    m.title = "Other";
    m.tags = {"beta", "gamma"};
    int64_t b = c.f.insert(m);

    EXPECT_EQ(c.err("notes_add_tag", Json{{"id", a}, {"tag", " ## "}}), "Not a tag");
    EXPECT_EQ(c.err("notes_add_tag", Json{{"id", a + 9}, {"tag", "x"}}), "Not a tag");
    Json added = c.value("notes_add_tag", Json{{"id", a}, {"tag", " #Project   Alpha, Q3 "}});
    EXPECT_EQ(added["tags"], (Json{"alpha", "beta", "project-alpha-q3"}));
    // Only the suggestion as it stands accepts it; a typed tag that cleans to it leaves it.
    EXPECT_EQ(added["suggested_tag"], "project-alpha-q3");
    Json accepted = c.value("notes_add_tag", Json{{"id", a}, {"tag", "project-alpha-q3"}});
    EXPECT_EQ(accepted["tags"], (Json{"alpha", "beta", "project-alpha-q3"}));
    EXPECT_TRUE(accepted["suggested_tag"].is_null());
    EXPECT_FALSE(c.f.stored(a).suggested_tag.has_value());
    Json removed = c.value("notes_remove_tag", Json{{"id", a}, {"tag", "alpha"}});
    EXPECT_EQ(removed["tags"], (Json{"beta", "project-alpha-q3"}));
    EXPECT_EQ(c.value("notes_dismiss_tag", Json{{"id", b}})["suggested_tag"], Json());
    EXPECT_EQ(c.value("notes_tags", Json::object()),
              (Json{Json{{"tag", "beta"}, {"count", 2}}, Json{{"tag", "gamma"}, {"count", 1}},
                    Json{{"tag", "project-alpha-q3"}, {"count", 1}}}));

    EXPECT_EQ(c.value("notes_retag", Json{{"from", "beta"}, {"to", "Gamma"}}), Json(2));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"gamma", "project-alpha-q3"}));
    EXPECT_EQ(c.f.stored(b).tags, (std::vector<std::string>{"gamma"}));
    EXPECT_EQ(c.value("notes_retag", Json{{"from", "gamma"}, {"to", "  "}}), Json(2));
    EXPECT_TRUE(c.f.stored(b).tags.empty());
}

// `to` may be left out or null: the tag is removed from every note carrying it.
TEST(NotesTagCommands, RetagWithoutATargetRemovesTheTag) {
    Cmds c;
    Note n = Engine::sample();
    n.tags = {"alpha", "beta"};
    int64_t a = c.f.insert(n);
    Note m = Engine::sample();
    m.title = "Other";
    m.tags = {"beta", "gamma"};
    int64_t b = c.f.insert(m);
    EXPECT_EQ(c.value("notes_retag", Json{{"from", "beta"}}), Json(2));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(c.f.stored(b).tags, (std::vector<std::string>{"gamma"}));
    EXPECT_EQ(c.value("notes_retag", Json{{"from", "gamma"}, {"to", nullptr}}), Json(1));
    EXPECT_TRUE(c.f.stored(b).tags.empty());
    EXPECT_EQ(c.err("notes_retag", Json{{"to", "x"}}),
              "invalid args `from` for command `notes_retag`: command notes_retag missing required key from");
}

TEST(NotesTagCommands, TicksSetInSummaryMdSurviveAnEditInTheApp) {
    Cmds c;
    Note n = Engine::sample();
    n.summary = "## Action items\n- [ ] Send the deck to Carla (Bob)\n- [ ] Book the room (Carla)";
    n.action_items = {{"Send the deck to Carla", "Bob", "", false}, {"Book the room", "Carla", "", false}};
    n.suggested_tag = "weekly";
    int64_t id = c.f.insert(n);
    ASSERT_FALSE(c.value("notes_speaker", Json{{"id", id}, {"key", "s2"}, {"name", "Bo"}}).is_null());
    const std::filesystem::path summary_md = std::filesystem::path(c.f.stored(id).folder) / "summary.md";
    auto written = fs::read_file(summary_md);
    ASSERT_TRUE(written);
    const std::string open_line = "- [ ] Send the deck to Carla (Bob)";
    ASSERT_NE(written->find(open_line), std::string::npos) << *written;

    // The user ticks one item in an editor and adds a line of their own.
    std::string edited = *written;
    edited.replace(edited.find(open_line), 5, "- [x]");
    testkit::write_text(summary_md, edited + "\nMy own line.\n");
    ASSERT_FALSE(c.value("notes_dismiss_tag", Json{{"id", id}}).is_null());

    auto now = fs::read_file(summary_md);
    ASSERT_TRUE(now);
    EXPECT_NE(now->find("- [x] Send the deck to Carla (Bob)"), std::string::npos) << *now;
    EXPECT_NE(now->find("- [ ] Book the room (Carla)"), std::string::npos) << *now;
    EXPECT_EQ(now->find("My own line."), std::string::npos);
    EXPECT_TRUE(notes::files::is_ticked_off(*now, "Send the deck to Carla"));
    EXPECT_FALSE(notes::files::is_ticked_off(*now, "Book the room"));

    // Missing, or an empty folder in its place: the edit saves and the file comes from the note.
    for (bool folder : {false, true}) {
        std::filesystem::remove(summary_md);
        if (folder) std::filesystem::create_directory(summary_md);
        const std::string tag = folder ? "q4" : "q3";
        EXPECT_EQ(c.value("notes_add_tag", Json{{"id", id}, {"tag", tag}})["tags"].back(), tag);
        EXPECT_EQ(c.f.stored(id).tags.back(), tag);
        auto fresh = fs::read_file(summary_md);
        ASSERT_TRUE(fresh) << folder;
        EXPECT_NE(fresh->find("- [ ] Send the deck to Carla (Bob)"), std::string::npos) << *fresh;
    }
}

TEST(NotesTagCommands, TypedTagsAreCleanedOrRefused) {
    Cmds c;
    Note n = Engine::sample();
    n.tags = {"project-alpha"};
    const int64_t id = c.f.insert(n);
    const std::string sixty(60, 'q');
    struct Case {
        std::string typed;
        std::optional<std::string> stored;  // none: "Not a tag"
    };
    const Case cases[] = {
        {"#Project  Alpha, Q3", "project-alpha-q3"},
        {"  Project Alpha ", std::nullopt},  // cleans to a tag the note has: nothing added
        {"###", std::nullopt},
        {"[]", std::nullopt},
        {sixty, std::string(40, 'q')},
        {"#-Ünïcode \"Tag\"-", "ünïcode-tag"},
        {"\xF0\x9F\x8E\x89", "\xF0\x9F\x8E\x89"},
    };
    for (const auto& k : cases) {
        const size_t before = c.f.stored(id).tags.size();
        Answer a = c.call("notes_add_tag", Json{{"id", id}, {"tag", k.typed}});
        const bool refused = k.typed == "###" || k.typed == "[]";
        if (refused) {
            EXPECT_EQ(a.error_text(), "Not a tag") << k.typed;
            continue;
        }
        ASSERT_EQ(a.kind, Answer::Kind::Value) << k.typed << " " << a.error_text();
        const auto tags = c.f.stored(id).tags;
        if (k.stored) {
            ASSERT_EQ(tags.size(), before + 1) << k.typed;
            EXPECT_EQ(tags.back(), *k.stored);
        } else {
            EXPECT_EQ(tags.size(), before) << k.typed;
        }
    }
    EXPECT_EQ(c.err("notes_add_tag", Json{{"id", id}, {"tag", std::string(1 << 20, 'a')}}).rfind("That text is longer than", 0), 0u);

    // Removing takes the tag as stored: a typed form that would clean to it removes nothing.
    EXPECT_EQ(c.value("notes_remove_tag", Json{{"id", id}, {"tag", "Project Alpha"}})["tags"][0], "project-alpha");
    EXPECT_EQ(c.value("notes_remove_tag", Json{{"id", id}, {"tag", "project-alpha"}})["tags"][0], "project-alpha-q3");
}

TEST(NotesTagCommands, RetagMatchesTheNameExactlyAndCountsEveryCarrier) {
    Cmds c;
    Note n = Engine::sample();
    n.tags = {"alpha", "work", "beta"};
    const int64_t a = c.f.insert(n);
    Note m = Engine::sample();
    m.title = "Other";
    m.tags = {"q3-planning", "work"};
    const int64_t b = c.f.insert(m);
    {
        // A link to a note whose row is gone: the note can't be loaded, yet it carried the tag.
        auto g = c.f.core->db_lock.lock();
        sql::Db& db = ***g;
        ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF").ok());
        ASSERT_TRUE(db.exec("INSERT INTO note_tags (note_id, tag_id, ord) SELECT 999, id, 0 FROM tags WHERE name = 'work'").ok());
        ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON").ok());
    }

    EXPECT_EQ(c.value("notes_retag", Json{{"from", "Work"}, {"to", "x"}}), Json(0));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"alpha", "work", "beta"}));

    log::Capture logs;
    EXPECT_EQ(c.value("notes_retag", Json{{"from", "work"}, {"to", "#Q3 Planning"}}), Json(3));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"alpha", "q3-planning", "beta"}));  // in place
    EXPECT_EQ(c.f.stored(b).tags, (std::vector<std::string>{"q3-planning"}));                 // no duplicate
    EXPECT_TRUE(logs.contains("tag changed on 3 notes"));

    EXPECT_EQ(c.value("notes_retag", Json{{"from", "q3-planning"}, {"to", "###"}}), Json(2));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(c.f.stored(b).tags.empty());
}

// Renaming a tag rewrites each carrier's folder; a note still being processed is changed but not
// marked written (its worker writes it when it finishes), and a name that matches nothing changes
// nothing and tells the pages nothing.
TEST(NotesTagCommands, RetagRewritesEachFolderAndLeavesTheRestAlone) {
    Cmds c;
    Note ready = Engine::sample();
    ready.tags = {"meeting", "work", "urgent"};
    const int64_t a = c.f.insert(ready);
    Note busy = Engine::sample();
    busy.title = "Busy";
    busy.status = "processing";
    busy.tags = {"work"};
    const int64_t b = c.f.insert(busy);
    Note other = Engine::sample();
    other.title = "Other";
    other.tags = {"worker"};
    const int64_t o = c.f.insert(other);
    const std::string other_row = c.f.row(o);

    const size_t before = c.f.events();
    for (const char* from : {"wor%", "w_rk", "work'", "WORK"})
        EXPECT_EQ(c.value("notes_retag", Json{{"from", from}, {"to", "x"}}), Json(0)) << from;
    EXPECT_EQ(c.f.events(), before);

    EXPECT_EQ(c.value("notes_retag", Json{{"from", "work"}, {"to", "Client Work"}}), Json(2));
    EXPECT_EQ(c.f.stored(a).tags, (std::vector<std::string>{"meeting", "client-work", "urgent"}));
    EXPECT_EQ(c.f.stored(b).tags, (std::vector<std::string>{"client-work"}));
    EXPECT_EQ(c.f.row(o), other_row);
    EXPECT_TRUE(c.f.written(a));
    EXPECT_FALSE(c.f.written(b));
    for (const char* file : {"summary.md", "transcript.md"}) {
        auto text = fs::read_file(stdfs::path(c.f.stored(a).folder) / file);
        ASSERT_TRUE(text) << file;
        EXPECT_NE(text->find(R"(tags: ["meeting", "client-work", "urgent"])"), std::string::npos) << *text;
        EXPECT_EQ(text->find(R"("work")"), std::string::npos) << *text;
    }
}

TEST(NotesEditCommands, BadArgumentsAreRefusedBeforeAnyChange) {
    Cmds c;
    const int64_t id = c.f.insert(Engine::sample());
    const std::string before = c.f.row(id);
    const std::pair<const char*, Json> calls[] = {
        {"notes_edit_line", Json{{"id", id}, {"index", -1}, {"text", "x"}}},
        {"notes_edit_line", Json{{"id", id}, {"index", 2.5}, {"text", "x"}}},
        {"notes_edit_line", Json{{"id", std::to_string(id)}, {"index", 0}, {"text", "x"}}},
        {"notes_revert_line", Json{{"id", id}, {"index", -1}}},
        {"notes_speaker", Json{{"id", 1.0 * static_cast<double>(id)}, {"key", "s2"}, {"name", "A"}}},
        {"notes_reassign", Json{{"id", id}, {"index", 1}, {"key", "s3"}, {"following", "yes"}}},
        {"notes_reassign", Json{{"id", id}, {"index", 1}, {"key", "s3"}, {"following", nullptr}}},
        {"notes_leave_out", Json{{"id", id}, {"index", 0.5}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(c.err(name, args).rfind("invalid args `", 0), 0u) << name << " " << json::write(args);
    EXPECT_EQ(c.f.row(id), before);
    EXPECT_EQ(c.f.events(), 0u);

    // Leaving out lines: `following` may be null, which is false; only the one line goes.
    Json out = c.value("notes_leave_out", Json{{"id", id}, {"index", 1}, {"following", nullptr}});
    ASSERT_EQ(out["left_out"].size(), 1u);
    EXPECT_EQ(out["left_out"][0]["text"], "Hi there.");
    EXPECT_EQ(c.f.stored(id).segments.size(), 3u);
}

TEST(NotesEditCommands, AnEditReachesRowTranscriptAndOneEventAndUndoCallsOffTheRedo) {
    Cmds c;
    Note n = Engine::sample();
    n.summary = "Bob shows the slides.";
    const int64_t id = c.f.insert(n);
    const std::string stored_before = c.f.row(id);
    const std::string folder = c.f.stored(id).folder;

    Json e = c.value("notes_edit_line", Json{{"id", id}, {"index", 3}, {"text", "  Slides after lunch.  "}});
    EXPECT_EQ(e["segments"][3]["text"], "Slides after lunch.");
    EXPECT_EQ(e["segments"][3]["original"], "Slides next.");
    EXPECT_EQ(e["summary_stale"], true);
    EXPECT_EQ(c.f.stored(id).segments[3].text, "Slides after lunch.");
    const std::string transcript = testkit::read_text(stdfs::path(folder) / "transcript.md");
    EXPECT_NE(transcript.find("Slides after lunch."), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("Slides next."), std::string::npos) << transcript;
    {
        std::lock_guard g(c.f.ui.m);
        EXPECT_EQ(c.f.ui.events, (std::vector<std::string>{"note-changed " + std::to_string(id)}));
    }

    // Undo gives back the row as stored before the edit, in the same folder.
    Json undone = c.value("notes_undo", Json{{"id", id}});
    EXPECT_EQ(c.f.row(id), stored_before);
    EXPECT_EQ(undone["folder"], folder);
    EXPECT_EQ(c.err("notes_undo", Json{{"id", id}}), "Nothing to undo");

    // Leaving a speaker out queues a summary redo; undoing it makes that redo stale for the worker.
    const size_t outbox = c.f.outbox.size();
    const int pokes = c.f.ui.pokes;
    c.value("notes_leave_out", Json{{"id", id}, {"speaker", "s2"}});
    EXPECT_EQ(c.f.outbox.size(), outbox + 1);
    EXPECT_GT(c.f.ui.pokes, pokes);  // the search index is woken
    ASSERT_FALSE(c.f.jobs.empty());
    const notes::NoteJob redo = c.f.jobs.back();
    ASSERT_EQ(redo.kind, notes::NoteJob::Kind::RedoSummary);
    EXPECT_EQ(redo.generation, notes::summary_generation(c.f.e(), id));
    c.value("notes_undo", Json{{"id", id}});
    EXPECT_NE(redo.generation, notes::summary_generation(c.f.e(), id));
    EXPECT_TRUE(c.f.stored(id).left_out.empty());
}

// A retag waits for the notes database on a thread of its own: while five of them wait, another
// asynchronous command still finds a worker and answers.
TEST(NotesTagCommands, WaitingRetagsHoldNoWorker) {
    Cmds c;
    Note n = Engine::sample();
    n.tags = {"work"};
    const int64_t id = c.f.insert(n);
    std::vector<std::future<Answer>> retags;
    {
        auto held = c.f.core->db_lock.lock();
        for (int i = 0; i < 5; ++i) {
            auto p = std::make_shared<std::promise<Answer>>();
            retags.push_back(p->get_future());
            ASSERT_TRUE(c.d.invoke("notes_retag", Json{{"from", "work"}, {"to", "done"}}, "main",
                                   [p](Answer a) { p->set_value(std::move(a)); }));
        }
        EXPECT_EQ(c.value("notes_tidy_apply", Json{{"ids", Json::array()}}), Json(0));
        for (auto& r : retags) EXPECT_EQ(r.wait_for(0s), std::future_status::timeout);
    }
    int renamed = 0;
    for (auto& r : retags) {
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        Answer a = r.get();
        ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        // Each counts the note when its query still found "work" on it.
        EXPECT_TRUE(a.json_text == "0" || a.json_text == "1") << a.json_text;
        renamed += a.json_text == "1";
    }
    EXPECT_GE(renamed, 1);
    EXPECT_EQ(c.f.stored(id).tags, (std::vector<std::string>{"done"}));
}
