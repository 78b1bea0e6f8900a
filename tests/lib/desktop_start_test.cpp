// The main window at a desktop start: shown, or kept in the tray at a sign-in start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "settings/settings.hpp"
#include "shell/xvfb_kit.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::desktoptest;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

bool main_mapped() {
    auto w = window_titled("Quevra Voice");
    return w && w->mapped && w->width > 400;
}

// Starts a copy under its own session bus and tells whether its main window got mapped once the
// start finished.
bool main_shown_after_start(bool autostart, bool completed, bool minimized) {
    Xvfb x;
    if (!x.ok()) {
        ADD_FAILURE() << "no X server";
        return false;
    }
    testkit::TempDir data;
    settings::Settings s;
    s.onboarding.completed = completed;
    s.general.start_minimized = minimized;
    s.general.start_with_windows = false;
    EXPECT_TRUE(settings::save(data.path(), s).ok());
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}};
    std::vector<std::string> argv{testkit::mondrel_binary().string()};
    if (autostart) argv.push_back("--autostart");
    testkit::BusSession session(argv, o);
    if (!session.ok()) return false;
    // The core has started when the bridge-free copy has both databases; the window rule follows.
    const bool started = wait_for([&] { return stdfs::exists(data.path() / "notes.db"); }, 60s);
    EXPECT_TRUE(started);
    bool shown = wait_for(main_mapped, 10s);  // a loaded machine maps it seconds after the core
    session.signal_and_wait(SIGTERM, 30s);
    return shown;
}

}  // namespace

TEST(DesktopStart, SignInStartStaysInTheTrayOnlyWhenSetUpAndMinimized) {
    EXPECT_FALSE(main_shown_after_start(true, true, true));
    EXPECT_TRUE(main_shown_after_start(true, false, true));
    EXPECT_TRUE(main_shown_after_start(true, true, false));
    EXPECT_TRUE(main_shown_after_start(false, true, true));
}
