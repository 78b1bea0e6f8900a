// A whole start of the real program as a headless test copy.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

int64_t user_version(const stdfs::path& p) {
    auto db = sql::Db::open(p);
    if (!db) return -1;
    auto v = (*db)->user_version();
    return v ? *v : -1;
}

std::map<std::string, int> thread_names(int pid) {
    std::map<std::string, int> out;
    std::error_code ec;
    for (auto& t : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "comm");
        std::string name;
        std::getline(f, name);
        ++out[name];
    }
    return out;
}

}  // namespace

TEST(HeadlessStart, FreshCopyStartsWhole) {
    testkit::TempDir d;
    proc::Options o;
    const stdfs::path data = d / "data";
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    const auto bridge_file = data / "bridge.json";
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(bridge_file); }, 10s));
    auto info = json::parse(testkit::read_text(bridge_file));
    ASSERT_TRUE(info.ok());
    std::string url = (*info)["url"];
    httplib::Client cli("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    cli.set_read_timeout(15, 0);
    httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};

    // A command of the notes engine gets past its readiness guard once the core has started.
    auto res = cli.Post("/ipc/notes_rename", h, R"({"id":999,"title":"x"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("Still starting"), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("Not available yet"), std::string::npos) << res->body;

    auto settings = json::parse(testkit::read_text(data / "settings.json"));
    ASSERT_TRUE(settings.ok());
    const std::string id = (*settings)["privacy"]["install_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ((*settings)["privacy"]["milestones_seeded"], true);
    EXPECT_EQ((*settings)["privacy"]["first_ping_pending"], true);
    EXPECT_EQ(user_version(data / "history.db"), 3);
    EXPECT_EQ(user_version(data / "notes.db"), 8);
    EXPECT_NE(testkit::read_text(data / "logs" / "mondrel.log").find("Quevra Voice 0.7.8 starting"), std::string::npos);

    const std::vector<const char*> expected{"mondrel-audio", "mondrel-dictati", "mondrel-process", "mondrel-warm",
                                            "mondrel-keys-fw", "mondrel-hotkeys", "qvr-search-inde"};
    std::map<std::string, int> names;
    wait_for(
        [&] {
            names = thread_names(*pid);
            for (const char* n : expected)
                if (!names.count(n)) return false;
            return names["mondrel-net"] == 2;
        },
        5s);
    for (const char* n : expected)
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(names["mondrel-net"], 2);

    ::kill(*pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 10s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HeadlessStart, HandOffDrillLetsGoAndEndsWithCodeZero) {
    testkit::TempDir d;
    proc::Options o;
    const stdfs::path data = d / "data";
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()},
                 {"MONDREL_TEST_HANDOFF", "1"}, {"MONDREL_TEST_HANG_STEP", "clipboard"},
                 {"MONDREL_TONES_SILENT", "1"}};
    o.env_unset = {"DISPLAY", "MONDREL_PILL_DEMO"};
    const auto started = std::chrono::steady_clock::now();
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 15s);
    if (!ended) ::kill(*pid, SIGKILL);
    ASSERT_TRUE(ended) << "still running after 15 s";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = testkit::read_text(data / "logs" / "mondrel.log");
    for (const char* line : {"hand-off drill: starting", "update hand-off: single instance stopped in",
                             "update hand-off: dictation capture stopped in", "update hand-off: hotkeys stopped in",
                             "update hand-off: clipboard still running after", "update hand-off: windows stopped in",
                             "update hand-off: 7 steps in", "1 still running", "handing off to the installer (pid ",
                             "exit watchdog fired after"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The order: the clipboard is left behind before the windows go.
    EXPECT_LT(log.find("clipboard still running"), log.find("windows stopped in"));
}
