// The real program in a headless test copy, driven over its loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {
using testkit::wait_for;

// The local address of a listening TCP port, from /proc/net/tcp ("0100007F" is 127.0.0.1).
std::vector<std::string> listeners_on(int port) {
    std::vector<std::string> out;
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char hexport[8];
    std::snprintf(hexport, sizeof hexport, "%04X", port);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st;
        in >> sl >> local >> remote >> st;
        if (st == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hexport) out.push_back(local.substr(0, 8));
    }
    return out;
}
}  // namespace

TEST(Headless, BridgeFileAppInfoAndProtectedState) {
    testkit::TempDir d;
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", (d / "data").string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY"};
    stdfs::create_directories(d / "data");
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    auto bridge_file = d / "data" / "bridge.json";
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(bridge_file); }, 10s));
    struct stat st;
    ASSERT_EQ(::stat(bridge_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto info = json::parse(testkit::read_text(bridge_file));
    ASSERT_TRUE(info.ok());
    std::string url = (*info)["url"];
    int port = std::stoi(url.substr(url.rfind(':') + 1));
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(listeners_on(port), std::vector<std::string>{"0100007F"});

    httplib::Client cli("127.0.0.1", port);
    httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
    auto res = cli.Post("/ipc/app_info", h, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto app = json::parse_ordered(res->body);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ((*app)["version"], "0.7.8");
    EXPECT_EQ((*app)["data_dir"], (d / "data").string());
    auto refused = cli.Post("/ipc/app_info", "{}", "application/json");
    EXPECT_EQ(refused->status, 403);

    // The secret never reaches the log.
    std::string secret = (*info)["secret"];
    ::kill(*pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 10s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(stdfs::exists(bridge_file));
    EXPECT_EQ(testkit::read_text(d / "data" / "logs" / "mondrel.log").find(secret), std::string::npos);
}

TEST(Headless, NoDataFolderVariableMeansNoPortAndNoFile) {
    testkit::TempDir d;
    stdfs::create_directories(d / "rt");
    ::chmod((d / "rt").c_str(), 0700);
    proc::Options o;
    o.env_set = {{"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}, {"XDG_DATA_HOME", (d / "share").string()},
                 {"XDG_RUNTIME_DIR", (d / "rt").string()}};
    o.env_unset = {"MONDREL_DATA_DIR", "DISPLAY"};
    o.timeout = 6s;
    // Not a test copy: run from a private copy, so its stale-copy clean-up reaches no other test's program.
    testkit::PrivateProgram program;
    auto r = proc::run({program.exe().string()}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);
    EXPECT_NE(r->out.find("running without windows"), std::string::npos);
    EXPECT_EQ(r->out.find("headless bridge listening"), std::string::npos);
    EXPECT_FALSE(stdfs::exists(d / "share" / "com.fenwarp.mondrel" / "bridge.json"));
}
