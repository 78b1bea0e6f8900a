// The running program checks for updates when the update channel changes: a headless test copy
// with MONDREL_UPDATE_URL on a loopback HTTPS server whose certificate the system does not trust.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "net/https_server.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::updater {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;

TEST(RunningProgram, ChannelChangeChecksTheFeedAndReportsUpdateStatus) {
    testkit::TempDir d;
    testnet::HttpsServer server;
    server.route("/feed.json", testnet::Route::text(R"({"version":"0.7.8"})"));
    const auto data = d / "data";
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()},
                 {"MONDREL_HEADLESS", "1"},
                 {"HOME", d.path().string()},
                 {"MONDREL_UPDATE_URL", server.url("/feed.json")}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    struct Stop {
        int pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15s)) ::kill(pid, SIGKILL);
        }
    } stop{*pid};

    const auto bridge_file = data / "bridge.json";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(bridge_file); }, 15s));
    auto info = *json::parse(testkit::read_text(bridge_file));
    const std::string url = info["url"];
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::Headers h = {{info["header"].get<std::string>(), info["secret"].get<std::string>()}};

    // The events stream, read on its own thread until the check has ended.
    std::mutex m;
    std::string stream;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", port);
        events.set_read_timeout(30, 0);
        events.Get("/events?label=main", h, [&](const char* p, size_t n) {
            std::lock_guard lk(m);
            stream.append(p, n);
            return !done.load();
        });
    });
    auto seen = [&] {
        std::lock_guard lk(m);
        return stream;
    };

    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(15, 0);
    auto got = cli.Post("/ipc/get_settings", h, "{}", "application/json");
    ASSERT_TRUE(got);
    auto settings = *json::parse(got->body);
    EXPECT_FALSE(settings["updates"].contains("last_checked") && !settings["updates"]["last_checked"].is_null());
    settings["updates"]["channel"] = "dev";
    json::Json arg;
    arg["settings"] = settings;
    ASSERT_TRUE(wait_for([&] { return seen().find(": connected") != std::string::npos; }, 10s));
    auto saved = cli.Post("/ipc/save_settings", h, json::write(arg), "application/json");
    ASSERT_TRUE(saved);

    // The certificate is refused, so the check ends in an error the user sees.
    const bool ended = wait_for([&] { return seen().find("SSL certificate problem") != std::string::npos; }, 30s);
    done = true;  // the stream's next ping ends the reader
    reader.join();
    ASSERT_TRUE(ended) << seen();
    const std::string s = seen();
    const size_t checking = s.find("checking"), error = s.find("SSL certificate problem");
    EXPECT_NE(checking, std::string::npos) << s;
    EXPECT_NE(error, std::string::npos) << s;
    EXPECT_LT(checking, error);

    const std::string log = testkit::read_text(data / "logs" / "mondrel.log");
    EXPECT_NE(log.find("update endpoint 0 (127.0.0.1) failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("update check failed: Update check failed: SSL certificate problem"), std::string::npos);
    auto after = *json::parse(testkit::read_text(data / "settings.json"));
    ASSERT_TRUE(after["updates"]["last_checked"].is_string());
    EXPECT_EQ(after["updates"]["last_checked"].get<std::string>().back(), 'Z');
}

}  // namespace
}  // namespace mondrel::updater
