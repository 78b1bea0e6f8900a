#include "notes/folders.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/log.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/stt_choice.hpp"
#include "platform/user_dirs.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using mondrel::testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {

struct FakeUi : NotesUi {
    std::vector<std::string> calls;
    void emit_event(std::string_view name, std::string_view payload) override {
        calls.push_back(std::string(name) + " " + std::string(payload));
    }
    void poke_search() override { calls.push_back("poke"); }
    void refresh_tray() override { calls.push_back("tray"); }
    void recbar_state(const json::OJson&) override { calls.push_back("recbar"); }
    void play_sound(int tone) override { calls.push_back("sound " + std::to_string(tone)); }
    void usage_milestone() override { calls.push_back("milestone"); }
    void live_window(bool show) override { calls.push_back(show ? "live shown" : "live hidden"); }
};

void set_mtime(const stdfs::path& p, std::chrono::system_clock::time_point t) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    struct timespec ts[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

Note note_with(std::string status, std::optional<std::string> audio) {
    Note n;
    n.created_at = "2025-03-04T10:15:00+01:00";
    n.title = "T";
    n.folder = "/n";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "m";
    n.status = std::move(status);
    n.audio_path = std::move(audio);
    return n;
}

}  // namespace

TEST(NotesFolders, EventsCarryTheBareId) {
    FakeUi ui;
    emit_note_changed(ui, 42);
    emit_note_deleted(ui, 7);
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"note-changed 42", "poke", "tray", "note-deleted 7", "poke", "tray"}));
}

TEST(NotesFolders, AudioFileNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {{"qvr-note-12.ogg", true},  {"qvr-clip-1-2.OGG", true}, {"qvr-.ogg", true},
                          {"QVR-note-12.ogg", false}, {"qvr-note-12.opus", false}, {".ogg", false},
                          {"qvr-.ogg.bak", false},    {"qvr-x.oggg", false},      {"..", false},
                          {"qvr-\xff.ogg", false}};
    for (const auto& c : cases) EXPECT_EQ(is_note_audio_file(stdfs::path("/a") / c.name), c.ok) << c.name;
    EXPECT_FALSE(is_note_audio_file(""));
}

TEST(NotesFolders, StatsCountOnlyProgramFiles) {
    TempDir t;
    testkit::write_text(t.path() / "qvr-1.ogg", "12345");
    testkit::write_text(t.path() / "qvr-2.OGG", "123");
    testkit::write_text(t.path() / "other.ogg", "1234567");
    stdfs::create_directory(t.path() / "qvr-old.ogg");
    stdfs::create_symlink(t.path() / "qvr-1.ogg", t.path() / "qvr-link.ogg");
    auto s = audio_folder_stats(t.path());
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.bytes, 8u);
    EXPECT_TRUE(s.exists);
    EXPECT_EQ(s.to_json(), "{\"folder\":\"" + t.path().string() + "\",\"count\":2,\"bytes\":8,\"exists\":true}");

    auto missing = audio_folder_stats(t.path() / "nope");
    EXPECT_EQ(missing.to_json(), "{\"folder\":\"" + (t.path() / "nope").string() + "\",\"count\":0,\"bytes\":0,\"exists\":false}");
    stdfs::create_symlink(t.path(), t.path() / "dirlink");
    EXPECT_FALSE(audio_folder_stats(t.path() / "dirlink").exists);
}

TEST(NotesFolders, FolderSettingsAndDocuments) {
    TempDir t;
    testkit::ScopedEnv home("HOME", t.path().string());
    testkit::ScopedEnv cfg("XDG_CONFIG_HOME", (t.path() / "cfg").string());
    EXPECT_EQ(notes_folder("  /data/My Notes  "), stdfs::path("/data/My Notes"));
    EXPECT_EQ(notes_folder("   "), t.path() / "Documents" / "Quevra Voice" / "Notes");
    EXPECT_EQ(note_audio_folder(""), t.path() / "Documents" / "Quevra Voice" / "Audio" / "Notes");
    EXPECT_EQ(note_audio_folder(" /rec "), stdfs::path("/rec/Notes"));
    stdfs::create_directories(t.path() / "cfg");

    testkit::write_text(t.path() / "cfg" / "user-dirs.dirs",
                        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::documents_dir(), t.path() / "Dokumente");
    EXPECT_EQ(default_audio_folder(), t.path() / "Dokumente" / "Quevra Voice" / "Audio");
    testkit::write_text(t.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(platform::documents_dir(), t.path() / "Documents");
}

TEST(NotesFolders, RetentionDeletesOldAudioOfFinishedNotes) {
    TempDir t;
    FakeClock clock;
    NotesCore core(std::move(open_notes_db(t.path() / "notes.db")).value(), clock);
    auto old = clock.system_now() - std::chrono::hours(24 * 31);
    auto make = [&](const std::string& name, const std::string& status) {
        auto p = t.path() / name;
        testkit::write_text(p, "ogg");
        set_mtime(p, old);
        auto g = core.db_lock.lock();
        Note n = note_with(status, p.string());
        n.status = status;
        auto id = *insert_note(***g, n);
        return std::make_pair(id, p);
    };
    auto ready = make("qvr-ready.ogg", "ready");
    auto failed = make("qvr-failed.ogg", "failed");
    auto processing = make("qvr-proc.ogg", "processing");
    auto foreign = make("mine.ogg", "ready");
    stdfs::create_directory(t.path() / "qvr-dir.ogg");
    {
        auto g = core.db_lock.lock();
        ASSERT_TRUE(insert_note(***g, note_with("ready", (t.path() / "qvr-dir.ogg").string())).ok());
        ASSERT_TRUE(insert_note(***g, note_with("ready", (t.path() / "qvr-gone.ogg").string())).ok());
    }
    auto fresh = make("qvr-fresh.ogg", "ready");
    set_mtime(fresh.second, clock.system_now() - std::chrono::hours(24 * 29));

    FakeUi ui;
    log::Capture logs;
    prune_old_audio(core, 0, &ui);
    EXPECT_TRUE(stdfs::exists(ready.second));
    EXPECT_TRUE(logs.lines().empty());

    prune_old_audio(core, 30, &ui);
    EXPECT_FALSE(stdfs::exists(ready.second));
    for (const auto& p : {failed.second, processing.second, foreign.second, fresh.second}) EXPECT_TRUE(stdfs::exists(p)) << p;
    EXPECT_TRUE(stdfs::is_directory(t.path() / "qvr-dir.ogg"));
    EXPECT_TRUE(logs.contains("deleted audio of 1 notes older than 30 days"));
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"note-changed " + std::to_string(ready.first), "poke", "tray"}));
    auto g = core.db_lock.lock();
    EXPECT_EQ((**load_note(***g, ready.first)).audio_path, ready.second.string());  // the row keeps its path
}

TEST(NotesFolders, TidyMovesStyleOneFolders) {
    TempDir t;
    NotesCore core(std::move(open_notes_db(t.path() / "notes.db")).value());
    auto add = [&](uint8_t style, const std::string& title, bool write) {
        Note n = note_with("ready", std::nullopt);
        n.title = title;
        n.folder_style = style;
        n.folder = (t.path() / files::folder_name_candidates(n)[0]).string();
        if (write) {
            EXPECT_TRUE(files::write_note_folder(n, {}).ok());
        }
        auto g = core.db_lock.lock();
        return *insert_note(***g, n);
    };
    int64_t seven = add(1, "Old", true);
    int64_t eight = add(2, "New", true);
    int64_t gone = add(1, "Gone", false);
    FakeUi ui;
    log::Capture logs;
    EXPECT_EQ(tidy_apply(core, {seven, 99, eight}, {}, &ui), 1u);
    EXPECT_TRUE(logs.contains("tidied 1 of 3 note folders"));
    auto g = core.db_lock.lock();
    Note n7 = **load_note(***g, seven);
    EXPECT_EQ(n7.folder_style, 2);
    EXPECT_EQ(stdfs::path(n7.folder).filename(), "2025-03-04 Old");
    EXPECT_TRUE(stdfs::exists(stdfs::path(n7.folder) / "summary.md"));
    EXPECT_FALSE(stdfs::exists(t.path() / "2025-03-04 1015 Old"));
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"note-changed " + std::to_string(seven), "poke", "tray"}));
    g.reset();
    EXPECT_EQ(tidy_apply(core, {gone}, {}, nullptr), 1u);  // a missing folder is made under the new name
}

TEST(NotesSttChoice, ProvidersAndModels) {
    EXPECT_FALSE(known_stt_provider("OpenAI"));
    EXPECT_TRUE(known_stt_provider("custom-"));
    EXPECT_TRUE(known_stt_provider("local:"));
    EXPECT_TRUE(known_stt_provider("elevenlabs"));
    EXPECT_FALSE(known_stt_provider("anthropic"));
    struct Case {
        const char* id;
        const char* model;
        const char* out;
    };
    const Case cases[] = {
        {"OpenAI", " m ", "m"},
        {"openai", "gpt-4o-transcribe", "whisper-1"},
        {"openai", " whisper-1 ", "whisper-1"},
        {"openai", "ab", "ab"},
        {"openai", "", "whisper-1"},
        {"groq", "", "whisper-large-v3-turbo"},
        {"deepgram", "", "nova-3"},
        {"deepgram", "   ", "nova-3"},
        {"deepgram", "nova-2", "nova-2"},
        {"elevenlabs", "", "scribe_v1"},
        {"local:whisper-small", "anything", "whisper-small"},
        {"local:no-such-model", "whisper-small", ""},
        {"local:", "x", ""},
        {"custom-abc", "  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stt_model_or_default(c.id, c.model), c.out) << c.id << " / " << c.model;
    EXPECT_EQ(stt_model_or_default("local:mine", "", [](std::string_view id) { return id == "mine"; }), "mine");
    EXPECT_EQ(stt_not_for_notes("Anthropic"),
              "Anthropic can't transcribe notes (no timestamps); pick Deepgram in Settings \u203a Notes");
}
