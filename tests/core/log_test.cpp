#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST(Log, LevelFromEnvironmentIsExactAndCaseSensitive) {
    struct Case {
        const char* value;
        log::Level level;
    } cases[] = {{nullptr, log::Level::Info}, {"debug", log::Level::Debug}, {"trace", log::Level::Trace},
                 {"DEBUG", log::Level::Info}, {"Trace", log::Level::Info}, {"", log::Level::Info},
                 {"debug ", log::Level::Info}, {"warn", log::Level::Info}};
    for (auto& c : cases) EXPECT_EQ(log::level_from_env(c.value), c.level) << (c.value ? c.value : "(unset)");
}

TEST(Log, LinesCarryTargetAndRespectLevelAndCaps) {
    TempDir d;
    log::Config cfg;
    cfg.level = log::Level::Debug;
    cfg.logs_dir = d / "logs";
    cfg.to_stdout = false;
    ASSERT_FALSE(log::init(cfg).has_value());
    log::debug("mondrel_lib::state", "saving settings");
    log::trace("mondrel_lib::state", "too fine");
    log::debug("http::client", "capped at info");
    log::info("http::client", "request sent");
    log::shutdown();
    std::string text = testkit::read_text(d / "logs" / "mondrel.log");
    EXPECT_NE(text.find("[mondrel_lib::state][DEBUG] saving settings\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("too fine"), std::string::npos);
    EXPECT_EQ(text.find("capped at info"), std::string::npos);
    EXPECT_NE(text.find("[http::client][INFO] request sent"), std::string::npos);
}

TEST(Log, RotatesWithDatedNamesKeepsFiveAndRenamesClashes) {
    TempDir d;
    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)));  // 2025-12-06T05:46:40Z
    log::Config cfg;
    cfg.logs_dir = d / "logs";
    cfg.to_stdout = false;
    cfg.max_bytes = 250;
    cfg.clock = &clock;
    ASSERT_FALSE(log::init(cfg).has_value());
    std::string msg(60, 'x');
    // Two lines fit; the third would pass 250 bytes and rotates first.
    for (int i = 0; i < 3; ++i) log::info("mondrel_lib", msg);
    auto first = names_in(d / "logs");
    EXPECT_EQ(first, (std::vector<std::string>{"mondrel.log", "mondrel_2025-12-06_05-46-40.log"}));
    // Same second again: the older dated file gets ".bak".
    log::info("mondrel_lib", msg);
    log::info("mondrel_lib", msg);
    auto second = names_in(d / "logs");
    EXPECT_NE(std::find(second.begin(), second.end(), "mondrel_2025-12-06_05-46-40.log.bak"), second.end());
    // Many rotations, a second apart: at most five dated files stay beside the current one.
    for (int i = 0; i < 30; ++i) {
        clock.advance(std::chrono::seconds(1));
        log::info("mondrel_lib", msg);
        log::info("mondrel_lib", msg);
    }
    log::shutdown();
    auto names = names_in(d / "logs");
    int dated = 0;
    for (auto& n : names)
        if (n.rfind("mondrel_", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".log") ++dated;
    EXPECT_EQ(dated, 5);
    EXPECT_NE(std::find(names.begin(), names.end(), "mondrel.log"), names.end());
    // The newest dated file is the last rotation.
    EXPECT_NE(std::find(names.begin(), names.end(), "mondrel_2025-12-06_05-47-10.log"), names.end());
}

TEST(Log, UnwritableLogsFolderFallsBackToStandardOutputWithAReason) {
    TempDir d;
    testkit::write_text(d / "logs", "a file where the folder should be");
    log::Capture cap;
    log::Config cfg;
    cfg.logs_dir = d / "logs";
    cfg.to_stdout = false;
    auto why = log::init(cfg);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("logging to standard output only"), std::string::npos);
    EXPECT_TRUE(cap.contains("logging to standard output only"));
    log::shutdown();
}
