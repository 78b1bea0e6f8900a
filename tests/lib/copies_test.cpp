#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "fakes.hpp"
#include "lib/copies.hpp"
#include "entry/entry.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using mondrel::testing::FakeProbe;
using mondrel::testing::FakeProcesses;

TEST(Entry, McpIsChosenOnlyByTheExactArgument) {
    struct Case {
        std::vector<const char*> argv;
        bool mcp;
    } cases[] = {
        {{"mondrel", "--mcp"}, true},
        {{"mondrel", "--autostart", "--mcp"}, true},
        {{"--mcp"}, true},  // the program path counts too
        {{"mondrel", "--MCP"}, false},
        {{"mondrel", "--mcp=1"}, false},
        {{"mondrel", " --mcp"}, false},
        {{"mondrel", "--mcp "}, false},
        {{"mondrel", "\xff\xfe", "--mcp"}, true},
        {{"mondrel", "--mc\xff"}, false},
        {{"mondrel"}, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(lib::has_mcp_arg(static_cast<int>(c.argv.size()), c.argv.data()), c.mcp) << c.argv.back();
    }
}

TEST(Entry, DataFolderAndTestCopy) {
    struct Case {
        std::optional<std::string> data_dir, xdg, home;
        std::string expect;
        bool test_copy;
    } cases[] = {
        {std::nullopt, "/x/data", "/home/u", "/x/data/com.fenwarp.mondrel", false},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.fenwarp.mondrel", false},
        {std::nullopt, "relative/data", "/home/u", "/home/u/.local/share/com.fenwarp.mondrel", false},
        {std::nullopt, std::nullopt, std::nullopt, "com.fenwarp.mondrel", false},
        {"", "/x/data", "/home/u", ".", true},
        {"rel/dir", "/x/data", "/home/u", "rel/dir", true},
        {"/abs/dir/", std::nullopt, std::nullopt, "/abs/dir/", true},
    };
    for (auto& c : cases) {
        testkit::ScopedEnv a("MONDREL_DATA_DIR", c.data_dir), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(lib::data_dir().string(), c.expect);
        EXPECT_EQ(lib::is_test_copy(), c.test_copy);
    }
}

namespace {
struct Outcome {
    std::vector<std::string> lines;
    std::vector<uint32_t> ended;
    std::vector<long> pings;
    std::chrono::milliseconds waited;
};
Outcome cleanup(FakeProcesses& p, FakeProbe& probe) {
    FakeClock clock;
    auto lines = lib::stale_copy_cleanup(p, probe, clock);
    return {lines, p.terminated, probe.limits, clock.elapsed()};
}
}  // namespace

TEST(StaleCopies, AliveCopyIsLeftAlone) {
    for (auto answers : {std::vector<bool>{true}, std::vector<bool>{false, true}}) {
        FakeProcesses p;
        p.add(41, p.exe, 100);
        FakeProbe probe;
        probe.owner = 41;
        probe.answers = answers;
        auto o = cleanup(p, probe);
        EXPECT_TRUE(o.lines.empty());
        EXPECT_TRUE(o.ended.empty());
        EXPECT_EQ(o.pings.front(), 3000);
    }
}

TEST(StaleCopies, HungCopyIsEndedAfterBothProbes) {
    FakeProcesses p;
    p.add(41, p.exe, 100);
    FakeProbe probe;
    probe.owner = 41;
    auto o = cleanup(p, probe);
    EXPECT_EQ(o.pings, (std::vector<long>{3000, 4000}));
    EXPECT_EQ(o.ended, (std::vector<uint32_t>{41}));
    EXPECT_EQ(o.lines, (std::vector<std::string>{"the copy running (41) did not answer within 7000 ms; ending it",
                                                 "copy 41 ended"}));
}

TEST(StaleCopies, WindowlessCopiesByAgeWindowsAndKind) {
    FakeProcesses p;
    p.add(50, p.exe, 24);        // too young
    p.add(51, p.exe, 25);        // ended
    p.add(52, p.exe, 300);       // owns a window
    p.windows[52] = 1;
    p.add(53, p.exe, 300, true);  // MCP server: never touched
    p.add(54, "/elsewhere/mondrel", 300);  // same name, other folder: not listed
    p.add(55, "/opt/Quevra Voice/MONDREL", 300);  // same path by the lower-cased rule
    p.unkillable = {55};
    FakeProbe probe;
    auto o = cleanup(p, probe);
    EXPECT_EQ(o.ended, (std::vector<uint32_t>{51, 55}));
    EXPECT_EQ(o.lines, (std::vector<std::string>{"a copy (51) is still running with no window; ending it",
                                                 "copy 51 ended",
                                                 "a copy (55) is still running with no window; ending it",
                                                 "copy 55 did not end"}));
    EXPECT_GE(o.waited, 3000ms);
    EXPECT_LT(o.waited, 3300ms);
}

TEST(StaleCopies, OnlyMcpServersMeansNoWaitAndNothingEnded) {
    FakeProcesses p;
    p.add(60, p.exe, 300, true);
    FakeProbe probe;
    auto o = cleanup(p, probe);
    EXPECT_TRUE(o.lines.empty());
    EXPECT_TRUE(o.ended.empty());
    EXPECT_EQ(o.waited, 0ms);
    EXPECT_TRUE(o.pings.empty());
}

TEST(StaleCopies, CountIncludesSameNameElsewhereAndMcpServers) {
    FakeProcesses p;
    p.add(70, p.exe, 5, true);
    p.add(71, "/elsewhere/mondrel", 5);
    p.add(72, "/usr/bin/other", 5);
    EXPECT_EQ(lib::count_other_copies(p), 2u);
    EXPECT_EQ(lib::other_copies(p).size(), 1u);
}

TEST(Waits, UpdateRestartWaitIsBounded) {
    testkit::TempDir d;
    FakeProcesses p;
    p.add(80, "/elsewhere/mondrel", 5, true);
    FakeClock none;
    lib::update_restart_wait(d.path(), p, none);  // no marker: no wait
    EXPECT_EQ(none.elapsed(), 0ms);
    testkit::write_text(d / "restarted-for-update", "");
    FakeClock clock;
    lib::update_restart_wait(d.path(), p, clock);
    EXPECT_GE(clock.elapsed(), 10000ms);
    EXPECT_LE(clock.elapsed(), 10100ms);
    FakeProcesses alone;
    FakeClock quick;
    lib::update_restart_wait(d.path(), alone, quick);
    EXPECT_EQ(quick.elapsed(), 0ms);
}

TEST(Waits, LockfileWaitOnlyWhileLocked) {
    testkit::TempDir d;
    FakeClock missing;
    lib::lockfile_wait(d / "webview" / "lockfile", missing);
    EXPECT_EQ(missing.elapsed(), 0ms);
    auto lf = d / "lockfile";
    testkit::write_text(lf, "");
    FakeClock free;
    lib::lockfile_wait(lf, free);
    EXPECT_EQ(free.elapsed(), 0ms);
    int fd = ::open(lf.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file description; the wait opens its own, so it sees the lock.
    FakeClock held;
    lib::lockfile_wait(lf, held);
    EXPECT_GE(held.elapsed(), 10000ms);
    EXPECT_LE(held.elapsed(), 10100ms);
    ::close(fd);
}
