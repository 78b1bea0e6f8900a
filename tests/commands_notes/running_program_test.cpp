// The connector and graphics-card commands in the running program: a headless test copy
// answering over its loopback bridge.
#include <gtest/gtest.h>

#include "core/json.hpp"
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
