// The desktop commands over a real application state in a private data folder, with the
// recording default application, an in-process dialog fake and the headless window host.
#include "commands_desktop/desktop_cmds.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "appconfig/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/dictionary_text.hpp"
#include "commands/links.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "history/history.hpp"
#include "notes/folders.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"
#include "testkit/desktop.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;
using platform::DialogRequest;
namespace stdfs = std::filesystem;

namespace {

// Answers dialogs from a queue (none: a cancel) and keeps every request.
class FakeDialogs final : public platform::FileDialogs {
public:
    std::optional<std::string> ask(const DialogRequest& r) override {
        std::lock_guard lk(m);
        requests.push_back(r);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::mutex m;
    std::deque<std::optional<std::string>> answers;
    std::vector<DialogRequest> requests;
};

struct DesktopCommands : ::testing::Test {
    testkit::TempDir tmp;
    testkit::ScopedEnv home{"HOME", tmp.path().string()};
    testkit::Desktop desktop;
    std::shared_ptr<state::AppState> app;
    shell::Events events;
    shell::HeadlessWindows windows;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    Env env;
    std::unique_ptr<Dispatcher> d;
    std::atomic<int> applied{0};
    std::function<void()> on_apply;

    void SetUp() override {
        app = state::AppState::create(tmp / "data");
        env.state_registered = true;
        env.state = app.get();
        env.events = &events;
        env.windows = &windows;
        env.data_dir = (tmp / "data").string();
        env.apply_settings = [this](const settings::Settings&, const settings::Settings&) {
            ++applied;
            if (on_apply) on_apply();
        };
        events.keep_history(true);
        d = std::make_unique<Dispatcher>(env);
        register_desktop_commands(*d, dialogs);
    }

    Answer call(std::string_view name, Json body = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    // The answer's JSON text, or "error: {sentence}".
    std::string reply(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        return a.kind == Answer::Kind::Error ? "error: " + a.error_text() : a.json_text;
    }
    Json saved() { return json::parse(testkit::read_text(tmp / "data" / "settings.json")).value(); }
    void set_folder(const std::string& v) {
        app->update_settings([&](settings::Settings& s) { s.recordings.folder = v; });
    }
    void set_dictionary() {
        app->update_settings([](settings::Settings& s) {
            s.dictionary.vocabulary = {"Quevra", "Fenwarp"};
            s.dictionary.replacements = {{"kwevra", "Quevra"}};
        });
    }
};

Json obj(std::initializer_list<std::pair<const std::string, Json>> kv) { return Json(std::map<std::string, Json>(kv)); }

}  // namespace

TEST_F(DesktopCommands, RecordingsFolderTrimsTheSetting) {
    const std::string def = notes::default_audio_folder().string();
    EXPECT_EQ(def, (tmp / "Documents" / "Quevra Voice" / "Audio").string());
    set_folder("   ");
    EXPECT_EQ(reply("recordings_folder"),
              json::write(json::OJson{{"root", def}, {"transcribe", def + "/Transcribe"}, {"default_root", def}}));
    set_folder(" /x/A ");
    EXPECT_EQ(reply("recordings_folder"),
              json::write(json::OJson{{"root", "/x/A"}, {"transcribe", "/x/A/Transcribe"}, {"default_root", def}}));
}

TEST_F(DesktopCommands, RecordingsOpenMakesAndOpensTheAudioFolderItself) {
    set_folder((tmp / "My Audio").string());
    EXPECT_EQ(reply("recordings_open"), "null");
    EXPECT_TRUE(stdfs::is_directory(tmp / "My Audio"));
    EXPECT_EQ(desktop.args(), std::vector<std::string>{(tmp / "My Audio").string()});
}

TEST_F(DesktopCommands, RecordingsChangeArguments) {
    set_folder("/old");
    struct Case {
        Json body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {obj({{"mode", "fresh"}}),
         "error: invalid args `folder` for command `recordings_change`: command recordings_change missing required key "
         "folder"},
        {obj({{"folder", "/x"}}),
         "error: invalid args `mode` for command `recordings_change`: command recordings_change missing required key "
         "mode"},
        {obj({{"folder", 3}, {"mode", "fresh"}}),
         "error: invalid args `folder` for command `recordings_change`: invalid type: integer `3`, expected a string"},
        {obj({{"folder", "/x"}, {"mode", nullptr}}),
         "error: invalid args `mode` for command `recordings_change`: invalid type: null, expected a string"},
        {obj({{"folder", " \t "}, {"mode", "fresh"}}), "error: Choose a folder"},
        {obj({{"folder", ""}, {"mode", "move"}}), "error: Choose a folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply("recordings_change", c.body), c.answer) << c.body.dump();
    EXPECT_EQ(app->settings().recordings.folder, "/old");
    EXPECT_EQ(applied, 0);
}

TEST_F(DesktopCommands, RecordingsChangeStartsFreshForEveryModeButMove) {
    for (const char* mode : {"fresh", "Move", "MOVE", " move"}) {
        SCOPED_TRACE(mode);
        set_folder("/old");
        applied = 0;
        log::Capture logs;
        EXPECT_EQ(reply("recordings_change", obj({{"folder", "  /x/New Place \t"}, {"mode", mode}})), "null");
        EXPECT_EQ(saved()["recordings"]["folder"], "/x/New Place");
        EXPECT_EQ(applied, 1);
        bool logged = false;
        for (const auto& l : logs.lines())
            logged = logged || (l.target == "mondrel_lib::commands" && l.message == "Audio folder changed (start fresh)");
        EXPECT_TRUE(logged);
    }
    for (const auto& e : events.history()) EXPECT_NE(e.name, "recordings-move");
}

TEST_F(DesktopCommands, RecordingsMoveReportsProgressAndRefusesASecondChangeMeanwhile) {
    const stdfs::path old_root = tmp / "old", new_root = tmp / "new root";
    stdfs::create_directories(old_root / "Transcribe");
    for (const char* n : {"qvr-1.ogg", "qvr-2.ogg", "qvr-3.ogg"})
        testkit::write_text(old_root / "Transcribe" / n, std::string("opus ") + n);
    testkit::write_text(old_root / "Transcribe" / "mine.txt", "keep");
    set_folder(old_root.string());
    // No dictation engine yet: the move rewrites history.db through a connection of its own.
    const stdfs::path db_path = tmp / "data" / history::kFileName;
    {
        auto db = history::open_db(db_path);
        ASSERT_TRUE(db);
        for (const char* n : {"qvr-1.ogg", "qvr-3.ogg"})
            ASSERT_TRUE((*db)->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, "
                                   "inserted_via, audio_path) VALUES ('2026-03-01T10:00:00Z', 't', 't', 1, 'p', 'm', "
                                   "'paste', ?1)",
                                   {(old_root / "Transcribe" / n).string()}));
    }

    // The move stops in its setting change until the second change has been answered.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    on_apply = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    EXPECT_EQ(reply("recordings_change", obj({{"folder", std::string(" ").append(new_root.string()).append(" ")}, {"mode", "move"}})), "null");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    on_apply = nullptr;
    for (const char* mode : {"move", "fresh"})
        EXPECT_EQ(reply("recordings_change", obj({{"folder", "/elsewhere"}, {"mode", mode}})),
                  "error: Still moving the recordings; try again when it's done");
    release.set_value();

    auto moves = [this] {
        std::vector<std::string> out;
        for (const auto& e : events.history())
            if (e.name == "recordings-move") out.push_back(e.payload);
        return out;
    };
    ASSERT_TRUE(testkit::wait_for([&] { return !moves().empty() && moves().back().find("true") != std::string::npos; },
                                  10s));
    EXPECT_EQ(moves(), (std::vector<std::string>{
                           R"({"done":0,"total":3,"finished":false,"error":null})",
                           R"({"done":1,"total":3,"finished":false,"error":null})",
                           R"({"done":2,"total":3,"finished":false,"error":null})",
                           R"({"done":3,"total":3,"finished":false,"error":null})",
                           R"({"done":3,"total":3,"finished":true,"error":null})",
                       }));
    for (const char* n : {"qvr-1.ogg", "qvr-2.ogg", "qvr-3.ogg"}) {
        EXPECT_FALSE(stdfs::exists(old_root / "Transcribe" / n));
        EXPECT_EQ(testkit::read_text(new_root / "Transcribe" / n), std::string("opus ") + n);
    }
    EXPECT_TRUE(stdfs::exists(old_root / "Transcribe" / "mine.txt"));
    {
        auto db = history::open_db(db_path);
        ASSERT_TRUE(db);
        auto st = (*db)->prepare("SELECT audio_path FROM dictations ORDER BY id");
        std::vector<std::string> paths;
        while (st && *st->step()) paths.push_back(st->text(0));
        EXPECT_EQ(paths, (std::vector<std::string>{(new_root / "Transcribe" / "qvr-1.ogg").string(),
                                                   (new_root / "Transcribe" / "qvr-3.ogg").string()}));
    }
    EXPECT_EQ(saved()["recordings"]["folder"], new_root.string());
    EXPECT_EQ(applied, 1);
    // Once it has ended, the next change goes through.
    EXPECT_EQ(reply("recordings_change", obj({{"folder", new_root.string()}, {"mode", "move"}})), "null");
    ASSERT_TRUE(testkit::wait_for([&] { return moves().size() == 6; }, 10s));
    EXPECT_EQ(moves().back(), R"({"done":0,"total":0,"finished":true,"error":null})");
}

// The program's stop, as its "background jobs" step runs it, during a move of many recordings:
// the move is called off part way and joined, every recording is whole exactly once (in the old
// folder), the events hub hears nothing from the stop on, and the setting stays.
TEST_F(DesktopCommands, ProgramStopCallsOffAMoveAndJoinsIt) {
    const stdfs::path old_root = tmp / "old", new_root = tmp / "new";
    stdfs::create_directories(old_root / "Transcribe");
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        names.push_back("qvr-" + std::to_string(i) + ".ogg");
        testkit::write_text(old_root / "Transcribe" / names.back(), "opus " + std::to_string(i));
    }
    set_folder(old_root.string());
    std::atomic<bool> stopping{false};
    std::atomic<int> after_stop{0};
    auto sub = events.subscribe([&](const shell::Event& e) {
        if (e.name != "recordings-move") return;
        if (stopping) ++after_stop;
        // Quit while the move is a quarter of the way through (on the move's own thread, so
        // that the stop comes exactly there).
        if (e.payload.find("\"done\":100,") != std::string::npos) {
            stopping = true;
            background_jobs().request_stop();
        }
    });
    EXPECT_EQ(reply("recordings_change", obj({{"folder", new_root.string()}, {"mode", "move"}})), "null");
    ASSERT_TRUE(testkit::wait_for([&] { return stopping.load(); }, 10s));
    EXPECT_TRUE(background_jobs().join_for(5000ms).empty());
    events.unsubscribe(sub);
    EXPECT_EQ(after_stop, 0);
    for (const std::string& n : names) {
        const int copies = int(stdfs::exists(old_root / "Transcribe" / n)) + int(stdfs::exists(new_root / "Transcribe" / n));
        EXPECT_EQ(copies, 1) << n;
        EXPECT_TRUE(stdfs::exists(old_root / "Transcribe" / n)) << n;
    }
    EXPECT_EQ(saved()["recordings"]["folder"], old_root.string());
    EXPECT_EQ(applied, 0);
    // The way is free again, but an owner that is stopping starts no new move.
    EXPECT_EQ(reply("recordings_change", obj({{"folder", new_root.string()}, {"mode", "move"}})),
              "error: Couldn't start moving the recordings; nothing was changed");
}

TEST_F(DesktopCommands, RecordingsStatsCountsTheDictationRecordings) {
    const stdfs::path root = tmp / "audio";
    set_folder(root.string());
    const std::string folder = (root / "Transcribe").string();
    EXPECT_EQ(reply("recordings_stats"),
              R"({"folder":")" + folder + R"(","count":0,"bytes":0,"exists":false})");
    stdfs::create_directories(root / "Transcribe" / "qvr-x.ogg");
    testkit::write_text(root / "Transcribe" / "qvr-a.ogg", "12345");
    testkit::write_text(root / "Transcribe" / "qvr-b.OGG", "123");
    testkit::write_text(root / "Transcribe" / "QVR-c.ogg", "1");
    testkit::write_text(root / "Transcribe" / "qvr-d.ogg.part", "1");
    testkit::write_text(root / "Transcribe" / "other.ogg", "1");
    testkit::write_text(root / "Notes" / "qvr-note.ogg", "1");
    stdfs::create_symlink(root / "Transcribe" / "qvr-a.ogg", root / "Transcribe" / "qvr-link.ogg");
    EXPECT_EQ(reply("recordings_stats"), R"({"folder":")" + folder + R"(","count":2,"bytes":8,"exists":true})");
}

TEST_F(DesktopCommands, RecordingsPickFolderStartsInTheParentAndChangesNothing) {
    set_folder(" /x/A ");
    dialogs->answers = {std::nullopt, std::string("https://elsewhere.test/a"), std::string("/picked/there")};
    EXPECT_EQ(reply("recordings_pick_folder"), "null");
    EXPECT_EQ(reply("recordings_pick_folder"), "null");
    EXPECT_EQ(reply("recordings_pick_folder"), R"("/picked/there")");
    set_folder("/");
    EXPECT_EQ(reply("recordings_pick_folder"), "null");
    ASSERT_EQ(dialogs->requests.size(), 4u);
    const auto& r = dialogs->requests[0];
    EXPECT_EQ(r.kind, DialogRequest::Kind::PickFolder);
    EXPECT_EQ(r.title, "Choose the Audio folder");
    EXPECT_EQ(r.start_folder, "/x");
    EXPECT_TRUE(r.filters.empty());
    EXPECT_EQ(dialogs->requests[3].start_folder, "/");
    EXPECT_EQ(app->settings().recordings.folder, "/");
    EXPECT_EQ(applied, 0);
}

TEST_F(DesktopCommands, DictionaryExportAndImport) {
    set_dictionary();
    EXPECT_EQ(reply("dictionary_export"), Json(dictionary_text(app->settings().dictionary)).dump());
    log::Capture logs;
    Answer a = call("dictionary_import", obj({{"text", "# mine\r\nMondrel\r\nKWEVRA => Quevra Voice\r\n"}}));
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    Json j = json::parse(a.json_text).value();
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[1], 2);
    EXPECT_EQ(j[0]["dictionary"], saved()["dictionary"]);
    EXPECT_EQ(saved()["dictionary"]["vocabulary"], Json::array({"Quevra", "Fenwarp", "Mondrel"}));
    EXPECT_EQ(saved()["dictionary"]["replacements"][0], obj({{"heard", "kwevra"}, {"write", "Quevra Voice"}}));
    EXPECT_TRUE(logs.contains("dictionary import: 2 entries added or changed"));
    EXPECT_EQ(reply("dictionary_import", obj({{"text", 5}})),
              "error: invalid args `text` for command `dictionary_import`: invalid type: integer `5`, expected a string");
    // An empty text counts nothing and still saves.
    stdfs::remove(tmp / "data" / "settings.json");
    Answer empty = call("dictionary_import", obj({{"text", ""}}));
    EXPECT_EQ(json::parse(empty.json_text).value()[1], 0);
    EXPECT_TRUE(stdfs::exists(tmp / "data" / "settings.json"));
}

TEST_F(DesktopCommands, DictionaryExportFile) {
    set_dictionary();
    testkit::write_text(tmp / "a file", "x");  // a target under a file can't be written, not even by root
    const stdfs::path target = tmp / "out dir" / "my words.txt";
    stdfs::create_directories(target.parent_path());
    dialogs->answers = {std::nullopt, target.string(), std::string("sftp://host/x.txt"),
                        (tmp / "a file" / "x.txt").string()};
    EXPECT_EQ(reply("dictionary_export_file"), "false");
    EXPECT_EQ(reply("dictionary_export_file"), "true");
    EXPECT_EQ(testkit::read_text(target), dictionary_text(app->settings().dictionary));
    EXPECT_EQ(reply("dictionary_export_file"), "error: Not a local file");
    const std::string unwritable = reply("dictionary_export_file");
    EXPECT_EQ(unwritable.rfind("error: Couldn't write the file: ", 0), 0u) << unwritable;
    EXPECT_NE(unwritable.find("(os error 20)"), std::string::npos) << unwritable;
    ASSERT_EQ(dialogs->requests.size(), 4u);
    const auto& r = dialogs->requests[0];
    EXPECT_EQ(r.kind, DialogRequest::Kind::Save);
    EXPECT_EQ(r.title, "Export dictionary");
    EXPECT_EQ(r.proposed_name, "quevravoice-dictionary.txt");
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].name, "Text");
    EXPECT_EQ(r.filters[0].extensions, std::vector<std::string>{"txt"});
}

TEST_F(DesktopCommands, DictionaryImportFile) {
    set_dictionary();
    const Json before = saved();
    testkit::write_text(tmp / "latin1.txt", "caf\xe9\n");
    testkit::write_text(tmp / "good.txt", "Mondrel\r\nfoo \u2192 bar\r\n");
    dialogs->answers = {std::nullopt, std::string("https://host/x.txt"), (tmp / "missing.txt").string(),
                        (tmp / "latin1.txt").string(), (tmp / "good.txt").string()};
    EXPECT_EQ(reply("dictionary_import_file"), "null");
    EXPECT_EQ(reply("dictionary_import_file"), "error: Not a local file");
    const std::string missing = reply("dictionary_import_file");
    EXPECT_EQ(missing.rfind("error: Couldn't read the file: ", 0), 0u) << missing;
    EXPECT_NE(missing.find("(os error 2)"), std::string::npos) << missing;
    EXPECT_EQ(reply("dictionary_import_file"),
              "error: Couldn't read the file: stream did not contain valid UTF-8");
    EXPECT_EQ(saved(), before);
    log::Capture logs;
    Answer a = call("dictionary_import_file");
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    Json j = json::parse(a.json_text).value();
    EXPECT_EQ(j[1], 2);
    EXPECT_EQ(saved()["dictionary"]["replacements"][1], obj({{"heard", "foo"}, {"write", "bar"}}));
    EXPECT_TRUE(logs.contains("dictionary import from file: 2 entries added or changed"));
    ASSERT_EQ(dialogs->requests.size(), 5u);
    EXPECT_EQ(dialogs->requests[0].kind, DialogRequest::Kind::Open);
    EXPECT_EQ(dialogs->requests[0].title, "Import dictionary");
    EXPECT_EQ(dialogs->requests[0].filters.at(0).name, "Text");
}

TEST_F(DesktopCommands, DictionaryImportFileRefusesWhatIsNoDictionaryBeforeReadingIt) {
    set_dictionary();
    const Json before = saved();
    // A comment line of exactly 16 MiB is read (and adds nothing); one byte more is refused.
    const size_t limit = size_t{16} << 20;
    testkit::write_text(tmp / "at limit.txt", "#" + std::string(limit - 2, 'x') + "\n");
    testkit::write_text(tmp / "over limit.txt", "#" + std::string(limit - 1, 'x') + "\n");
    // A sparse file of 200 MB: refused from its size alone, without reading it.
    { std::ofstream(tmp / "huge.txt"); }
    stdfs::resize_file(tmp / "huge.txt", 200'000'000);
    ASSERT_EQ(::mkfifo((tmp / "pipe.txt").c_str(), 0600), 0);
    struct Case {
        stdfs::path file;
        std::string answer;
    };
    const std::string too_large = "error: The dictionary file is larger than 16 MiB; nothing was imported";
    const std::vector<Case> cases = {
        {tmp / "over limit.txt", too_large},
        {tmp / "huge.txt", too_large},
        {tmp / "pipe.txt", "error: Couldn't read the file: not a regular file"},
        {tmp.path(), "error: Couldn't read the file: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dialogs->answers = {c.file.string()};
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(reply("dictionary_import_file"), c.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        EXPECT_EQ(saved(), before);
    }
    dialogs->answers = {(tmp / "at limit.txt").string()};
    Answer a = call("dictionary_import_file");
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    EXPECT_EQ(json::parse(a.json_text).value()[1], 0);
    EXPECT_EQ(saved()["dictionary"], before["dictionary"]);
}

TEST_F(DesktopCommands, DictionaryImportKeepsChangesMadeWhileItMerges) {
    // Imports merge outside the settings lock; terms added meanwhile through the settings must
    // all survive, as must every imported line.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Imported" + std::to_string(i) + "\n";
    std::atomic<bool> importing{true};
    std::thread side([&] {
        for (int i = 0; importing; ++i)
            app->update_settings([&](settings::Settings& s) { s.dictionary.vocabulary.push_back("Side" + std::to_string(i)); });
    });
    for (int round = 0; round < 5; ++round) {
        Answer a = call("dictionary_import", obj({{"text", text}}));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        if (round == 0) {
            EXPECT_EQ(json::parse(a.json_text).value()[1], 20000);
        }
    }
    importing = false;
    side.join();
    const auto vocabulary = app->settings().dictionary.vocabulary;
    std::set<std::string> have(vocabulary.begin(), vocabulary.end());
    EXPECT_EQ(have.size(), vocabulary.size()) << "a term stands twice";
    int sides = 0, imported = 0;
    for (const auto& t : vocabulary) (t.rfind("Side", 0) == 0 ? sides : imported)++;
    EXPECT_EQ(imported, 20000);
    for (int i = 0; i < sides; ++i) EXPECT_TRUE(have.count("Side" + std::to_string(i))) << "lost Side" << i;
    EXPECT_GT(sides, 0);
    EXPECT_EQ(saved()["dictionary"]["vocabulary"].size(), vocabulary.size());
}

TEST_F(DesktopCommands, OpenUrlOpensOnlyAllowedLinks) {
    const std::string base = lib::website_base();
    ASSERT_EQ(base.rfind("https://", 0), 0u);
    ASSERT_EQ(base.back(), '/');
    const std::string key = provider_key_pages().at(0);
    for (const std::string& url : std::vector<std::string>{base, base + "docs/A/", base + "docs/a_b/", base + "docs/a/b/", base + "docs/a/#",
                                   base + "docs/a/#x.y", base + "changelog/x", "http" + base.substr(5) + "docs/",
                                   key + "?x", "HTTPS" + key.substr(5),
                                                           "file:///etc/passwd"}) {
        EXPECT_EQ(reply("open_url", obj({{"url", url}})), "error: Not an allowed link") << url;
    }
    EXPECT_FALSE(stdfs::exists(desktop.out()));
    std::vector<std::string> allowed = {base + "docs/", base + "changelog/", base + "docs/a-1/", base + "docs/a-1/#top-2"};
    for (const auto& k : provider_key_pages()) allowed.push_back(k);
    for (const auto& url : allowed) {
        SCOPED_TRACE(url);
        stdfs::remove(desktop.out());
        EXPECT_EQ(reply("open_url", obj({{"url", url}})), "null");
        EXPECT_EQ(desktop.args(), std::vector<std::string>{url});
    }
    EXPECT_EQ(reply("open_url"), "error: invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST_F(DesktopCommands, OpenLogsFolderMakesItOnAFreshDataFolder) {
    ASSERT_FALSE(stdfs::exists(tmp / "data" / "logs"));
    EXPECT_EQ(reply("open_logs_folder"), "null");
    EXPECT_TRUE(stdfs::is_directory(tmp / "data" / "logs"));
    EXPECT_EQ(desktop.args(), std::vector<std::string>{(tmp / "data" / "logs").string()});
}

TEST_F(DesktopCommands, HideMainWithAndWithoutWindows) {
    EXPECT_EQ(reply("hide_main"), "null");
    EXPECT_EQ(reply("hide_main"), "null");
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{"main:hide", "main:hide"}));
    env.windows = nullptr;
    EXPECT_EQ(reply("hide_main"), "null");
}
