// The recording bar and the live window in the running program, on a private X server and a
// private sound server: the record key starts a recording, the bar maps at its spot with the live
// window docked above it, the bar key takes both away and brings them back, and a move of the
// live window by another program undocks it in settings.json.
#include <gtest/gtest.h>
#include <signal.h>

#include "audio/pulse_daemon.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "settings/settings.hpp"
#include "shell/xvfb_kit.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::desktoptest;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

std::optional<WinInfo> titled(const std::string& title) {
    for (auto& w : windows())
        if (w.title == title) return w;
    return std::nullopt;
}

bool mapped_at(const std::string& title, int x, int y, int w, int h) {
    auto win = titled(title);
    return win && win->mapped && win->x == x && win->y == y && win->width == w && win->height == h;
}

// The bar as the page sized it: the page reports its card's edges (the window holds a 6 px margin
// around the card), so the card's right edge and bottom sit `margin` px in from the screen's
// corner whatever the card's width. The window's first size, before the page's report, never fits.
bool bar_at_corner(const std::string& title, int margin) {
    auto win = titled(title);
    return win && win->mapped && win->height == 64 && win->x + win->width == 1920 - margin + 6 &&
           win->y + win->height == 1080 - margin + 6;
}

bool unmapped(const std::string& title) {
    auto win = titled(title);
    return win && !win->mapped;
}

// What is on the screen, for a failure's message.
std::string screen() {
    std::string out;
    for (auto& w : windows())
        if (!w.title.empty())
            out += w.title + (w.mapped ? " mapped at " : " unmapped at ") + std::to_string(w.x) + "," +
                   std::to_string(w.y) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
    return out;
}

bool key(const std::string& keys) {
    auto r = proc::run({"xdotool", "key", keys});
    return r && r->exit_code == 0;
}

}  // namespace

TEST(RecbarDesktop, RecordingShowsTheBarWithTheLiveWindowDockedAndAMoveUndocksIt) {
    testaudio::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.start_error();
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir data;
    settings::Settings s;
    s.onboarding.completed = true;
    s.general.start_with_windows = false;
    ASSERT_TRUE(settings::save(data.path(), s).ok());
    proc::Options o;
    // A home of its own: the recording's note folder goes under its documents folder.
    o.env_set = {{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}, {"HOME", data.path().string()}};
    testkit::BusSession session({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(session.ok()) << session.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    ASSERT_TRUE(testkit::wait_dictation_key(log, 60s));

    ASSERT_TRUE(key("ctrl+alt+n"));
    // No panels on this screen: the card 16 px in from the corner, the live window above it, its
    // right edge on the card's and 6 px over the card's top.
    const char* bar = "Quevra Voice recording";
    const char* live = "Quevra Voice live";
    auto placed = [&] { return bar_at_corner(bar, 16) && mapped_at(live, 1904 - 760, 1080 - 16 - 52 - 6 - 560, 760, 560); };
    EXPECT_TRUE(wait_for(placed, 20s)) << screen() << testkit::read_text(log);

    // The bar key takes the bar and the docked window away, and brings both back.
    ASSERT_TRUE(key("ctrl+alt+b"));
    EXPECT_TRUE(wait_for([&] { return unmapped(bar) && unmapped(live); }, 5s)) << screen();
    ASSERT_TRUE(key("ctrl+alt+b"));
    EXPECT_TRUE(wait_for(placed, 5s)) << screen() << testkit::read_text(log);

    // Moved by another program, the live window undocks. Without a window manager its map brought
    // no configure notice, so the first one it gets counts as its own placement: moved again
    // until one counts.
    const unsigned long id = titled(live)->id;
    auto undocked = [&] {
        auto v = json::parse(testkit::read_text(data / "settings.json"));
        return v && (*v)["notes"]["live_docked"] == false;
    };
    int moved_to = 0;
    for (int attempt = 0; attempt < 4 && !undocked(); ++attempt) {
        moved_to = 300 + attempt;
        auto r = proc::run({"xdotool", "windowmove", "--sync", std::to_string(id), std::to_string(moved_to), "200"});
        ASSERT_TRUE(r && r->exit_code == 0);
        wait_for(undocked, 2s);
    }
    ASSERT_TRUE(undocked());
    // The place is stored once the window has settled there.
    const json::Json place{{"screen", {moved_to, 200, 760, 560}}};
    EXPECT_TRUE(wait_for(
        [&] {
            auto v = json::parse(testkit::read_text(data / "settings.json"));
            return v && (*v)["notes"]["live_geometry"] == place;
        },
        5s))
        << testkit::read_text(data / "settings.json");
    EXPECT_EQ(testkit::lines_with(log, "live window undocked"), 1);
    EXPECT_EQ(session.signal_and_wait(SIGTERM, 30s), 0);
}
