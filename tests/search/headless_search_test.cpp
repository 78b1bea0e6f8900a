// The search index in the running program, started as a headless test copy.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A copy that starts with a damaged search.db: search_query answers hits, not "Still starting",
// within seconds of start; the damaged file is set aside under a dated name and a new index at
// the current version takes its place.
TEST(HeadlessSearch, GuardOpensAndADamagedIndexIsSetAside) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    std::string junk = "SQLite format 3";
    junk.push_back('\0');
    junk += std::string(8192, 'x');
    testkit::write_text(data / "search.db", junk);

    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    const auto started = std::chrono::steady_clock::now();
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    struct Stop {
        int pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            if (!testkit::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    } stop{*pid};

    const auto bridge_file = data / "bridge.json";
    ASSERT_TRUE(testkit::wait_for([&] { return stdfs::exists(bridge_file); }, 10s));
    auto info = json::parse(testkit::read_text(bridge_file));
    ASSERT_TRUE(info.ok());
    std::string url = (*info)["url"];
    httplib::Client cli("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    cli.set_read_timeout(5, 0);
    httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};

    std::string answer;
    const bool opened = testkit::wait_for(
        [&] {
            auto res = cli.Post("/ipc/search_query", h, R"({"query":"budget","filters":{}})", "application/json");
            if (!res) return false;
            answer = res->body;
            return answer.find("\"hits\"") != std::string::npos;
        },
        5s);
    EXPECT_TRUE(opened) << answer;
    EXPECT_EQ(answer.find("Still starting"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    std::vector<stdfs::path> aside;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            aside.clear();
            std::error_code ec;
            for (const auto& e : stdfs::directory_iterator(data, ec))
                if (e.path().filename().string().rfind("search.db.damaged-", 0) == 0) aside.push_back(e.path());
            return aside.size() == 1;
        },
        10s));
    EXPECT_EQ(testkit::read_text(aside[0]), junk);
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            auto db = sql::Db::open(data / "search.db");
            if (!db) return false;
            auto v = (*db)->user_version();
            return v && *v == 6;
        },
        10s));
    EXPECT_TRUE(testkit::wait_for(
        [&] { return testkit::read_text(data / "logs" / "mondrel.log").find("search.db: damaged") != std::string::npos; },
        5s));
}
