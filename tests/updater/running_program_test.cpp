// The running program checks for updates when the update channel changes: a headless test copy
// with MONDREL_UPDATE_URL on a loopback HTTPS server whose certificate the system does not trust.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json.hpp"
#include "net/https_server.hpp"
#include "testkit/program.hpp"

namespace mondrel::updater {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;

TEST(RunningProgram, ChannelChangeChecksTheFeedAndReportsUpdateStatus) {
    testkit::TempDir d;
    testnet::HttpsServer server;
    server.route("/feed.json", testnet::Route::text(R"({"version":"0.7.8"})"));
    const auto data = d / "data";
    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_UPDATE_URL", server.url("/feed.json")}};
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    const int port = p.port();
    const httplib::Headers& h = p.auth();

    // The events stream, read on its own thread until the check has ended.
    std::mutex m;
    std::string stream;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", port);
        events.set_read_timeout(30, 0);
        events.Get("/events?label=main", h, [&](const char* bytes, size_t n) {
            std::lock_guard lk(m);
            stream.append(bytes, n);
            return !done.load();
        });
    });
    auto seen = [&] {
        std::lock_guard lk(m);
        return stream;
    };

    auto got = p.post("get_settings");
    ASSERT_NE(got.status, 0);
    auto settings = *json::parse(got.body);
    EXPECT_FALSE(settings["updates"].contains("last_checked") && !settings["updates"]["last_checked"].is_null());
    settings["updates"]["channel"] = "dev";
    json::Json arg;
    arg["settings"] = settings;
    ASSERT_TRUE(wait_for([&] { return seen().find(": connected") != std::string::npos; }, 10s));
    auto saved = p.post("save_settings", json::write(arg));
    ASSERT_NE(saved.status, 0);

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
