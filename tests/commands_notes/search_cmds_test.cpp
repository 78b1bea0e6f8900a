// The graphics-card switch, removing added folders, the copy preview and the Claude Desktop
// connection, through the dispatcher over a real application state, search.db and notes.db.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "commands_notes/connector.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/log.hpp"
#include "notes/edit_fixture.hpp"
#include "search/db.hpp"
#include "search/index_thread.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

struct Cmds {
    Installed<search::Index> index;
    notes::testing::Engine notes;
    testkit::TempDir data;
    testkit::TempDir config;
    testkit::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    testkit::ScopedEnv data_env{"MONDREL_DATA_DIR", std::nullopt};
    std::shared_ptr<state::AppState> app = state::AppState::create(data.path());
    Env env;
    Dispatcher d{env};
    std::vector<std::pair<settings::Settings, settings::Settings>> applied;

    explicit Cmds(bool with_notes = true) {
        search::poke_signal().wait(0ms);
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = data.path().string();
        env.apply_settings = [this](const settings::Settings& a, const settings::Settings& b) { applied.emplace_back(a, b); };
        if (with_notes) app->set_notes_engine(notes.engine);
        commands_notes::register_search_commands(d);
    }

    Answer call(std::string_view name, Json args = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, std::move(args), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        // Answers may come from another thread: a 20 MB configuration written twice with flushes
        // takes its time on a busy machine.
        if (fut.wait_for(120s) != std::future_status::ready) return Answer::error("no answer");
        return fut.get();
    }
    std::string err(std::string_view name, Json args = Json::object()) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name << " " << a.json_text;
        return a.error_text();
    }
    Json value(std::string_view name, Json args = Json::object()) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << " " << a.error_text();
        auto v = json::parse(a.json_text);
        return v ? *v : Json();
    }
    std::string reply(std::string_view name, Json args) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << " " << a.error_text();
        return a.json_text;
    }
    std::string settings_text() { return testkit::read_text(data / "settings.json"); }
    Json settings_file() { return json::parse(settings_text()).value(); }

    stdfs::path claude_dir() { return config / "Claude"; }
    stdfs::path claude_file() { return claude_dir() / "claude_desktop_config.json"; }
    void put_config(const std::string& bytes) {
        stdfs::create_directories(claude_dir());
        testkit::write_text(claude_file(), bytes);
    }
    stdfs::path backup() { return claude_dir() / "claude_desktop_config.json.qvr-backup"; }

    void use_search() { search::set_data_dir(data.path()); }
    void sql(const std::string& text) {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
        ASSERT_TRUE(lease->db().exec(text).ok()) << text;
    }
    int64_t count(const std::string& query) {
        auto lease = search::lease_db();
        auto st = lease->db().prepare(query);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(st->step().value());
        return st->i64(0);
    }
    void ext_note(int64_t id, const std::string& root, const std::string& key, const char* audio = nullptr) {
        sql("INSERT INTO ext_notes (id, root, key, dir, title, created_at, badge, people, tags, files, audio, actions,"
            " stamp) VALUES (" +
            std::to_string(id) + ", '" + root + "', '" + key + "', '" + root + "/" + key + "', 'T', '2026-01-01', 'b',"
            " '[]', '[]', '[]', " + (audio ? "'" + std::string(audio) + "'" : "NULL") + ", '[]', 's');"
            "INSERT INTO passages (text, kind, ref_id) VALUES ('words', 'ext', " + std::to_string(id) + ");");
    }
    void imported(const std::string& from) {
        notes::Note n = notes::testing::Engine::sample();
        n.title = "Copied " + std::to_string(++imports);
        n.imported = notes::Imported{from, "2026-01-01T00:00:00+00:00", "other", false};
        notes.insert(n);
    }
    int imports = 0;
};

std::string exe() { return commands_search::connector_entry()["command"].get<std::string>(); }

// The file an apply writes when there was none, without `env`.
std::string fresh_config() {
    return "{\n  \"mcpServers\": {\n    \"quevra-voice\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
           "      \"command\": " + json::write(Json(exe())) + "\n    }\n  }\n}";
}

}  // namespace

TEST(ConnectorCommands, NoFileYetCreatesItWithoutBackupAndTurnsTheConnectorOn) {
    Cmds c;
    ASSERT_FALSE(exe().empty());
    EXPECT_EQ(c.reply("connectors_claude_preview", Json::object()), R"({"exists":false,"replaces":false})");
    EXPECT_FALSE(stdfs::exists(c.claude_dir()));
    log::Capture logs;
    Json answer = c.value("connectors_claude_apply");
    EXPECT_EQ(testkit::read_text(c.claude_file()), fresh_config());
    EXPECT_FALSE(stdfs::exists(c.backup()));
    EXPECT_TRUE(logs.contains("connected to Claude Desktop"));
    EXPECT_TRUE(logs.contains("connector for AI apps turned on"));
    EXPECT_EQ(answer["connectors"]["mcp"], true);
    EXPECT_EQ(c.settings_file()["connectors"]["mcp"], true);
    ASSERT_EQ(c.applied.size(), 1u);
    EXPECT_FALSE(c.applied[0].first.connectors.mcp);
    EXPECT_TRUE(c.applied[0].second.connectors.mcp);
    EXPECT_EQ(c.reply("connectors_claude_preview", Json::object()), R"({"exists":true,"replaces":true})");

    // Again: the backup holds the first result byte for byte, and there is still one entry.
    const std::string first = testkit::read_text(c.claude_file());
    c.value("connectors_claude_apply");
    EXPECT_EQ(testkit::read_text(c.backup()), first);
    const std::string second = testkit::read_text(c.claude_file());
    EXPECT_EQ(second, first);
    EXPECT_EQ(second.find("quevra-voice"), second.rfind("quevra-voice"));
}

TEST(ConnectorCommands, TheEntryCarriesTheDataFolderWhenItIsSetEvenEmpty) {
    Cmds c;
    EXPECT_FALSE(commands_search::connector_entry().contains("env"));
    for (const char* value : {"", "/srv/data"}) {
        testkit::ScopedEnv set("MONDREL_DATA_DIR", value);
        c.value("connectors_claude_apply");
        Json written = json::parse(testkit::read_text(c.claude_file())).value();
        EXPECT_EQ(written["mcpServers"]["quevra-voice"],
                  (Json{{"args", {"--mcp"}}, {"command", exe()}, {"env", {{"MONDREL_DATA_DIR", value}}}}));
    }
}

TEST(ConnectorCommands, ExistingFilesAreMergedKeptSortedAndBackedUp) {
    const Json entry = {{"args", {"--mcp"}}, {"command", exe()}};
    struct Case {
        const char* text;
        const char* preview;
        Json want;
    } cases[] = {
        {R"({"mcpServers":{"zeta":{"command":"z"},"alpha":{"command":"a","args":[]}},"theme":"dark","b":{}})",
         R"({"exists":true,"replaces":false})",
         Json{{"b", Json::object()},
              {"mcpServers", {{"alpha", {{"args", Json::array()}, {"command", "a"}}}, {"quevra-voice", entry}, {"zeta", {{"command", "z"}}}}},
              {"theme", "dark"}}},
        {R"({"mcpServers":["x"],"theme":1})", R"({"exists":true,"replaces":false})",
         Json{{"mcpServers", {{"quevra-voice", entry}}}, {"theme", 1}}},
        {" \n\t ", R"({"exists":true,"replaces":false})", Json{{"mcpServers", {{"quevra-voice", entry}}}}},
        {R"({"mcpServers":{"quevra-voice":{"command":"/old/place"}}})", R"({"exists":true,"replaces":true})",
         Json{{"mcpServers", {{"quevra-voice", entry}}}}},
        {R"({"mcpServers":{"quevra-voice":"text"}})", R"({"exists":true,"replaces":false})",
         Json{{"mcpServers", {{"quevra-voice", entry}}}}},
        {R"({"a":1,"a":2})", R"({"exists":true,"replaces":false})", Json{{"a", 2}, {"mcpServers", {{"quevra-voice", entry}}}}},
    };
    for (const auto& k : cases) {
        Cmds c;
        c.put_config(k.text);
        EXPECT_EQ(c.reply("connectors_claude_preview", Json::object()), k.preview) << k.text;
        c.value("connectors_claude_apply");
        const std::string written = testkit::read_text(c.claude_file());
        EXPECT_EQ(written, json::write(k.want, 2)) << k.text;
        EXPECT_EQ(testkit::read_text(c.backup()), k.text);
    }
}

TEST(ConnectorCommands, AFileThatCantBeTakenIsLeftAloneAndNotBackedUp) {
    struct Case {
        std::string bytes;  // empty: a folder stands at the path
        std::string error;
    } cases[] = {
        {"[1,2]", commands_search::kNotObject},
        {"\"text\"", commands_search::kNotObject},
        {"{\"mcpServers\": ", commands_search::kNotJson},
        {"{\"theme\": \"caf\xe9\"}", commands_search::kNotJson},
        {"\xff\xfe{}", commands_search::kNotJson},
        {"", "Is a directory (os error 21)"},
    };
    for (const auto& k : cases) {
        Cmds c;
        if (k.bytes.empty())
            stdfs::create_directories(c.claude_file());
        else
            c.put_config(k.bytes);
        const std::string settings_before = c.settings_text();
        EXPECT_EQ(c.err("connectors_claude_preview"), k.error) << k.bytes;
        EXPECT_EQ(c.err("connectors_claude_apply"), k.error) << k.bytes;
        if (!k.bytes.empty()) {
            EXPECT_EQ(testkit::read_text(c.claude_file()), k.bytes);
        }
        EXPECT_FALSE(stdfs::exists(c.backup()));
        EXPECT_EQ(c.settings_text(), settings_before);
        EXPECT_TRUE(c.applied.empty());
    }
}

TEST(ConnectorCommands, NoConfigFolderWithoutXdgOrHome) {
    Cmds c;
    testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    testkit::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(c.err("connectors_claude_preview"), "No config folder");
    EXPECT_EQ(c.err("connectors_claude_apply"), "No config folder");
    EXPECT_FALSE(c.app->settings().connectors.mcp);
}

TEST(ConnectorCommands, HugeAndDeepFilesStayValidJson) {
    Cmds c;
    // As deep as the JSON reader goes (512 levels in all), with a 20 MB text beside it.
    std::string deep = R"({"deep":)" + std::string(510, '[') + std::string(510, ']') + R"(,"big":")" +
                       std::string(20u << 20, 'x') + "\"}";
    c.put_config(deep);
    c.value("connectors_claude_apply");
    auto written = json::parse(testkit::read_text(c.claude_file()));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ((*written)["big"].get_ref<const std::string&>().size(), 20u << 20);
    EXPECT_EQ(testkit::read_text(c.backup()), deep);
}

// Claude Desktop's configuration is another program's file, of any size: the call arrives on the
// window's thread, and the file is read and written elsewhere, whose answer comes back.
TEST(ConnectorCommands, TheConfigurationIsReadAndWrittenOffTheCallingThread) {
    Cmds c;
    c.put_config(R"({"mcpServers":{}})");
    for (const char* name : {"connectors_claude_preview", "connectors_claude_apply"}) {
        auto answered = std::make_shared<std::promise<std::pair<std::thread::id, Answer>>>();
        auto fut = answered->get_future();
        ASSERT_TRUE(c.d.invoke(name, Json::object(), "main", [answered](Answer a) {
            answered->set_value({std::this_thread::get_id(), std::move(a)});
        }));
        ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << name;
        auto [thread, a] = fut.get();
        EXPECT_NE(thread, std::this_thread::get_id()) << name;
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << " " << a.error_text();
    }
    EXPECT_TRUE(json::parse(testkit::read_text(c.claude_file())).value()["mcpServers"].contains("quevra-voice"));
    EXPECT_TRUE(c.app->settings().connectors.mcp);
}

TEST(ConnectorCommands, AFileNestedPastTheReadersLimitIsLeftAlone) {
    Cmds c;
    const std::string deep = R"({"deep":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    c.put_config(deep);
    EXPECT_EQ(c.err("connectors_claude_preview"), commands_search::kNotJson);
    EXPECT_EQ(c.err("connectors_claude_apply"), commands_search::kNotJson);
    EXPECT_EQ(testkit::read_text(c.claude_file()), deep);
    EXPECT_FALSE(stdfs::exists(c.backup()));
    EXPECT_FALSE(c.app->settings().connectors.mcp);
}

TEST(SearchFolderCommands, RemovingAFolderDropsItsIndexedNotesAtOnce) {
    Cmds c;
    c.app->update_settings([](settings::Settings& s) { s.search.folders = {"/x/A", "/x/B", "/x/A"}; });
    c.use_search();
    c.ext_note(1, "/x/A", "one");
    c.ext_note(2, "/x/A", "two");
    c.ext_note(3, "/x/B", "three");
    c.sql("INSERT INTO ext_roots (root) VALUES ('/x/A'), ('/x/B');");

    // Byte for byte: a letter case or a trailing slash removes nothing, yet saves and answers.
    for (const char* near : {"/x/a", "/x/A/", "/x/../x/A", " /x/A", "/x/\xff"}) {
        std::filesystem::remove(c.data / "settings.json");
        Json answer = c.value("search_folders_remove", Json{{"path", near}});
        EXPECT_EQ(answer["search"]["folders"], Json({"/x/A", "/x/B", "/x/A"})) << near;
        EXPECT_EQ(c.settings_file()["search"]["folders"], Json({"/x/A", "/x/B", "/x/A"}));
        EXPECT_EQ(c.count("SELECT count(*) FROM ext_notes"), 3);
    }
    search::poke_signal().wait(0ms);

    Json answer = c.value("search_folders_remove", Json{{"path", "/x/A"}});
    EXPECT_EQ(answer["search"]["folders"], Json({"/x/B"}));
    EXPECT_EQ(c.settings_file()["search"]["folders"], Json({"/x/B"}));
    EXPECT_EQ(c.count("SELECT count(*) FROM ext_notes WHERE root = '/x/A'"), 0);
    EXPECT_EQ(c.count("SELECT count(*) FROM ext_notes WHERE root = '/x/B'"), 1);
    EXPECT_EQ(c.count("SELECT count(*) FROM passages WHERE kind = 'ext' AND ref_id IN (1, 2)"), 0);
    EXPECT_EQ(c.count("SELECT count(*) FROM passages WHERE kind = 'ext' AND ref_id = 3"), 1);
    EXPECT_EQ(c.count("SELECT count(*) FROM ext_roots"), 1);
    EXPECT_TRUE(search::poke_signal().wait(0ms));
    EXPECT_EQ(c.applied.back().first.search.folders, (std::vector<std::string>{"/x/A", "/x/B", "/x/A"}));
    EXPECT_EQ(c.applied.back().second.search.folders, (std::vector<std::string>{"/x/B"}));
}

TEST(SearchFolderCommands, BeforeTheSearchDataFolderNothingChanges) {
    Cmds c;
    c.app->update_settings([](settings::Settings& s) { s.search.folders = {"/x/A"}; });
    const std::string before = c.settings_text();
    EXPECT_EQ(c.err("search_folders_remove", Json{{"path", "/x/A"}}), "Still starting");
    EXPECT_EQ(c.settings_text(), before);
    EXPECT_TRUE(c.applied.empty());
    EXPECT_FALSE(search::poke_signal().wait(0ms));
    EXPECT_EQ(c.err("search_folders_remove", Json::object()).rfind("invalid args `path`", 0), 0u);
}

TEST(SearchFolderCommands, TheHintIsDismissedAndSearchPoked) {
    Cmds c;
    Json answer = c.value("search_folders_hint_done");
    EXPECT_EQ(answer["search"]["folders_hint_done"], true);
    EXPECT_EQ(c.settings_file()["search"]["folders_hint_done"], true);
    EXPECT_TRUE(search::poke_signal().wait(0ms));
}

TEST(SearchFolderCommands, CopyPreviewCountsIndexedAndCopiedNotesOfOneRoot) {
    Cmds c;
    c.use_search();
    c.ext_note(1, "/x/A", "one", "/x/A/one/a.m4a");
    c.ext_note(2, "/x/A", "two");
    c.ext_note(3, "/x/A", "three");
    c.ext_note(4, "/x/A/", "four", "/x/A/four/a.m4a");
    c.ext_note(5, "/x/B", "five", "/x/B/five/a.m4a");
    c.imported("/x/A/one");
    c.imported("/x/A/deep/two");
    c.imported("/x/Ab/three");
    c.imported("/x/B/five");
    EXPECT_EQ(c.reply("search_folder_copy_preview", Json{{"root", "/x/A"}}), R"({"total":5,"copied":2,"with_audio":1})");
    EXPECT_EQ(c.reply("search_folder_copy_preview", Json{{"root", "/x/C"}}), R"({"total":0,"copied":0,"with_audio":0})");
    EXPECT_EQ(c.reply("search_folder_copy_preview", Json{{"root", "/x/../x/B"}}),
              R"({"total":0,"copied":0,"with_audio":0})");
}

TEST(SearchFolderCommands, CopyPreviewWaitsForTheNotesCoreAndSearch) {
    Cmds without(false);
    without.use_search();
    EXPECT_EQ(without.err("search_folder_copy_preview", Json{{"root", "/x/A"}}), "Still starting");
    Cmds c;
    EXPECT_EQ(c.err("search_folder_copy_preview", Json{{"root", "/x/A"}}), "Still starting");
}

TEST(GpuCommands, TheSwitchIsSavedAndApplied) {
    Cmds c;
    ASSERT_TRUE(c.app->settings().speech.use_gpu);
    const std::string before = c.settings_text();
    EXPECT_EQ(c.err("gpu_set_enabled").rfind("invalid args `enabled` for command `gpu_set_enabled`", 0), 0u);
    EXPECT_EQ(c.err("gpu_set_enabled", Json{{"enabled", "no"}}).rfind("invalid args `enabled`", 0), 0u);
    EXPECT_EQ(c.settings_text(), before);
    EXPECT_TRUE(c.applied.empty());

    Json answer = c.value("gpu_set_enabled", Json{{"enabled", false}});
    EXPECT_EQ(answer["speech"]["use_gpu"], false);
    EXPECT_EQ(c.settings_file()["speech"]["use_gpu"], false);
    ASSERT_EQ(c.applied.size(), 1u);
    EXPECT_TRUE(c.applied[0].first.speech.use_gpu);
    EXPECT_FALSE(c.applied[0].second.speech.use_gpu);
    EXPECT_EQ(c.value("gpu_set_enabled", Json{{"enabled", true}})["speech"]["use_gpu"], true);
}

