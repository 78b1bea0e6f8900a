// The connector and graphics-card commands in the running program: a headless test copy
// answering over its loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

TEST(RunningProgram, ConnectsClaudeDesktopAndSwitchesTheGraphicsCard) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    const stdfs::path config = d / "config";
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()},
                 {"MONDREL_HEADLESS", "1"},
                 {"HOME", d.path().string()},
                 {"XDG_CONFIG_HOME", config.string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    struct Ender {
        int pid;
        ~Ender() {
            ::kill(pid, SIGTERM);
            int status = 0;
            if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    } ender{*pid};
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(data / "bridge.json") && stdfs::exists(data / "notes.db"); }, 15s));
    auto info = json::parse(testkit::read_text(data / "bridge.json"));
    ASSERT_TRUE(info.ok());
    const std::string url = (*info)["url"];
    httplib::Client cli("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    const httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
    auto post = [&](const std::string& name, const std::string& body) {
        auto res = cli.Post(("/ipc/" + name).c_str(), h, body, "application/json");
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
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
