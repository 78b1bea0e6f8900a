// The search index in the running program, started as a headless test copy.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "testkit/program.hpp"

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

    testkit::HeadlessOptions o;
    o.bridge_limit = 10s;
    o.read_limit = 5s;
    const auto started = std::chrono::steady_clock::now();
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();

    std::string answer;
    const bool opened = testkit::wait_for(
        [&] {
            auto res = p.post("search_query", R"({"query":"budget","filters":{}})");
            if (!res.status) return false;
            answer = res.body;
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
