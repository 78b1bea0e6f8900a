// The settings archive through the dispatcher: export and import over a real application state,
// a scripted dialog, archives read back by unzip, archives made by zip and archives crafted with
// libzip (bad names, oversized entries, a settings.json inflating to 1 GiB).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <cstdio>
#include <deque>
#include <future>

#include "commands/dispatcher.hpp"
#include "commands_home/archive.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

class ScriptedDialogs : public platform::FileDialogs {
public:
    std::optional<std::string> ask(const platform::DialogRequest& r) override {
        asked.push_back(r);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<platform::DialogRequest> asked;
};

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Zeros produced on demand, so a huge entry never sits in memory.
struct Zeros {
    uint64_t size;
    uint64_t done = 0;
};
zip_int64_t zeros_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* z = static_cast<Zeros*>(ud);
    switch (cmd) {
        case ZIP_SOURCE_OPEN: z->done = 0; return 0;
        case ZIP_SOURCE_READ: {
            zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->done);
            std::memset(data, 0, n);
            z->done += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = z->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
        case ZIP_SOURCE_FREE: delete z; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

struct Entry {
    std::string name;
    std::string bytes;
    uint64_t zeros = 0;  // when set: that many zero bytes instead of `bytes`
};

// Writes a deflated archive with these entries, in order.
void craft(const stdfs::path& file, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
        zip_source_t* src = e.zeros ? zip_source_function(za, zeros_cb, new Zeros{e.zeros})
                                    : zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
        ASSERT_NE(src, nullptr);
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << zip_strerror(za);
        zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

struct Fixture {
    testkit::TempDir tmp;
    stdfs::path data = tmp / "data";
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    Env env;
    std::unique_ptr<Dispatcher> d;
    int applied = 0;

    Fixture() {
        stdfs::create_directories(data);
        app = state::AppState::create(data);
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = data.string();
        env.apply_settings = [this](const settings::Settings&, const settings::Settings&) { ++applied; };
        d = std::make_unique<Dispatcher>(env);
        register_archive_commands(*d, dialogs);
    }
    Answer call(std::string_view name) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, json::Json::object(), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(120s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    Answer export_to(const stdfs::path& p) {
        dialogs->answers.push_back(p.string());
        return call("account_export");
    }
    Answer import_from(const stdfs::path& p) {
        dialogs->answers.push_back(p.string());
        return call("account_import");
    }
    std::string settings_file() { return testkit::read_text(data / "settings.json"); }
};

std::string settings_json(const std::function<void(settings::Settings&)>& change) {
    settings::Settings s;
    change(s);
    return s.to_json(2);
}

}  // namespace

// A template's logo folder keeps ASCII letters, digits and "-" of its id and writes one "_" for
// every other character, a multi-byte one included; the empty id has the folder "_".
TEST(AccountExport, TemplateLogoFoldersFollowTheBrandFolderRule) {
    Fixture f;
    const struct {
        std::string id, folder;
    } cases[] = {{"Board Room/2", "Board_Room_2"}, {"\u00e9-x", "_-x"}, {"", "_"}};
    f.app->update_settings([&](settings::Settings& s) {
        for (const auto& c : cases) {
            settings::Template t;
            t.id = c.id;
            t.name = "Brand " + c.folder;
            s.notes.templates.push_back(t);
        }
    });
    for (const auto& c : cases) {
        stdfs::create_directories(f.data / "templates" / c.folder);
        testkit::write_text(f.data / "templates" / c.folder / "logo.png", "LOGO " + c.folder);
    }
    const stdfs::path out = f.tmp / "out.zip";
    Answer ok = f.export_to(out);
    ASSERT_EQ(ok.json_text, "true") << ok.error_text();
    const std::string names = run("unzip -Z1 '" + out.string() + "'");
    for (const auto& c : cases) {
        const std::string entry = "templates/" + c.folder + "/logo.png";
        EXPECT_NE(names.find(entry + "\n"), std::string::npos) << names;
        EXPECT_EQ(run("unzip -p '" + out.string() + "' '" + entry + "'"), "LOGO " + c.folder);
    }
}

TEST(AccountExport, CancelUnwritableAndTheArchiveItWrites) {
    Fixture f;
    Answer cancel = f.call("account_export");
    EXPECT_EQ(cancel.json_text, "false");
    ASSERT_EQ(f.dialogs->asked.size(), 1u);
    EXPECT_EQ(f.dialogs->asked[0].title, "Export Quevra Voice settings");
    EXPECT_EQ(f.dialogs->asked[0].proposed_name, "Quevra Voice settings.zip");

    const std::string id = f.app->settings().notes.templates.at(0).id;
    std::string folder = id;
    for (char& ch : folder)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') ch = '_';
    stdfs::create_directories(f.data / "templates" / folder);
    testkit::write_text(f.data / "templates" / folder / "logo.png", "PNGDATA");
    testkit::write_text(f.data / "templates" / folder / "banner.png", "no");
    f.app->update_settings([](settings::Settings& s) {
        s.privacy.install_id = "11111111-2222-4333-8444-555555555555";
        s.privacy.first_ping_pending = true;
        s.privacy.milestones_sent = {"first_dictation"};
        s.dictionary.vocabulary = {"Zorblat"};
    });

    const stdfs::path out = f.tmp / "out.zip";
    Answer ok = f.export_to(out);
    ASSERT_EQ(ok.json_text, "true") << ok.error_text();
    EXPECT_EQ(run("unzip -Z1 '" + out.string() + "'"),
              "settings.json\ndictionary.txt\ntemplates.json\ntags.json\ntemplates/" + folder + "/logo.png\n");
    auto exported = json::parse(run("unzip -p '" + out.string() + "' settings.json")).value();
    EXPECT_EQ(exported["privacy"]["install_id"], "");
    EXPECT_EQ(exported["privacy"]["first_ping_pending"], false);
    EXPECT_EQ(exported["privacy"]["milestones_sent"], json::Json::array());
    EXPECT_NE(run("unzip -p '" + out.string() + "' dictionary.txt").find("Zorblat"), std::string::npos);
    EXPECT_EQ(run("unzip -p '" + out.string() + "' tags.json"), "[]");
    EXPECT_EQ(run("unzip -p '" + out.string() + "' templates/" + folder + "/logo.png"), "PNGDATA");

    const stdfs::path bad = f.tmp / "missing-folder" / "x.zip";
    Answer fail = f.export_to(bad);
    EXPECT_EQ(fail.error_text().rfind("Couldn't save the file: ", 0), 0u) << fail.error_text();
    EXPECT_FALSE(stdfs::exists(bad));
}

TEST(AccountImport, RoundTripAndAnotherComputersArchive) {
    Fixture f;
    EXPECT_EQ(f.call("account_import").json_text, "null");

    const stdfs::path out = f.tmp / "out.zip";
    ASSERT_EQ(f.export_to(out).json_text, "true");
    const std::string before = f.settings_file();
    Answer back = f.import_from(out);
    ASSERT_EQ(back.kind, Answer::Kind::Value) << back.error_text();
    EXPECT_EQ(f.settings_file(), before);
    EXPECT_EQ(f.applied, 1);

    // Another computer's settings, zipped by the zip tool.
    const settings::Settings mine = f.app->settings();
    const stdfs::path dir = f.tmp / "other";
    stdfs::create_directories(dir);
    testkit::write_text(dir / "settings.json", settings_json([](settings::Settings& s) {
                            s.privacy.install_id = "99999999-2222-4333-8444-555555555555";
                            s.notes.folder = "/elsewhere/notes";
                            s.audio.input_device = "Their Mic";
                            s.onboarding.completed = true;
                            s.speech.primary = "openai";
                            s.dictionary.vocabulary = {"Quibblex"};
                        }));
    run("cd '" + dir.string() + "' && zip -q other.zip settings.json");
    Answer other = f.import_from(dir / "other.zip");
    ASSERT_EQ(other.kind, Answer::Kind::Value) << other.error_text();
    settings::Settings now = f.app->settings();
    EXPECT_EQ(now.privacy.install_id, mine.privacy.install_id);
    EXPECT_EQ(now.notes.folder, mine.notes.folder);
    EXPECT_EQ(now.audio.input_device, mine.audio.input_device);
    EXPECT_EQ(now.onboarding.completed, mine.onboarding.completed);
    EXPECT_EQ(now.speech.primary, "openai");
    EXPECT_EQ(now.dictionary.vocabulary, std::vector<std::string>{"Quibblex"});
    EXPECT_EQ(json::parse(other.json_text).value()["speech"]["primary"], "openai");
    EXPECT_EQ(settings::load(f.data).speech.primary, "openai");
}

TEST(AccountImport, OnlyWellNamedLogosWithinTheirSizeAreRestored) {
    Fixture f;
    const stdfs::path file = f.tmp / "crafted.zip";
    craft(file, {{"settings.json", settings_json([](settings::Settings&) {})},
                 {"templates/abc/logo.png", "LOGO"},
                 {"templates/abc/banner.png", "x"},
                 {"templates/../logo.png", "x"},
                 {"templates/.x/logo.png", "x"},
                 {"templates/abc/sub/logo.png", "x"},
                 {"templates/abc/log", "x"},
                 {"templates/big/logo-big.png", "", archive::kLogoCap + 1}});
    Answer a = f.import_from(file);
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    EXPECT_EQ(testkit::read_text(f.data / "templates" / "abc" / "logo.png"), "LOGO");
    std::vector<std::string> found;
    for (const auto& e : stdfs::recursive_directory_iterator(f.data / "templates"))
        if (e.is_regular_file()) found.push_back(stdfs::relative(e.path(), f.data).string());
    EXPECT_EQ(found, std::vector<std::string>{"templates/abc/logo.png"});
    EXPECT_FALSE(stdfs::exists(f.data / "logo.png"));
    EXPECT_FALSE(stdfs::exists(f.tmp / "logo.png"));
}

TEST(AccountImport, LogoRestoringStopsAt64MiB) {
    log::Capture logs;
    Fixture f;
    std::vector<Entry> entries = {{"settings.json", settings_json([](settings::Settings&) {})}};
    for (int i = 0; i < 10; ++i) entries.push_back({"templates/t" + std::to_string(i) + "/logo.png", "", archive::kLogoCap});
    const stdfs::path file = f.tmp / "many.zip";
    craft(file, entries);
    Answer a = f.import_from(file);
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    int written = 0;
    for (int i = 0; i < 10; ++i) written += stdfs::exists(f.data / "templates" / ("t" + std::to_string(i)) / "logo.png");
    EXPECT_EQ(written, 8);
    EXPECT_TRUE(logs.contains("settings import: template logos skipped: "));
    EXPECT_TRUE(logs.contains("settings imported"));
}

TEST(AccountImport, BadArchivesAnswerTheirSentenceAndChangeNothing) {
    Fixture f;
    const std::string before = f.settings_file();
    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    struct Case {
        std::string label;
        std::function<void(const stdfs::path&)> make;
        std::string answer;  // a prefix of the error
    };
    const std::vector<Case> cases = {
        {"text file", [](const stdfs::path& p) { testkit::write_text(p, "hello"); }, archive::kNotAnExport},
        {"empty file", [](const stdfs::path& p) { testkit::write_text(p, ""); }, archive::kNotAnExport},
        {"no settings.json", [](const stdfs::path& p) { craft(p, {{"tags.json", "[]"}}); }, archive::kNotAnExport},
        {"in a folder", [](const stdfs::path& p) { craft(p, {{"x/settings.json", "{}"}}); }, archive::kNotAnExport},
        {"bad json", [](const stdfs::path& p) { craft(p, {{"settings.json", "{\n  \"a\": }"}}); }, "syntax error"},
        {"wrong type",
         [](const stdfs::path& p) { craft(p, {{"settings.json", R"({"schema": 7, "speech": {"primary": 5}})"}}); },
         "Settings in the export are unreadable: "},
        {"not utf-8", [](const stdfs::path& p) { craft(p, {{"settings.json", "{\"a\": \"\xff\"}"}}); },
         "stream did not contain valid UTF-8"},
        {"nul bytes", [](const stdfs::path& p) { craft(p, {{"settings.json", std::string("{\0}", 3)}}); }, "syntax error"},
        {"deep", [&](const stdfs::path& p) { craft(p, {{"settings.json", deep}}); }, ""},
    };
    for (const auto& c : cases) {
        const stdfs::path p = f.tmp / (c.label + ".zip");
        c.make(p);
        Answer a = f.import_from(p);
        ASSERT_EQ(a.kind, Answer::Kind::Error) << c.label << ": " << a.json_text;
        EXPECT_EQ(a.error_text().rfind(c.answer, 0), 0u) << c.label << ": " << a.error_text();
        EXPECT_EQ(f.settings_file(), before) << c.label;
    }
    EXPECT_EQ(f.applied, 0);
    // The parser's line and column come with a syntax error.
    Answer bad = f.import_from(f.tmp / "bad json.zip");
    EXPECT_NE(bad.error_text().find("line 2"), std::string::npos) << bad.error_text();
}

TEST(AccountImport, OlderSchemaIsUpgraded) {
    Fixture f;
    auto tree = json::parse(settings_json([](settings::Settings& s) { s.speech.primary = "deepgram"; })).value();
    tree["schema"] = 1;
    const stdfs::path p = f.tmp / "old.zip";
    craft(p, {{"settings.json", tree.dump()}});
    Answer a = f.import_from(p);
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    EXPECT_EQ(f.app->settings().speech.primary, "deepgram");
    EXPECT_EQ(json::parse(f.settings_file()).value()["schema"], settings::kSchema);
}

// A small entry that inflates to 1 GiB is refused at once, without holding it in memory.
TEST(AccountImport, HugeSettingsJsonIsRefusedByItsInflatedSize) {
    Fixture f;
    const stdfs::path p = f.tmp / "bomb.zip";
    craft(p, {{"settings.json", "", 1ull << 30}});
    EXPECT_LT(stdfs::file_size(p), 8u << 20);
    const std::string before = f.settings_file();
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    const long rss_before = ru.ru_maxrss;
    Answer a = f.import_from(p);
    ::getrusage(RUSAGE_SELF, &ru);
    EXPECT_EQ(a.error_text(), archive::kSettingsTooLarge);
    EXPECT_LT(ru.ru_maxrss - rss_before, 64 * 1024) << "kilobytes";
    EXPECT_EQ(f.settings_file(), before);
    EXPECT_EQ(f.applied, 0);
}
