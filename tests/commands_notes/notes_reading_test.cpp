// The Notes list, one note, a note's series, folder tidying and dictionary entries, on a real
// notes.db and note folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <future>

#include "commands_notes/cmds_fixture.hpp"
#include "core/log.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using commands_notes::testing::Cmds;
using notes::Note;
using notes::testing::Engine;
namespace stdfs = std::filesystem;

namespace {

Note note_at(std::string title, std::string created_at) {
    Note n = Engine::sample();
    n.title = std::move(title);
    n.created_at = std::move(created_at);
    return n;
}

std::vector<int64_t> ids_of(const Json& list) {
    std::vector<int64_t> out;
    for (const auto& it : list) out.push_back(it["id"].get<int64_t>());
    return out;
}

}  // namespace

TEST(NotesReading, ArgumentsFirstThenTheGuard) {
    Cmds c;
    c.ready = false;
    const std::pair<const char*, Json> calls[] = {
        {"notes_list", Json{{"query", ""}}},
        {"notes_get", Json{{"id", 1}}},
        {"notes_series", Json{{"id", 1}}},
        {"notes_tidy_preview", Json::object()},
        {"notes_tidy_apply", Json{{"ids", Json::array()}}},
        {"notes_add_tag", Json{{"id", 1}, {"tag", "x"}}},
        {"notes_remove_tag", Json{{"id", 1}, {"tag", "x"}}},
        {"notes_dismiss_tag", Json{{"id", 1}}},
        {"notes_tags", Json::object()},
        {"notes_retag", Json{{"from", "x"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(c.err(name, args), kStillStarting) << name;

    const std::pair<const char*, Json> bad[] = {
        {"notes_get", Json::object()},
        {"notes_get", Json{{"id", "7"}}},
        {"notes_list", Json{{"source", "manual"}}},
        {"notes_tidy_apply", Json{{"ids", Json{1, 1.5}}}},
        {"notes_tidy_apply", Json{{"ids", Json{"7"}}}},
        {"notes_tidy_apply", Json{{"ids", 7}}},
    };
    for (const auto& [name, args] : bad) {
        const std::string n = name;
        const std::string key = n == "notes_get" ? "id" : n == "notes_list" ? "query" : "ids";
        const std::string wanted = "invalid args `" + key + "` for command `" + n + "`";
        EXPECT_EQ(c.err(name, args).rfind(wanted, 0), 0u) << name << " " << json::write(args);
    }
    EXPECT_EQ(c.err("notes_get", Json::object()),
              "invalid args `id` for command `notes_get`: command notes_get missing required key id");
}

TEST(NotesReading, TheListFiltersByTitleWordsTagsAndSource) {
    Cmds c;
    Note older = note_at("alpha planning", "2026-01-01T09:00:00+00:00");
    const int64_t b = c.f.insert(older);
    Note tagged = note_at("alpha planning", "2026-01-02T09:00:00+00:00");
    tagged.tags = {"client"};
    const int64_t a = c.f.insert(tagged);
    Note budget = note_at("Budget 100% review", "2026-01-03T09:00:00+00:00");
    budget.source = "calendar";
    const int64_t cb = c.f.insert(budget);
    const int64_t d = c.f.insert(note_at("Q1 1000 units", "2026-01-03T09:00:00+00:00"));  // same time, higher id

    struct Case {
        Json args;
        std::vector<int64_t> ids;
    };
    const std::vector<int64_t> all = {d, cb, a, b};
    const Case cases[] = {
        {Json{{"query", ""}}, all},
        {Json{{"query", ""}, {"source", nullptr}}, all},
        {Json{{"query", ""}, {"source", ""}}, all},
        {Json{{"query", "#"}}, all},
        {Json{{"query", "#,,"}}, all},
        {Json{{"query", "#Client  Alpha plan"}}, {a}},
        {Json{{"query", "ALPHA"}}, {a, b}},
        {Json{{"query", "100%"}}, {d, cb}},
        {Json{{"query", "plan #client #other"}}, {}},
        {Json{{"query", "\u3000alpha\u2003#client "}}, {a}},  // Unicode blanks split words too
        {Json{{"query", ""}, {"source", "calendar"}}, {cb}},
        {Json{{"query", "units"}, {"source", "calendar"}}, {}},
    };
    for (const auto& k : cases) EXPECT_EQ(ids_of(c.value("notes_list", k.args)), k.ids) << json::write(k.args);

    Json first = c.value("notes_list", Json{{"query", "#client"}})[0];
    EXPECT_EQ(first["tags"], Json{"client"});
    EXPECT_EQ(first["title"], "alpha planning");
    EXPECT_EQ(first["created_at"], "2026-01-02T09:00:00+00:00");

    // A broken database lock lists nothing rather than failing; the note is "not found".
    c.f.core->db_lock.poison();
    EXPECT_EQ(c.value("notes_list", Json{{"query", ""}}), Json::array());
    EXPECT_EQ(c.err("notes_get", Json{{"id", a}}), "Note not found");
}

TEST(NotesReading, GetAnswersTheStoredNoteWithItsWaitingStage) {
    Cmds c;
    Note n = Engine::sample();
    const stdfs::path audio = c.f.dir / "qvr-note.ogg";
    testkit::write_text(audio, "OggS");
    n.audio_path = audio.string();
    const int64_t id = c.f.insert(n);
    Json got = c.value("notes_get", Json{{"id", id}});
    Json want = json::parse(notes::serialize_note(c.f.stored(id))).value();
    want["has_audio"] = true;  // the stored row doesn't say; the file is there
    EXPECT_EQ(got, want);
    EXPECT_EQ(c.err("notes_get", Json{{"id", id + 7}}), "Note not found");

    Note p = Engine::sample();
    p.status = "processing";
    const int64_t waiting = c.f.insert(p);
    EXPECT_EQ(c.value("notes_get", Json{{"id", waiting}})["stage"], "waiting");
    (*c.f.core->in_work.lock())->insert(waiting);
    EXPECT_TRUE(c.value("notes_get", Json{{"id", waiting}})["stage"].is_null());
    // The list shows the stage as stored.
    EXPECT_TRUE(c.value("notes_list", Json{{"query", ""}})[0]["stage"].is_null());
}

TEST(NotesReading, SeriesListsTheFiveNewestLookAlikesButNeverTheNoteItself) {
    Cmds c;
    const char* look_alikes[] = {"design review", "Design-Review", "DESIGN REVIEW!", "Design: review",
                                 "design   review", "Design, Review", "design review."};
    std::vector<int64_t> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(c.f.insert(note_at(look_alikes[i], "2026-02-0" + std::to_string(i + 1) + "T09:00:00+00:00")));
    const int64_t self = c.f.insert(note_at("Design Review", "2026-02-04T12:00:00+00:00"));
    c.f.insert(note_at("Design review notes", "2026-02-09T09:00:00+00:00"));
    c.f.insert(note_at("Budget", "2026-02-10T09:00:00+00:00"));
    EXPECT_EQ(ids_of(c.value("notes_series", Json{{"id", self}})),
              (std::vector<int64_t>{ids[6], ids[5], ids[4], ids[3], ids[2]}));

    const int64_t teams = c.f.insert(note_at("Teams call", "2026-02-11T09:00:00+00:00"));
    c.f.insert(note_at("teams CALL", "2026-02-12T09:00:00+00:00"));
    EXPECT_EQ(c.value("notes_series", Json{{"id", teams}}), Json::array());
    EXPECT_EQ(c.value("notes_series", Json{{"id", 999}}), Json::array());
}

TEST(NotesReading, TidyMovesOnlyFinishedNotesInOlderStyleFoldersOfTheProgram) {
    Cmds c;
    auto older = [&](std::string title, std::string created_at, std::string folder, std::string status = "ready") {
        Note n = note_at(std::move(title), std::move(created_at));
        n.folder_style = 1;
        n.status = std::move(status);
        n.folder = c.f.folder_of(folder).string();
        return c.f.insert(n);
    };
    auto make = [&](const std::string& folder) { stdfs::create_directories(c.f.folder_of(folder)); };
    make("2024-03-05 0907 Kickoff");
    const int64_t kickoff = older("Kickoff", "2024-03-05T09:07:00+00:00", "2024-03-05 0907 Kickoff");
    make("2024-03-06 Retro");
    const int64_t retro = older("Retro", "2024-03-06T10:00:00+00:00", "2024-03-06 Retro");
    make("2024-03-07 Sync (2)");
    older("Sync", "2024-03-07T11:00:00+00:00", "2024-03-07 Sync (2)");
    make("2024-03-08 1000 Standup");
    const int64_t recording = older("Standup", "2024-03-08T10:00:00+00:00", "2024-03-08 1000 Standup", "recording");
    older("Gone", "2024-03-09T10:00:00+00:00", "2024-03-09 1000 Gone");
    make("2024-03-10 0800 Plan");
    testkit::write_text(c.f.folder_of("2024-03-10 0800 Plan") / "mine.txt", "the user's own file");
    older("Plan", "2024-03-10T08:00:00+00:00", "2024-03-10 0800 Plan");

    EXPECT_EQ(c.value("notes_tidy_preview", Json::object()),
              (Json{Json{{"id", kickoff}, {"from", "2024-03-05 0907 Kickoff"}, {"to", "2024-03-05 Kickoff"}}}));

    log::Capture logs;
    const size_t events = c.f.events();
    EXPECT_EQ(c.value("notes_tidy_apply", Json{{"ids", Json{kickoff, recording, 999}}}), Json(1));
    EXPECT_TRUE(stdfs::is_directory(c.f.folder_of("2024-03-05 Kickoff")));
    EXPECT_FALSE(stdfs::exists(c.f.folder_of("2024-03-05 0907 Kickoff")));
    EXPECT_EQ(c.f.stored(kickoff).folder_style, 2);
    EXPECT_EQ(stdfs::path(c.f.stored(kickoff).folder).filename(), "2024-03-05 Kickoff");
    EXPECT_EQ(c.f.stored(recording).folder_style, 1);
    EXPECT_TRUE(stdfs::is_directory(c.f.folder_of("2024-03-08 1000 Standup")));
    EXPECT_EQ(c.f.events(), events + 1);
    EXPECT_TRUE(logs.contains("tidied 1 of 3 note folders"));
    EXPECT_EQ(c.value("notes_tidy_preview", Json::object()), Json::array());

    // A folder that already has the current name: the style moves on, nothing is counted.
    EXPECT_EQ(c.value("notes_tidy_apply", Json{{"ids", Json{retro}}}), Json(0));
    EXPECT_EQ(c.f.stored(retro).folder_style, 2);
    EXPECT_EQ(c.value("notes_tidy_apply", Json{{"ids", Json::array()}}), Json(0));
    EXPECT_TRUE(logs.contains("tidied 0 of 0 note folders"));
}

TEST(NotesReading, DictionaryEntriesNeedNoNotesCore) {
    Cmds c(false);
    c.ready = false;
    auto add = [&](const char* heard, const char* write) {
        return c.value("dictionary_add", Json{{"heard", heard}, {"write", write}})["dictionary"];
    };
    const Json colour = Json{{"heard", "colour"}, {"write", "color"}};
    Json dict = add(" colour ", " color ");
    EXPECT_EQ(dict["replacements"], Json{colour});
    EXPECT_EQ(dict["vocabulary"], Json{"color"});
    auto saved = json::parse(testkit::read_text(c.f.dir / "data" / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["dictionary"], dict);

    struct Case {
        const char* heard;
        const char* write;
        Json replacements, vocabulary;
    };
    const Case cases[] = {
        {"colour", "color", Json{colour}, Json{"color"}},                     // again: unchanged
        {"COLOUR", "Color", Json{colour}, Json{"color"}},                     // both known, ignoring case
        {"Gray", "gray", Json{colour}, Json{"color", "gray"}},                // the same word: the term only
        {"", "Zorblat", Json{colour}, Json{"color", "gray", "Zorblat"}},      // nothing heard: the term only
        {"colour", "hue", Json{colour}, Json{"color", "gray", "Zorblat", "hue"}},
    };
    for (const auto& k : cases) {
        Json d = add(k.heard, k.write);
        EXPECT_EQ(d["replacements"], k.replacements) << k.heard << " " << k.write;
        EXPECT_EQ(d["vocabulary"], k.vocabulary) << k.heard << " " << k.write;
    }
    EXPECT_EQ(c.err("dictionary_add", Json{{"heard", "x"}, {"write", "   "}}), "Nothing to add");
    EXPECT_EQ(c.err("dictionary_add", Json{{"heard", "x"}}),
              "invalid args `write` for command `dictionary_add`: command dictionary_add missing required key write");
}

// Tidying's preview reads every note and looks at its folder on disk: the call arrives on the
// window's thread and the answer comes from another.
TEST(NotesReading, TheTidyPreviewIsWorkedOutOffTheCallingThread) {
    Cmds c;
    auto answered = std::make_shared<std::promise<std::pair<std::thread::id, commands::Answer>>>();
    auto fut = answered->get_future();
    ASSERT_TRUE(c.d.invoke("notes_tidy_preview", Json::object(), "main", [answered](commands::Answer a) {
        answered->set_value({std::this_thread::get_id(), std::move(a)});
    }));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [thread, a] = fut.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(a.kind, commands::Answer::Kind::Value) << a.error_text();
    EXPECT_EQ(a.json_text, "[]");
}
