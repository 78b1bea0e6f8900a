// The main window's place: window.json, the saves after moves, the restore at start, the
// fit-to-monitor step, show, and the close button that hides the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/log.hpp"
#include "mainwin/fake_windows.hpp"
#include "mainwin/geometry.hpp"
#include "shell/events.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::mainwin;
using namespace mondrel::mainwin::testing;
namespace stdfs = std::filesystem;

namespace {

struct Fixture : ::testing::Test {
    testkit::TempDir dir;
    FakeWindows wins;
    shell::Events events;
    // The main loop's timers asked for, and the writers handed off the main thread; each test
    // runs them itself.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::function<void()>> spawned;
    std::vector<std::string> notices;
    bool notice_flag = false;
    bool pill_shows = true;  // the pill's answer to a notice
    App app;

    void SetUp() override {
        (void)take_restore_maximized();
        wins.mons = {monitor(0, 0, 1920, 1080)};
        app.windows = &wins;
        app.events = &events;
        app.data_dir = dir.path();
        app.after = [this](std::chrono::milliseconds d, std::function<void()> f) { timers.emplace_back(d, std::move(f)); };
        app.spawn = [this](std::function<void()> f) {
            spawned.push_back(std::move(f));
            return true;
        };
        app.tray_notice_shown = [this] { return notice_flag; };
        app.mark_tray_notice_shown = [this] { notice_flag = true; };
        app.pill_notice = [this](const std::string& m) {
            notices.push_back(m);
            return pill_shows;
        };
        events.keep_history(true);
    }
    void run_writers() {
        auto jobs = std::exchange(spawned, {});
        for (auto& j : jobs) j();
    }
    stdfs::path file() const { return dir / "window.json"; }
    bool has_file() const { return stdfs::exists(file()); }
};

std::string one_entry(const std::string& key, int x, int y, unsigned w, unsigned h, bool max) {
    return "{\n  \"setups\": {\n    \"" + key + "\": {\n      \"x\": " + std::to_string(x) + ",\n      \"y\": " +
           std::to_string(y) + ",\n      \"w\": " + std::to_string(w) + ",\n      \"h\": " + std::to_string(h) +
           ",\n      \"maximized\": " + (max ? "true" : "false") + "\n    }\n  }\n}";
}

}  // namespace

// The delay is a timer of the main loop, not a sleeping thread; the window is asked when it fires
// and the file is written off the main thread.
TEST_F(Fixture, BurstOfMovesWritesOnceAfter800Ms) {
    for (int i = 0; i < 20; ++i) {
        wins.wins["main"].pos = Point{100 + i, 50};
        lib::on_window_event(app, "main", i % 2 ? lib::WindowEvent::Resized : lib::WindowEvent::Moved);
    }
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, std::chrono::milliseconds(800));
    EXPECT_TRUE(spawned.empty());
    EXPECT_FALSE(has_file());
    timers[0].second();
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_FALSE(has_file());  // not written on the main thread
    wins.wins["main"].pos = Point{500, 500};  // after the timer: not part of this save
    run_writers();
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 119, 50, 1296, 859, false));
    // The flag is clear again: the next move sets a new timer.
    lib::on_window_event(app, "main", lib::WindowEvent::Moved);
    EXPECT_EQ(timers.size(), 2u);
    // Events of other windows start nothing.
    app.save_pending = false;
    lib::on_window_event(app, "pill", lib::WindowEvent::Moved);
    EXPECT_EQ(timers.size(), 2u);
}

// Saves asked before the writer gets to them make one writer, which writes the newest; a save
// asked while it writes is written after it, by the same writer.
TEST_F(Fixture, WaitingSavesKeepTheNewestInOrder) {
    wins.wins["main"].pos = Point{10, 10};
    lib::queue_geometry_save(app);
    wins.wins["main"].pos = Point{20, 20};
    lib::queue_geometry_save(app);
    ASSERT_EQ(spawned.size(), 1u);
    run_writers();
    EXPECT_EQ(lib::read_window_file(file()).setups["1920x1080+0+0"], (lib::Saved{20, 20, 1296, 859, false}));

    std::vector<std::string> seen;
    app.spawn = [&](std::function<void()> f) {
        // A save that comes in while the writer is busy with the first.
        wins.wins["main"].pos = Point{40, 40};
        lib::queue_geometry_save(app);
        f();
        seen.push_back(testkit::read_text(file()));
        return true;
    };
    wins.wins["main"].pos = Point{30, 30};
    lib::queue_geometry_save(app);
    ASSERT_EQ(seen.size(), 1u);  // the second save started no writer of its own
    EXPECT_EQ(seen[0], one_entry("1920x1080+0+0", 40, 40, 1296, 859, false));
    // A writer that could not start leaves the way free for the next save.
    app.spawn = [](std::function<void()>) { return false; };
    wins.wins["main"].pos = Point{50, 50};
    lib::queue_geometry_save(app);
    app.spawn = [this](std::function<void()> f) {
        spawned.push_back(std::move(f));
        return true;
    };
    wins.wins["main"].pos = Point{60, 60};
    lib::queue_geometry_save(app);
    ASSERT_EQ(spawned.size(), 1u);
    run_writers();
    EXPECT_EQ(lib::read_window_file(file()).setups["1920x1080+0+0"], (lib::Saved{60, 60, 1296, 859, false}));
}

// Without a main loop's timer a move saves at once (through the writer).
TEST_F(Fixture, WithoutATimerAMoveSavesAtOnce) {
    app.after = nullptr;
    wins.wins["main"].pos = Point{70, 80};
    lib::on_window_event(app, "main", lib::WindowEvent::Moved);
    EXPECT_FALSE(app.save_pending.load());
    run_writers();
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 70, 80, 1296, 859, false));
}

TEST_F(Fixture, FileKeepsOtherSetupsInByteOrder) {
    testkit::write_text(file(), one_entry("2560x1440+-2560+0", 5, 6, 700, 500, true));
    lib::save_geometry(app);
    auto f = lib::read_window_file(file());
    ASSERT_EQ(f.setups.size(), 2u);
    EXPECT_EQ(f.setups.begin()->first, "1920x1080+0+0");
    EXPECT_EQ(f.setups["2560x1440+-2560+0"], (lib::Saved{5, 6, 700, 500, true}));
    std::string text = testkit::read_text(file());
    EXPECT_EQ(text.back(), '}');
    EXPECT_LT(text.find("1920x1080"), text.find("2560x1440"));
}

TEST_F(Fixture, MaximizedSaveKeepsEarlierRectangle) {
    testkit::write_text(file(), one_entry("1920x1080+0+0", 40, 30, 1000, 700, false));
    wins.wins["main"].maximized = true;
    wins.wins["main"].pos = Point{0, 0};
    wins.wins["main"].outer = Size{1920, 1080};
    lib::save_geometry(app);
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 40, 30, 1000, 700, true));
}

TEST_F(Fixture, MaximizedSaveWithoutEntryStoresItsOwnRectangle) {
    wins.wins["main"].maximized = true;
    wins.wins["main"].pos = Point{0, 0};
    wins.wins["main"].outer = Size{1920, 1080};
    lib::save_geometry(app);
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 0, 0, 1920, 1080, true));
}

TEST_F(Fixture, NoWriteWhenHiddenMinimizedFailingOrUnchanged) {
    wins.wins["main"].visible = false;
    lib::save_geometry(app);
    EXPECT_FALSE(has_file());
    wins.wins["main"].visible = true;
    wins.wins["main"].minimized = true;
    lib::save_geometry(app);
    EXPECT_FALSE(has_file());
    wins.wins["main"].minimized = std::nullopt;  // a failed query counts as not minimised
    wins.wins["main"].pos = std::nullopt;
    lib::save_geometry(app);
    EXPECT_FALSE(has_file());
    wins.wins["main"].pos = Point{100, 100};
    lib::save_geometry(app);
    ASSERT_TRUE(has_file());
    struct stat before {};
    ::stat(file().c_str(), &before);
    stdfs::remove(file());
    testkit::write_text(file(), one_entry("1920x1080+0+0", 100, 100, 1296, 859, false));
    struct stat mid {};
    ::stat(file().c_str(), &mid);
    lib::save_geometry(app);  // same entry: the file is not rewritten
    struct stat after {};
    ::stat(file().c_str(), &after);
    EXPECT_EQ(mid.st_ino, after.st_ino);
}

TEST_F(Fixture, DamagedFilesReadAsEmpty) {
    const std::vector<std::string> bad = {
        "",
        "[]",
        "{\"setups\": {\"k\": {\"x\": 1, \"y\": 2, \"w\": 3, \"h\": 4}}}",
        "{\"setups\": {\"k\": {\"x\": 1, \"y\": 2, \"w\": 3, \"h\": 4, \"maximized\": false}}} trailing",
        "{\"setups\": {\"k\": {\"x\": 2147483648, \"y\": 2, \"w\": 3, \"h\": 4, \"maximized\": false}}}",
        "{\"setups\": {\"k\": {\"x\": 1, \"y\": 2, \"w\": -3, \"h\": 4, \"maximized\": false}}}",
        "{\"setups\": {\"k\": {\"x\": 1.0, \"y\": 2, \"w\": 3, \"h\": 4, \"maximized\": false}}}",
        "{\"setups\": {\"k\": {\"x\": 1, \"y\": 2, \"w\": 3, \"h\": 4, \"maximized\": 1}}}",
        "{\"setups\": []}",
    };
    for (const auto& text : bad) {
        testkit::write_text(file(), text);
        EXPECT_TRUE(lib::read_window_file(file()).setups.empty()) << text;
    }
    stdfs::remove(file());
    stdfs::create_directory(file());
    EXPECT_TRUE(lib::read_window_file(file()).setups.empty());
    // Other members are ignored.
    testkit::write_text(dir / "other.json",
                        "{\"v\": 1, \"setups\": {\"k\": {\"x\": -1, \"y\": 2, \"w\": 3, \"h\": 4, \"maximized\": true, \"z\": 0}}}");
    EXPECT_EQ(lib::read_window_file(dir / "other.json").setups.at("k"), (lib::Saved{-1, 2, 3, 4, true}));
}

TEST_F(Fixture, DamagedFileGivesFirstRunSizeAndNextSaveHoldsOnlyThisSetup) {
    for (std::string text : {"", "[]", "{\"setups\": {\"1920x1080+0+0\": {\"x\": 1, \"y\": 2, \"w\": 3, \"h\": 4}}}"}) {
        testkit::write_text(file(), text);
        wins.calls.clear();
        lib::restore_main_window(app, dir.path());
        EXPECT_EQ(wins.calls, (std::vector<std::string>{"main:inner_logical 1280x820", "main:center"})) << text;
    }
    lib::save_geometry(app);
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 100, 100, 1296, 859, false));
}

TEST(FirstRunSize, FollowsTheMonitor) {
    EXPECT_EQ(lib::first_run_size(1920, 1080), (std::pair<double, double>{1280, 820}));
    EXPECT_EQ(lib::first_run_size(1366, 768), (std::pair<double, double>{1150, 640}));
    EXPECT_EQ(lib::first_run_size(800, 600), (std::pair<double, double>{800, 600}));
    EXPECT_EQ(lib::first_run_size(2560, 1440), (std::pair<double, double>{1280, 820}));
}

TEST_F(Fixture, FirstRunUsesLogicalSizeOfPrimary) {
    wins.mons = {monitor(0, 0, 1920, 1080, false), monitor(1920, 0, 2732, 1536, true, 2.0)};
    log::Capture cap;
    lib::restore_main_window(app, dir.path());
    EXPECT_EQ(wins.calls, (std::vector<std::string>{"main:inner_logical 1150x640", "main:center"}));
    EXPECT_TRUE(cap.contains("main window first size: 1150x640"));
    wins.calls.clear();
    wins.mons = {monitor(0, 0, 1920, 1080, false)};  // no primary: nothing is done
    lib::restore_main_window(app, dir.path());
    EXPECT_TRUE(wins.calls.empty());
}

TEST_F(Fixture, RestoreTable) {
    // Work area 0..1920 x 0..1040; frame 16 x 39.
    wins.mons[0].work = {0, 0, 1920, 1040};
    struct Case {
        int x, y;
        unsigned w, h;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        // top-centre 30 px left of the work area: used and moved inside
        {-30 - 500, 100, 1000, 700, {"main:move_to 0,100", "main:inner 984x661"}},
        // 50 px left: not used
        {-50 - 500, 100, 1000, 700, {"main:inner_logical 1280x820", "main:center"}},
        // wider than the work area: work-area width less the frame
        {0, 0, 3000, 700, {"main:move_to 0,0", "main:inner 1904x661"}},
        // below the work area's right edge: moved up and left
        {1500, 900, 800, 600, {"main:move_to 1120,440", "main:inner 784x561"}},
        // top-centre below the work area: not used
        {100, 1040, 800, 600, {"main:inner_logical 1280x820", "main:center"}},
    };
    for (const auto& c : cases) {
        testkit::write_text(file(), one_entry("1920x1080+0+0", c.x, c.y, c.w, c.h, false));
        wins.calls.clear();
        lib::restore_main_window(app, dir.path());
        EXPECT_EQ(wins.calls, c.calls) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // An entry for another arrangement only: first-run size.
    testkit::write_text(file(), one_entry("1366x768+0+0", 10, 10, 800, 600, false));
    wins.calls.clear();
    lib::restore_main_window(app, dir.path());
    EXPECT_EQ(wins.calls, (std::vector<std::string>{"main:inner_logical 1280x820", "main:center"}));
}

TEST_F(Fixture, RestoreWithoutFrameReadsSetsWholeSizeAndLogs) {
    testkit::write_text(file(), one_entry("1920x1080+0+0", 10, 20, 800, 600, true));
    wins.wins["main"].outer = std::nullopt;
    log::Capture cap;
    lib::restore_main_window(app, dir.path());
    EXPECT_EQ(wins.calls, (std::vector<std::string>{"main:move_to 10,20", "main:inner 800x600"}));
    EXPECT_TRUE(cap.contains("main window restored: 800x600 at 10,20, maximized"));
}

TEST_F(Fixture, SavedMaximizedEntryMaximizesAtFirstShowOnly) {
    testkit::write_text(file(), one_entry("1920x1080+0+0", 10, 20, 800, 600, true));
    lib::restore_main_window(app, dir.path());
    auto count = [this] { return std::count(wins.calls.begin(), wins.calls.end(), "main:maximize"); };
    show(app);
    EXPECT_EQ(count(), 1);
    show(app);
    EXPECT_EQ(count(), 1);
}

TEST_F(Fixture, ShowOrderAndNavigate) {
    wins.current = monitor(0, 0, 1920, 1080);
    show(app, std::string("updates"));
    std::vector<std::string> want = {"main:min_logical 960x640", "main:unminimize", "main:show", "main:focus"};
    EXPECT_EQ(wins.calls, want);
    auto h = events.history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].to_json(), R"({"event":"navigate","payload":"updates","target":null})");
    wins.wins.erase("main");
    wins.calls.clear();
    show(app, std::string("updates"));
    EXPECT_TRUE(wins.calls.empty());
    EXPECT_EQ(events.history().size(), 1u);
}

TEST_F(Fixture, FitToMonitorTable) {
    struct Case {
        const char* what;
        MonitorInfo mon;
        Size inner, outer;
        Point pos;
        std::optional<bool> maximized;
        std::vector<std::string> calls;
    };
    MonitorInfo small = monitor(0, 0, 1366, 768);
    small.work = {0, 0, 1366, 728};
    MonitorInfo tiny = monitor(0, 0, 800, 600);
    MonitorInfo hidpi = monitor(0, 0, 2880, 1800, true, 2.0);
    const std::vector<Case> cases = {
        {"oversized shrinks to the work area less the frame", small, {1500, 900}, {1516, 939}, {0, 0}, false,
         {"main:min_logical 960x640", "main:inner_logical 1350x689"}},
        {"a small monitor lowers the minimum", tiny, {700, 500}, {700, 500}, {0, 0}, false,
         {"main:min_logical 800x600", "main:inner_logical 800x600"}},
        {"maximised: only the minimum", small, {1500, 900}, {1516, 939}, {0, 0}, true, {"main:min_logical 960x640"}},
        {"a failed maximised query goes on", small, {1000, 650}, {1016, 689}, {10, 10}, std::nullopt,
         {"main:min_logical 960x640"}},
        {"top edge 10 px above the work area: centred", small, {1000, 650}, {1016, 689}, {10, -10}, false,
         {"main:min_logical 960x640", "main:center"}},
        {"50 px above: centred", small, {1000, 650}, {1016, 689}, {10, -50}, false,
         {"main:min_logical 960x640", "main:center"}},
        {"40 px still inside on the right: kept", small, {1000, 650}, {1016, 689}, {1326, 10}, false,
         {"main:min_logical 960x640"}},
        {"39 px inside on the right: centred", small, {1000, 650}, {1016, 689}, {1327, 10}, false,
         {"main:min_logical 960x640", "main:center"}},
        {"40 px inside on the left: kept", small, {1000, 650}, {1016, 689}, {-976, 10}, false,
         {"main:min_logical 960x640"}},
        {"scale 2 works in logical pixels", hidpi, {2000, 1400}, {2000, 1400}, {0, 0}, false,
         {"main:min_logical 960x640"}},
        {"too small grows to the minimum", small, {800, 600}, {816, 639}, {0, 0}, false,
         {"main:min_logical 960x640", "main:inner_logical 960x640"}},
    };
    for (const auto& c : cases) {
        wins.current = c.mon;
        auto& w = wins.wins["main"];
        w.inner = c.inner;
        w.outer = c.outer;
        w.pos = c.pos;
        w.maximized = c.maximized;
        wins.calls.clear();
        fit_to_monitor(wins);
        EXPECT_EQ(wins.calls, c.calls) << c.what;
    }
    // No current monitor: the primary one; none at all: nothing.
    wins.current.reset();
    wins.mons = {};
    wins.calls.clear();
    fit_to_monitor(wins);
    EXPECT_TRUE(wins.calls.empty());
}

TEST_F(Fixture, CloseHidesAndTellsOnce) {
    EXPECT_TRUE(lib::on_window_event(app, "main", lib::WindowEvent::CloseRequested));
    EXPECT_FALSE(wins.wins["main"].visible);
    ASSERT_EQ(spawned.size(), 1u);  // saved at once, written off the main thread
    run_writers();
    EXPECT_TRUE(has_file());
    wins.wins["main"].visible = true;
    EXPECT_TRUE(lib::on_window_event(app, "main", lib::WindowEvent::CloseRequested));
    EXPECT_FALSE(wins.wins["main"].visible);
    EXPECT_EQ(notices, (std::vector<std::string>{"Quevra Voice is still running in the tray"}));
    EXPECT_TRUE(notice_flag);
    for (const char* other : {"pill", "recbar", "live"}) {
        wins.wins[other] = {};
        EXPECT_FALSE(lib::on_window_event(app, other, lib::WindowEvent::CloseRequested)) << other;
        EXPECT_TRUE(wins.wins[other].visible) << other;
    }
    EXPECT_EQ(notices.size(), 1u);
}

// Without a pill to show it, the notice is not marked as given: the next close tells again.
TEST_F(Fixture, TrayNoticeCountsOnlyOnceThePillShowedIt) {
    pill_shows = false;
    for (int close = 0; close < 2; ++close) {
        wins.wins["main"].visible = true;
        EXPECT_TRUE(lib::on_window_event(app, "main", lib::WindowEvent::CloseRequested));
        EXPECT_FALSE(notice_flag);
    }
    EXPECT_EQ(notices.size(), 2u);
    pill_shows = true;
    EXPECT_TRUE(lib::on_window_event(app, "main", lib::WindowEvent::CloseRequested));
    EXPECT_TRUE(notice_flag);
    EXPECT_TRUE(lib::on_window_event(app, "main", lib::WindowEvent::CloseRequested));
    EXPECT_EQ(notices.size(), 3u);
}

TEST_F(Fixture, ScaleChangeFitsOnlyTheMainWindow) {
    wins.current = monitor(0, 0, 1920, 1080);
    lib::on_window_event(app, "pill", lib::WindowEvent::ScaleFactorChanged);
    EXPECT_TRUE(wins.calls.empty());
    lib::on_window_event(app, "main", lib::WindowEvent::ScaleFactorChanged);
    EXPECT_EQ(wins.calls, (std::vector<std::string>{"main:min_logical 960x640"}));
}

// A window layer whose answers may be read from several threads at once.
TEST_F(Fixture, ConcurrentSavesLeaveOneWholeVersion) {
    wins.wins["main"].pos = Point{10, 20};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) {
                lib::save_geometry(app);
                stdfs::remove(file());
            }
        });
    for (auto& t : threads) t.join();
    lib::save_geometry(app);
    EXPECT_EQ(testkit::read_text(file()), one_entry("1920x1080+0+0", 10, 20, 1296, 859, false));
    EXPECT_FALSE(stdfs::exists(dir / "window.json.tmp"));
}
