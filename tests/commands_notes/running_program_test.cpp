// The connector and graphics-card commands in the running program: a headless test copy
// answering over its loopback bridge.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

TEST(RunningProgram, ConnectsClaudeDesktopAndSwitchesTheGraphicsCard) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    const stdfs::path config = d / "config";
    testkit::HeadlessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.string()}};
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(data / "notes.db"); }, 15s));
    auto post = [&](const std::string& name, const std::string& body) {
        auto res = p.post(name, body);
        return std::make_pair(res.status, res.body);
    };

    EXPECT_EQ(post("connectors_claude_preview", "{}"), std::make_pair(200, std::string(R"({"exists":false,"replaces":false})")));
    auto applied = post("connectors_claude_apply", "{}");
    ASSERT_EQ(applied.first, 200) << applied.second;
    EXPECT_EQ(json::parse(applied.second).value()["connectors"]["mcp"], true);
    const stdfs::path file = config / "Claude" / "claude_desktop_config.json";
    auto written = json::parse(testkit::read_text(file));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ((*written)["mcpServers"]["quevra-voice"],
              (json::Json{{"args", {"--mcp"}},
                          {"command", stdfs::canonical(testkit::mondrel_binary()).string()},
                          {"env", {{"MONDREL_DATA_DIR", data.string()}}}}));
    EXPECT_FALSE(stdfs::exists(config / "Claude" / "claude_desktop_config.json.qvr-backup"));
    EXPECT_EQ(json::parse(testkit::read_text(data / "settings.json")).value()["connectors"]["mcp"], true);

    auto gpu = post("gpu_set_enabled", R"({"enabled":false})");
    ASSERT_EQ(gpu.first, 200) << gpu.second;
    EXPECT_EQ(json::parse(testkit::read_text(data / "settings.json")).value()["speech"]["use_gpu"], false);
    const stdfs::path log = data / "logs" / "mondrel.log";
    EXPECT_TRUE(wait_for([&] { return testkit::read_text(log).find("use graphics card: off") != std::string::npos; }, 5s));
    EXPECT_NE(testkit::read_text(log).find("connected to Claude Desktop"), std::string::npos);
}

// The Notes list and one note from a notes.db that was there before the start.
TEST(RunningProgram, ListsAndReadsTheNotesOfAnExistingNotesDb) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    std::vector<int64_t> ids;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        const char* titles[] = {"Roadmap review", "Hiring sync", "Budget check-in"};
        for (int i = 0; i < 3; ++i) {
            notes::Note n;
            n.created_at = "2026-11-0" + std::to_string(i + 1) + "T09:00:00+00:00";
            n.title = titles[i];
            n.title_source = "user";
            n.status = "ready";
            n.source = i == 1 ? "calendar" : "manual";
            n.channels = "both";
            n.template_id = "meeting-notes";
            n.folder = (d / "Notes" / titles[i]).string();
            if (i == 0) n.tags = {"roadmap"};
            n.segments = {notes::Segment{0, 1000, "s2", "Welcome, everyone.", {}}};
            auto id = notes::insert_note(**db, n);
            ASSERT_TRUE(id.ok());
            ids.push_back(*id);
        }
    }
    testkit::HeadlessProgram p(data, d.path());
    ASSERT_TRUE(p.ready()) << p.error();
    const auto answer = [&](const std::string& name, const std::string& body) {
        auto res = p.post(name, body);
        EXPECT_EQ(res.status, 200) << name << " " << res.body;
        return json::parse(res.body).value_or(json::Json());
    };
    const auto titles_of = [](const json::Json& list) {
        std::vector<std::string> out;
        for (const auto& it : list) out.push_back(it["title"].get<std::string>());
        return out;
    };
    EXPECT_EQ(titles_of(answer("notes_list", R"({"query":"","source":null})")),
              (std::vector<std::string>{"Budget check-in", "Hiring sync", "Roadmap review"}));
    EXPECT_EQ(titles_of(answer("notes_list", R"({"query":"#Roadmap review"})")), std::vector<std::string>{"Roadmap review"});
    EXPECT_EQ(titles_of(answer("notes_list", R"({"query":"","source":"calendar"})")), std::vector<std::string>{"Hiring sync"});

    json::Json note = answer("notes_get", R"({"id":)" + std::to_string(ids[0]) + "}");
    EXPECT_EQ(note["title"], "Roadmap review");
    EXPECT_EQ(note["segments"][0]["text"], "Welcome, everyone.");
    auto missing = p.post("notes_get", R"({"id":999})");
    EXPECT_NE(missing.status, 200);
    EXPECT_EQ(json::parse(missing.body).value_or(json::Json()), "Note not found");
}
