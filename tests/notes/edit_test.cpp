#include "notes/edit.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "edit_fixture.hpp"
#include "core/log.hpp"
#include "notes/files.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;

namespace {

Note with_summary() {
    Note n = Engine::sample();
    n.summary = "Speaker 2 will send the slides. Speaker 20 listens. Carla agrees.";
    n.summary_names = {{"me", "Me"}, {"s2", "Speaker 2"}, {"s3", "Carla"}};
    return n;
}

}  // namespace

TEST(NoteEdit, NamingStoresTrimmedNameAndShowsItInSummaryFile) {
    Engine f;
    int64_t id = f.insert(with_summary());
    Note before = f.stored(id);

    auto r = rename_speaker(f.e(), id, "s2", " Ana ");
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    Note row = f.stored(id);
    EXPECT_EQ(row.speakers[1].name, "Ana");
    EXPECT_EQ(row.speakers[1].suggested, "");
    EXPECT_FALSE(row.speakers[1].by_voice);
    EXPECT_EQ(row.summary, before.summary);  // the recorded names stay in the stored summary
    EXPECT_EQ((**r).summary, before.summary);
    std::string md = testkit::read_text(std::filesystem::path(row.folder) / "summary.md");
    EXPECT_NE(md.find("Ana will send the slides."), std::string::npos) << md;
    EXPECT_NE(md.find("Speaker 20 listens."), std::string::npos) << md;
    EXPECT_EQ(f.ui.events, (std::vector<std::string>{"note-changed " + std::to_string(id)}));
    ASSERT_TRUE(f.undo(id).has_value());
    EXPECT_EQ(*f.undo(id), before);
    EXPECT_TRUE(f.written(id));
}

TEST(NoteEdit, UndoCopyIsTheStoredNoteNotTheWaitingDisplayForm) {
    Engine f;
    Note n = Engine::sample();
    n.status = "processing";
    int64_t id = f.insert(n);
    ASSERT_EQ(get_note(*f.core, id)->stage, "waiting");
    keep_undo_copy(f.e(), id);
    ASSERT_TRUE(f.undo(id).has_value());
    EXPECT_FALSE(f.undo(id)->stage.has_value());
    keep_undo_copy(f.e(), 999);
    EXPECT_FALSE(f.has_undo(999));
}

TEST(NoteEdit, VoiceLearningStartsOnlyForAGoodRow) {
    struct Case {
        const char* what;
        bool voices_on, model;
        std::string key, name;
        bool learns;
    };
    const Case cases[] = {
        {"voices off", false, true, "s2", "Ana", false},
        {"model missing", true, false, "s2", "Ana", false},
        {"mic speaker", true, true, "me", "Ana", false},
        {"blank name", true, true, "s2", "   ", false},
        {"left out whole", true, true, "s4", "Ana", false},
        {"own label in other case", true, true, "s2", "dANA", false},
        {"good row", true, true, "s2", "Ana", true},
    };
    for (const auto& c : cases) {
        Engine f;
        f.voices->on = c.voices_on;
        f.voices->model = c.model;
        Note n = Engine::sample();
        n.speakers.push_back(Speaker{"s4", 4, "", false, "", false});
        n.left_out = {Segment{5000, 6000, "s4", "Aside.", {}}};
        int64_t id = f.insert(n);
        auto r = rename_speaker(f.e(), id, c.key, c.name);
        ASSERT_TRUE(r.ok() && r->has_value()) << c.what;
        EXPECT_EQ(f.spawned.load(), c.learns ? 1 : 0) << c.what;
        if (c.learns) {
            Learned l;
            ASSERT_EQ(f.voices->learned->recv_for(5s, l), RecvStatus::Ok) << c.what;
            EXPECT_EQ(l.thread, "qvr-voice-learn");
            EXPECT_EQ(l.key, "s2");
            EXPECT_EQ(l.name, "Ana");
            EXPECT_EQ(l.note_id, id);
        }
    }
}

TEST(NoteEdit, NamingAMissingKeyStillSavesAndAnnounces) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    std::string before = f.row(id);
    auto r = rename_speaker(f.e(), id, "zz", "Ana");
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(f.row(id), before);
    EXPECT_EQ(f.events(), 1u);
    EXPECT_TRUE(f.has_undo(id));
    EXPECT_FALSE(rename_speaker(f.e(), 999, "s2", "Ana")->has_value());
    EXPECT_FALSE(f.has_undo(999));
}

TEST(NoteEdit, MergeRewritesSummaryNamesWholeWords) {
    Engine f;
    Note n = with_summary();
    n.speakers[1].name = "";
    n.speakers.push_back(Speaker{"s5", 5, "Ana", false, "", false});
    n.segments.push_back(Segment{4000, 5000, "s5", "I will.", {}});
    n.left_out = {Segment{6000, 7000, "s2", "Off topic.", {}}};
    n.summary_names["s5"] = "Ana";
    int64_t id = f.insert(n);

    auto r = merge_speaker_into(f.e(), id, "s2", "s5");
    ASSERT_TRUE(r.ok() && r->has_value());
    Note row = f.stored(id);
    EXPECT_EQ(row.summary, "Ana will send the slides. Speaker 20 listens. Carla agrees.");
    EXPECT_EQ(row.summary_names, (NamesMap{{"me", "Speaker 1"}, {"s3", "Carla"}, {"s5", "Ana"}}));
    for (const auto& s : row.speakers) EXPECT_NE(s.key, "s2");
    EXPECT_EQ(row.segments[1].speaker, "s5");
    EXPECT_EQ(row.segments[3].speaker, "s5");
    EXPECT_EQ(row.left_out[0].speaker, "s2");
    EXPECT_FALSE(row.summary_stale);
    EXPECT_TRUE(f.has_undo(id));
}

TEST(NoteEdit, MergeIntoItselfAnswersTheNoteBeforeTheLeftOutCheck) {
    Engine f;
    Note n = Engine::sample();
    n.exclusions.items = {Exclusion{"s2", "Speaker 2", true, {{1000, 2000}}}};
    int64_t id = f.insert(n);
    std::string before = f.row(id);
    auto same = merge_speaker_into(f.e(), id, "s2", "s2");
    ASSERT_TRUE(same.ok() && same->has_value());
    EXPECT_FALSE(f.has_undo(id));
    EXPECT_EQ(f.events(), 0u);

    auto refused = merge_speaker_into(f.e(), id, "s3", "s2");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, kSpeakerLeftOut);
    EXPECT_EQ(f.row(id), before);
    EXPECT_FALSE(f.has_undo(id));
    EXPECT_EQ(f.events(), 0u);
}

TEST(NoteEdit, AnotherWritersSaveBetweenLoadAndSaveSurvives) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    bool once = false;
    f.e().services.before_save = [&](int64_t) {
        if (once) return;
        once = true;
        Note other = f.stored(id);
        other.summary = "Written by the worker.";
        other.status = "failed";
        f.save(other);
    };
    int applied = 0;
    auto r = edit_note(f.e(), id, [&](Note& n) {
        ++applied;
        n.speakers[1].name = "Ana";
    });
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(applied, 2);
    Note row = f.stored(id);
    EXPECT_EQ(row.summary, "Written by the worker.");
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.speakers[1].name, "Ana");
    EXPECT_FALSE(f.written(id));  // not ready after the change
}

TEST(NoteEdit, AWriterAheadOfEverySaveGivesUpAfterThreeTries) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    int n = 0;
    f.e().services.before_save = [&](int64_t) {
        Note other = f.stored(id);
        other.title = "Theirs " + std::to_string(++n);
        f.save(other);
    };
    auto r = edit_note(f.e(), id, [](Note& note) { note.speakers[1].name = "Ana"; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kChangedWhileSaving);
    EXPECT_EQ(n, 3);
    Note row = f.stored(id);
    EXPECT_EQ(row.title, "Theirs 3");
    EXPECT_EQ(row.speakers[1].name, "");
    EXPECT_EQ(f.events(), 0u);
}

TEST(NoteEdit, AFailedSaveIsAnsweredAndTheFolderShowsTheStoredNote) {
    Engine f;
    Note n = with_summary();
    int64_t id = f.insert(n);
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());  // folder written once
    std::string before = f.row(id);
    size_t events = f.events();
    {
        auto g = f.core->db_lock.lock();
        ASSERT_TRUE((***g).exec("CREATE TEMP TRIGGER fail_one BEFORE UPDATE ON notes WHEN old.id = " +
                                std::to_string(id) + " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END").ok());
    }
    {
        auto g = f.core->written_at.lock();
        (*g)->clear();
    }
    auto r = rename_speaker(f.e(), id, "s2", "Ana");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Couldn't save the note: disk on fire");
    EXPECT_EQ(f.row(id), before);
    Note row = f.stored(id);
    std::string md = testkit::read_text(std::filesystem::path(row.folder) / "summary.md");
    EXPECT_EQ(md, files::render_summary(row, templates_of(f.e().settings())));
    EXPECT_EQ(f.events(), events);
    EXPECT_FALSE(f.written(id));
    EXPECT_EQ(f.spawned.load(), 0);
}

TEST(NoteEdit, AFolderThatCannotBeWrittenIsLoggedAndTheNoteStillSaved) {
    Engine f;
    testkit::write_text(f.dir.path() / "plain-file", "x");
    Note n = Engine::sample();
    n.folder = (f.dir.path() / "plain-file" / "note").string();
    int64_t id = f.insert(n);
    log::Capture cap;
    auto r = rename_speaker(f.e(), id, "s2", "Ana");
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(f.stored(id).speakers[1].name, "Ana");
    EXPECT_EQ(f.stored(id).folder, n.folder);
    EXPECT_TRUE(cap.contains("note " + std::to_string(id) + " files not written: "));
    EXPECT_EQ(f.events(), 1u);
}
