// A note's images, recording and folder, the summary copy's guards, the Notes folder commands and
// the links to the main window, against a notes engine over a real notes.db and note folders.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

#include "commands_notes/notes_cmds.hpp"
#include "core/json.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/folders.hpp"
#include "notes/store.hpp"
#include "platform/user_dirs.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "state/app_state.hpp"
#include "testkit/desktop.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;
using notes::Image;
using notes::Note;
namespace stdfs = std::filesystem;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\nboard", 13);

// The address the file manager is handed for a path (blanks escaped).
std::string uri(const stdfs::path& p) {
    std::string out = "file://";
    for (char ch : p.string()) out += ch == ' ' ? std::string("%20") : std::string(1, ch);
    return out;
}

Json byte_array(std::string_view bytes) {
    Json a = Json::array();
    for (unsigned char b : bytes) a.push_back(b);
    return a;
}

struct Cmds {
    Engine f;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(f.dir.path() / "data", settings::Settings::defaults());
    Env env;
    Dispatcher d{env};
    bool ready = true;
    std::vector<std::string> pages;  // what the main window was asked to show
    stdfs::path answers = f.dir.path() / "dialogs.json";

    explicit Cmds(bool with_engine = true) {
        env.state_registered = true;
        env.state = app.get();
        env.notes_ready = [this] { return ready; };
        if (with_engine) app->set_notes_engine(f.engine);
        commands_notes::register_notes_commands(d);
        commands_notes::register_page_commands(
            d, {platform::make_scripted_dialogs(answers.string()), [this](const std::string& p) { pages.push_back(p); }});
    }

    Answer call(std::string_view name, Json args) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, std::move(args), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (fut.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return fut.get();
    }
    std::string err(std::string_view name, Json args) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name << " " << a.json_text;
        return a.error_text();
    }
    Json value(std::string_view name, Json args) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << " " << a.error_text();
        auto v = json::parse(a.json_text);
        return v ? *v : Json();
    }
    std::string bytes(std::string_view name, Json args) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Bytes) << name << " " << a.json_text;
        return std::string(a.bytes.begin(), a.bytes.end());
    }

    // A ready note written to its folder, with one image file on disk ("board.png").
    int64_t note_with_image() {
        Note n = Engine::sample();
        n.images = {Image{"board.png", 2000, "", "paste"}};
        int64_t id = f.insert(n);
        EXPECT_TRUE(notes::edit_note(f.e(), id, [](Note&) {}).ok());
        stdfs::create_directories(images(id));
        testkit::write_text(images(id) / "board.png", kPng);
        return id;
    }
    stdfs::path folder(int64_t id) { return f.stored(id).folder; }
    stdfs::path images(int64_t id) { return folder(id) / "images"; }
    void keep_days(uint32_t days, std::string recordings_folder = "") {
        f.e().services.settings = [this, days, recordings_folder] {
            auto st = settings::Settings::defaults();
            st.notes.folder = (f.dir.path() / "Notes").string();
            st.recordings.notes_keep_days = days;
            st.recordings.folder = recordings_folder;
            return st;
        };
    }
};

}  // namespace

TEST(NoteFileCommands, TheTypeCheckComesFirstThenTheGuard) {
    Cmds c;
    c.ready = false;
    auto add = [&](Json bytes, Json offset = 0) {
        return c.err("notes_image_add", Json{{"id", 1}, {"bytes", bytes}, {"offsetMs", offset}, {"source", "paste"}});
    };
    EXPECT_EQ(add(Json::array({255})), "Only PNG and JPEG images");
    EXPECT_EQ(add(Json::array()), "Only PNG and JPEG images");
    EXPECT_EQ(add(Json::array({0x89, 0x50, 0x4E})), "Only PNG and JPEG images");  // too short for PNG
    EXPECT_EQ(add(Json::array({255, 216})), kStillStarting);
    EXPECT_EQ(add(Json::array({0x89, 0x50, 0x4E, 0x47})), kStillStarting);
    EXPECT_EQ(add(Json::array({255, 216}), -1).rfind("invalid args `offsetMs` for command `notes_image_add`", 0), 0u);
    EXPECT_EQ(add(Json::array({255}), 1.5).rfind("invalid args `offsetMs`", 0), 0u);
    EXPECT_EQ(add(Json::array({255, 256})),
              "invalid args `bytes` for command `notes_image_add`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(add(Json::array({255, -1})),
              "invalid args `bytes` for command `notes_image_add`: invalid value: integer `-1`, expected u8");
    EXPECT_EQ(add(Json::array({"x"})),
              "invalid args `bytes` for command `notes_image_add`: invalid type: string \"x\", expected u8");

    const std::pair<const char*, Json> guarded[] = {
        {"notes_image_caption", Json{{"id", 1}, {"file", "a.png"}, {"caption", "c"}}},
        {"notes_image_bytes", Json{{"id", 1}, {"file", "a.png"}}},
        {"notes_image_reveal", Json{{"id", 1}, {"file", "a.png"}}},
        {"notes_audio", Json{{"id", 1}}},
        {"notes_reveal", Json{{"id", 1}}},
        {"notes_open_audio", Json{{"id", 1}}},
        {"notes_copy_summary", Json{{"id", 1}}},
        {"notes_audio_stats", Json::object()},
    };
    for (const auto& [name, args] : guarded) EXPECT_EQ(c.err(name, args), kStillStarting) << name;

    // These work from the settings alone.
    EXPECT_EQ(c.value("notes_open", Json{{"id", 7}}), nullptr);
    EXPECT_EQ(c.value("notes_open_settings", Json::object()), nullptr);
    EXPECT_EQ(c.pages, (std::vector<std::string>{"note:7", "notes-settings"}));
    EXPECT_TRUE(c.value("notes_folder", Json::object())["folder"].is_string());
    EXPECT_EQ(c.err("notes_reveal_file", Json{{"path", "/nonexistent/qvr/x.txt"}}), "The file is gone");
}

TEST(NoteFileCommands, AddAPictureThenCaptionIt) {
    Cmds c;
    int64_t id = c.note_with_image();
    Json name = c.value("notes_image_add", Json{{"id", id}, {"bytes", byte_array(kPng)}, {"offsetMs", 61'000}, {"source", "drop"}});
    ASSERT_TRUE(name.is_string());
    EXPECT_EQ(testkit::read_text(c.images(id) / name.get<std::string>()), kPng);
    const auto listed = c.f.stored(id).images;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], (Image{name.get<std::string>(), 61'000, "", "drop"}));
    EXPECT_EQ(c.err("notes_image_add", Json{{"id", id + 9}, {"bytes", byte_array(kPng)}, {"offsetMs", 0}, {"source", "drop"}}),
              "Note not found");

    Json n = c.value("notes_image_caption", Json{{"id", id}, {"file", "board.png"}, {"caption", " Whiteboard "}});
    EXPECT_EQ(n["images"][0]["caption"], "Whiteboard");
    EXPECT_EQ(c.f.stored(id).images[0].caption, "Whiteboard");
    EXPECT_NE(testkit::read_text(c.folder(id) / "summary.md").find("Whiteboard"), std::string::npos);

    // An unlisted or unsafe name changes nothing in the note, but the folder is written again.
    const std::string before = c.f.row(id);
    for (const char* file : {"BOARD.png", "../x.png", "a/b.png", "", "."}) {
        stdfs::remove(c.folder(id) / "summary.md");
        Json same = c.value("notes_image_caption", Json{{"id", id}, {"file", file}, {"caption", "x"}});
        EXPECT_EQ(same["images"], json::parse(before).value()["images"]) << file;
        EXPECT_TRUE(stdfs::exists(c.folder(id) / "summary.md")) << file;
    }
    EXPECT_EQ(c.f.row(id), before);
    EXPECT_EQ(c.err("notes_image_caption", Json{{"id", id + 9}, {"file", "board.png"}, {"caption", "x"}}), "Note not found");
}

TEST(NoteFileCommands, OnlyListedImagesAreServedOrShown) {
    testkit::Desktop desktop;
    testkit::Bus bus(true);
    Cmds c;
    int64_t id = c.note_with_image();
    Note n = c.f.stored(id);
    n.images.push_back(Image{"deleted.png", 3000, "", "paste"});
    c.f.save(n);
    testkit::write_text(c.images(id) / "loose.png", "not listed");
    testkit::write_text(c.folder(id) / "x.png", "outside");

    EXPECT_EQ(c.bytes("notes_image_bytes", Json{{"id", id}, {"file", "board.png"}}), kPng);
    EXPECT_EQ(c.err("notes_image_bytes", Json{{"id", id}, {"file", "deleted.png"}}), "The image is gone");
    for (const char* file : {"loose.png", "Board.png", "../x.png", "a/b.png", "", "."}) {
        EXPECT_EQ(c.err("notes_image_bytes", Json{{"id", id}, {"file", file}}), "Image not found") << file;
        EXPECT_EQ(c.err("notes_image_reveal", Json{{"id", id}, {"file", file}}), "Image not found") << file;
    }
    EXPECT_EQ(c.err("notes_image_bytes", Json{{"id", id + 9}, {"file", "board.png"}}), "Note not found");

    EXPECT_EQ(c.value("notes_image_reveal", Json{{"id", id}, {"file", "board.png"}}), nullptr);
    std::lock_guard lk(bus.m);
    EXPECT_EQ(bus.uris, std::vector<std::string>{uri(c.images(id) / "board.png")});
}

TEST(NoteFileCommands, RevealTheTranscriptTheSummaryOrTheFolder) {
    testkit::Desktop desktop;
    testkit::Bus bus(true);
    Cmds c;
    int64_t id = c.note_with_image();
    const stdfs::path folder = c.folder(id);
    EXPECT_EQ(c.value("notes_reveal", Json{{"id", id}}), nullptr);
    stdfs::remove(folder / "transcript.md");
    EXPECT_EQ(c.value("notes_reveal", Json{{"id", id}}), nullptr);
    {
        std::lock_guard lk(bus.m);
        EXPECT_EQ(bus.uris, (std::vector<std::string>{uri(folder / "transcript.md"), uri(folder / "summary.md")}));
    }
    stdfs::remove(folder / "summary.md");
    stdfs::create_directory(folder / "summary.md");  // a folder by that name is no file
    EXPECT_EQ(c.value("notes_reveal", Json{{"id", id}}), nullptr);
    EXPECT_EQ(desktop.args(), std::vector<std::string>{folder.string()});
    EXPECT_EQ(c.err("notes_reveal", Json{{"id", id + 9}}), "Note not found");
}

// The call arrives on the window's thread: a meeting's recording (or a picture) is read elsewhere,
// and the answer comes from there, so the windows keep drawing while it is read.
TEST(NoteFileCommands, RecordingsAndPicturesAreReadOffTheCallingThread) {
    Cmds c;
    const int64_t with_image = c.note_with_image();
    Note n = Engine::sample();
    n.audio_path = (c.f.dir.path() / "qvr-note-1.ogg").string();
    const int64_t with_audio = c.f.insert(n);
    testkit::write_text(*n.audio_path, "OggS recorded");
    const std::tuple<const char*, Json, std::string> cases[] = {
        {"notes_audio", Json{{"id", with_audio}}, "OggS recorded"},
        {"notes_image_bytes", Json{{"id", with_image}, {"file", "board.png"}}, kPng},
    };
    for (const auto& [name, args, bytes] : cases) {
        auto answered = std::make_shared<std::promise<std::pair<std::thread::id, Answer>>>();
        auto fut = answered->get_future();
        ASSERT_TRUE(c.d.invoke(name, args, "main", [answered](Answer a) {
            answered->set_value({std::this_thread::get_id(), std::move(a)});
        }));
        ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << name;
        auto [thread, a] = fut.get();
        EXPECT_NE(thread, std::this_thread::get_id()) << name;
        ASSERT_EQ(a.kind, Answer::Kind::Bytes) << name << " " << a.json_text;
        EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), bytes) << name;
    }
}

TEST(NoteFileCommands, TheRecordingItsBytesAndWhyItIsGone) {
    testkit::Desktop desktop;
    Cmds c;
    Note n = Engine::sample();
    n.audio_path = (c.f.dir.path() / "qvr-note-1.ogg").string();
    int64_t id = c.f.insert(n);
    int64_t silent = c.f.insert(Engine::sample());
    testkit::write_text(*n.audio_path, "OggS recorded");

    EXPECT_EQ(c.bytes("notes_audio", Json{{"id", id}}), "OggS recorded");
    EXPECT_EQ(c.err("notes_audio", Json{{"id", silent}}), "No audio");
    EXPECT_EQ(c.err("notes_audio", Json{{"id", id + 9}}), "Note not found");
    EXPECT_EQ(c.err("notes_open_audio", Json{{"id", silent}}), "This note has no recording.");

    EXPECT_EQ(c.value("notes_open_audio", Json{{"id", id}}), nullptr);
    EXPECT_EQ(desktop.args(), std::vector<std::string>{*n.audio_path});

    stdfs::remove(*n.audio_path);
    EXPECT_EQ(c.err("notes_audio", Json{{"id", id}}), "Audio removed");
    const std::pair<uint32_t, const char*> sentences[] = {
        {0, "This recording's audio file is missing."},
        {1, "This recording's audio was removed after 1 day."},
        {30, "This recording's audio was removed after 30 days."},
    };
    for (const auto& [days, first] : sentences) {
        c.keep_days(days);
        EXPECT_EQ(c.err("notes_open_audio", Json{{"id", id}}),
                  std::string(first) + " The transcript and summary are still here.");
    }
}

TEST(NoteFileCommands, RevealAFileThePageHolds) {
    testkit::Desktop desktop;
    testkit::Bus bus(true);
    Cmds c(false);
    c.ready = false;  // no guard
    testkit::write_text(c.f.dir / "a.txt", "x");
    stdfs::create_directory(c.f.dir / "sub");
    EXPECT_EQ(c.err("notes_reveal_file", Json{{"path", (c.f.dir / "sub").string()}}), "The file is gone");
    EXPECT_EQ(c.err("notes_reveal_file", Json{{"path", (c.f.dir / "none.txt").string()}}), "The file is gone");
    const stdfs::path old = stdfs::current_path();
    stdfs::current_path(c.f.dir.path());
    Answer a = c.call("notes_reveal_file", Json{{"path", "./sub/../a.txt"}});
    stdfs::current_path(old);
    EXPECT_EQ(a.json_text, "null") << a.error_text();
    std::lock_guard lk(bus.m);
    EXPECT_EQ(bus.uris, std::vector<std::string>{"file://" + (c.f.dir / "a.txt").string()});
}

TEST(NoteFileCommands, NotesFolderPickAndOpen) {
    testkit::Desktop desktop;
    Cmds c(false);
    c.ready = false;
    const std::string fallback = platform::display_path(notes::notes_folder(""));
    const std::pair<std::string, std::string> settings[] = {
        {"", fallback}, {"   ", fallback}, {" /x/N ", "/x/N"}};
    for (const auto& [setting, shown] : settings) {
        c.app->update_settings([&](settings::Settings& s) { s.notes.folder = setting; });
        EXPECT_EQ(c.call("notes_folder", Json::object()).json_text,
                  json::write(json::OJson{{"folder", shown}, {"default", fallback}})) << setting;
    }

    const stdfs::path notes = c.f.dir / "Mine" / "Notes";
    c.app->update_settings([&](settings::Settings& s) { s.notes.folder = notes.string(); });
    testkit::write_text(c.answers, R"(["/home/pat/Elsewhere", null, "smb://server/share"])");
    EXPECT_EQ(c.value("notes_pick_folder", Json::object()), "/home/pat/Elsewhere");
    EXPECT_EQ(c.value("notes_pick_folder", Json::object()), nullptr);
    EXPECT_EQ(c.value("notes_pick_folder", Json::object()), nullptr);
    const std::string log = testkit::read_text(c.answers.string() + ".log");
    auto asked = json::parse(log.substr(0, log.find('\n')));
    ASSERT_TRUE(asked.ok());
    EXPECT_EQ((*asked)["kind"], "folder");
    EXPECT_EQ((*asked)["title"], "Choose the Notes folder");
    EXPECT_EQ((*asked)["start_folder"], (c.f.dir / "Mine").string());
    EXPECT_EQ(c.app->settings().notes.folder, notes.string());  // the pick changes nothing

    EXPECT_FALSE(stdfs::exists(notes));
    EXPECT_EQ(c.value("notes_open_folder", Json::object()), nullptr);
    EXPECT_TRUE(stdfs::is_directory(notes));
    EXPECT_EQ(desktop.args(), std::vector<std::string>{notes.string()});
}

TEST(NoteFileCommands, MeetingAudioCountsOnlyTheProgramsFiles) {
    Cmds c;
    const stdfs::path root = c.f.dir / "Audio";
    c.keep_days(30, root.string());
    const stdfs::path folder = root / "Notes";
    const notes::FolderStats none{platform::display_path(folder), 0, 0, false};
    EXPECT_EQ(c.call("notes_audio_stats", Json::object()).json_text, none.to_json());

    stdfs::create_directories(folder / "qvr-x.ogg");
    testkit::write_text(folder / "qvr-note-7.OGG", "12345");
    testkit::write_text(folder / "QVR-note-8.ogg", "123");
    testkit::write_text(folder / "qvr-note-9.ogg.part", "123");
    stdfs::create_symlink(folder / "qvr-note-7.OGG", folder / "qvr-link.ogg");
    Json stats = c.value("notes_audio_stats", Json::object());
    EXPECT_EQ(stats["count"], 1);
    EXPECT_EQ(stats["bytes"], 5);
    EXPECT_EQ(stats["exists"], true);
}

TEST(NoteFileCommands, SummaryCopyNeedsTheNoteAndTheDictationCore) {
    Cmds c;
    int64_t id = c.f.insert(Engine::sample());
    EXPECT_EQ(c.err("notes_copy_summary", Json{{"id", id + 9}}), "Note not found");
    EXPECT_EQ(c.err("notes_copy_summary", Json{{"id", id}}), kStillStarting);  // no dictation core
}

TEST(NoteFileCommands, TheMainWindowOpensAtANoteOrANotesPage) {
    Cmds c(false);
    c.ready = false;
    const std::pair<Json, const char*> sections[] = {
        {Json{{"section", "notes-"}}, "notes-"},
        {Json{{"section", "notes-webhooks"}}, "notes-webhooks"},
        {Json{{"section", "general"}}, "notes-settings"},
        {Json{{"section", nullptr}}, "notes-settings"},
        {Json::object(), "notes-settings"},
    };
    for (const auto& [args, page] : sections) {
        c.pages.clear();
        EXPECT_EQ(c.value("notes_open_settings", args), nullptr);
        EXPECT_EQ(c.pages, std::vector<std::string>{page}) << args.dump();
    }
    c.pages.clear();
    EXPECT_EQ(c.value("notes_open", Json{{"id", 42}}), nullptr);  // not checked: no such note
    EXPECT_EQ(c.pages, std::vector<std::string>{"note:42"});
}
