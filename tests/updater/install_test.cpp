// Installing the waiting update: the busy rules, replacing the program file, the hand-off and
// the new program's start, the failures before and after the hand-off, and the automatic
// installer and update loop on a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/fake_clock.hpp"
#include "updater/fixture.hpp"

namespace mondrel::updater {
namespace {

using state::UpdateStatus;
using testing::UpdaterFixture;
using namespace std::chrono_literals;

class Install : public ::testing::Test, public UpdaterFixture {
protected:
    std::string release = "#!/bin/sh\necho new\n" + std::string(50000, '#');
    std::filesystem::path marker() { return data.path() / "restarted-for-update"; }
    std::optional<state::PendingUpdate> pending() { return st.update().lock_or_die()->pending; }
    void make_ready() {
        const bool dev = st.settings().updates.channel == settings::UpdateChannel::Dev;
        offer(0, "0.9.0", release, dev ? "dev" : "stable");
        check(app);
        ASSERT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    }
    size_t starts() {
        std::lock_guard lk(process->m);
        return process->starts.size();
    }
};

TEST_F(Install, ReplacesTheProgramHandsOffAndStartsItWithTheSameArguments) {
    make_ready();
    log::Capture logs;
    EXPECT_EQ(install_ready(app), std::nullopt);
    EXPECT_EQ(testkit::read_text(marker()), "0.9.0");
    EXPECT_EQ(testkit::read_text(program), release);
    struct stat sb {};
    ASSERT_EQ(::stat(program.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    EXPECT_EQ(hand_offs.load(), 1);
    ASSERT_EQ(starts(), 1u);
    EXPECT_EQ(process->starts[0].program, program);
    EXPECT_EQ(process->starts[0].args, app.args);
    EXPECT_TRUE(process->starts[0].handed_off_before);
    EXPECT_EQ(process->exits, std::vector<int>{0});
    EXPECT_TRUE(logs.contains("installing update 0.9.0"));
    // Nothing is left beside the program file.
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(bin.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(Install, BusyAndNothingReady) {
    EXPECT_EQ(install_ready(app), std::optional<std::string>(kNothingReady));
    make_ready();
    dictating = true;
    EXPECT_EQ(install_ready(app), std::optional<std::string>(kBusy));
    dictating = false;
    EXPECT_TRUE(pending());
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    EXPECT_EQ(starts(), 0u);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(Install, DuringARecordingItIsQueuedAndTheAutomaticPassInstallsItAfter) {
    // Notes busy without an update: the busy sentence.
    notes_busy = true;
    EXPECT_EQ(install_ready(app), std::optional<std::string>(kBusy));
    make_ready();
    EXPECT_EQ(install_ready(app), std::nullopt);
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", true));
    EXPECT_TRUE(pending());
    auto_install_pass(app);  // still recording
    EXPECT_EQ(starts(), 0u);
    notes_busy = false;
    // Stable channel, no idle time needed for a queued install.
    app.last_activity = [] { return std::optional(real_clock().now()); };
    auto_install_pass(app);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(process->exits, std::vector<int>{0});
}

TEST_F(Install, FailingRenameKeepsTheUpdateHeldAndIsNotRetriedAutomatically) {
    make_ready();
    // The program file turned into a folder with something in it: the rename over it fails.
    std::filesystem::remove(program);
    std::filesystem::create_directories(program / "inside");
    log::Capture logs;
    auto e = install_ready(app);
    ASSERT_TRUE(e);
    EXPECT_NE(e->find("replacing " + program.string() + " failed"), std::string::npos) << *e;
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_TRUE(logs.contains("starting the installer for 0.9.0 failed: " + *e));
    EXPECT_EQ(hand_offs.load(), 0);
    EXPECT_EQ(starts(), 0u);
    // Held again: the status and a later request still find it.
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->version, "0.9.0");
    // No further automatic attempt at this version, whatever allows it.
    app.last_activity = [] { return std::optional<Clock::SteadyPoint>(); };
    st.update_settings([](settings::Settings& s) { s.updates.auto_restart_when_idle = true; });
    auto_install_pass(app);
    EXPECT_FALSE(logs.contains("idle; restarting into the ready update"));
    // A check of the same version keeps the held file without downloading.
    check(app);
    EXPECT_EQ(server.requests_to(file_path(0, "0.9.0")).size(), 1u);
    // Once the file can be replaced, a request installs it.
    std::filesystem::remove_all(program);
    EXPECT_EQ(install_ready(app), std::nullopt);
    EXPECT_EQ(testkit::read_text(program), release);
}

TEST_F(Install, FailureAfterTheHandOffRestarts) {
    make_ready();
    process->fail_starts = 1;
    log::Capture logs;
    EXPECT_EQ(install_ready(app), std::nullopt);
    EXPECT_EQ(hand_offs.load(), 1);
    EXPECT_TRUE(handoff::exit_cancel().load());
    EXPECT_FALSE(handoff::handing_off().load());
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_TRUE(logs.contains("restarting Quevra Voice after the failed hand-off"));
    // The restart: the program file again, with the same arguments, then the end.
    ASSERT_EQ(starts(), 2u);
    EXPECT_EQ(process->starts[1].program, program);
    EXPECT_EQ(process->starts[1].args, app.args);
    EXPECT_EQ(process->exits, std::vector<int>{0});
}

class AutoInstall : public Install {
protected:
    FakeClock clock;
    Clock::SteadyPoint last{};
    void SetUp() override {
        app.clock = &clock;
        last = clock.now();
        app.last_activity = [this] { return std::optional(last); };
    }
};

TEST_F(AutoInstall, ChannelAndIdleDecide) {
    struct Case {
        std::string name;
        settings::UpdateChannel channel;
        std::optional<bool> allowed;
        std::chrono::milliseconds idle;
        bool installs;
    };
    using C = settings::UpdateChannel;
    const std::vector<Case> cases = {
        {"stable, unset, long idle", C::Stable, std::nullopt, 3600s, false},
        {"dev, unset, 119 s", C::Dev, std::nullopt, 119s, false},
        {"dev, unset, 120 s", C::Dev, std::nullopt, 120s, true},
        {"dev, off", C::Dev, false, 3600s, false},
        {"stable, on, 120 s", C::Stable, true, 120s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st.update_settings([&](settings::Settings& s) {
            s.updates.channel = c.channel;
            s.updates.auto_restart_when_idle = c.allowed;
        });
        make_ready();
        last = clock.now();
        clock.advance(c.idle);
        const size_t before = starts();
        auto_install_pass(app);
        EXPECT_EQ(starts() - before, c.installs ? 1u : 0u);
        // Busy blocks even an allowed install.
        if (!c.installs) continue;
        make_ready();
        dictating = true;
        auto_install_pass(app);
        dictating = false;
        EXPECT_EQ(starts() - before, 1u);
        st.update().lock_or_die()->pending.reset();
    }
}

TEST_F(AutoInstall, UnfinishedUpdateIsRetriedOnce) {
    st.update().lock_or_die()->unfinished_version = "0.9.0";
    make_ready();
    log::Capture logs;
    clock.advance(119s);
    auto_install_pass(app);
    EXPECT_EQ(starts(), 0u);
    clock.advance(1s);
    // The retry goes ahead on the stable channel with nothing allowed; its start fails so the
    // program stays to be asked again.
    process->fail_starts = 2;
    handoff::exit_cancel().store(false);
    auto_install_pass(app);
    EXPECT_TRUE(logs.contains("retrying the update that didn't finish"));
    EXPECT_TRUE(st.update().lock_or_die()->retried);
    const size_t after = starts();
    EXPECT_GE(after, 1u);
    make_ready();
    auto_install_pass(app);
    EXPECT_EQ(starts(), after);
}

TEST_F(AutoInstall, LoopChecksEightSecondsAfterStartThenEverySixHours) {
    std::vector<std::string> seen;
    app.before_check = [&] { seen.push_back("counts"); };
    fail(0, 404);
    Service svc(app);
    svc.arm(true);
    clock.advance(7999ms);
    svc.step();
    EXPECT_TRUE(server.requests().empty());
    clock.advance(1ms);
    svc.step();
    EXPECT_EQ(seen, std::vector<std::string>{"counts"});
    EXPECT_EQ(server.requests().size(), 4u);
    clock.advance(std::chrono::hours(6) - 1ms);
    svc.step();
    EXPECT_EQ(server.requests().size(), 4u);
    clock.advance(1ms);
    svc.step();
    EXPECT_EQ(server.requests().size(), 8u);
    // A requested check runs at once, outside the schedule.
    svc.request_check();
    svc.step();
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace mondrel::updater
