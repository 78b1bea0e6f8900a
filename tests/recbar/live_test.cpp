// The live window over a window layer in memory: docked beside the bar, where it goes when there
// is little room, its saved size and rectangle, undocking by a move, the settle time after moves,
// its close button, and following the bar as the bar key hides and shows it.
#include "recbar/bar_fixture.hpp"

using namespace mondrel;
using namespace mondrel::recbar;
using namespace mondrel::recbar::testing;
using namespace std::chrono_literals;

namespace {

struct LiveTest : BarFixture {
    // A recording with the bar shown at its default spot (card 1610..1904 x 972..1024).
    void recording_with_bar() {
        recording_id = 42;
        apply(recording());
        run_later();
    }
    void set_dock_size(uint32_t w, uint32_t h) {
        app->update_settings([&](settings::Settings& s) { s.notes.live_dock_size = {w, h}; });
    }
    // The user moves or resizes the live window to this rectangle.
    void user_puts_live(int x, int y, uint32_t w, uint32_t h) {
        windows.wins["live"].pos = mainwin::Point{x, y};
        windows.wins["live"].outer = windows.wins["live"].inner = mainwin::Size{w, h};
        live->on_window_event(lib::WindowEvent::Moved);
    }
};

}  // namespace

TEST_F(LiveTest, DocksAboveABarAtTheBottomRightWithItsRightEdgeAligned) {
    recording_with_bar();
    forget();
    live->show(true);
    EXPECT_EQ(calls_of("live"), (std::vector<std::string>{"created pinned", "move_resize 1144,406 760x560", "on_top",
                                                           "show", "focus"}));
    // 1144 + 760 = 1904, the bar's right edge; 406 + 560 + 6 = 972, the bar's top.
    EXPECT_EQ(live->put(), (lib::Rect{1144, 406, 1904, 966}));
    EXPECT_EQ(events("live-open", "*"), std::vector<std::string>{"null"});
    EXPECT_EQ(events("live-visible", "recbar"), std::vector<std::string>{"true"});
    EXPECT_TRUE(logged("mondrel_lib::livewin: live window shown"));
    EXPECT_TRUE(live->wanted());
}

TEST_F(LiveTest, DockedSizeAndRoomDecideTheRectangle) {
    struct Case {
        const char* name;
        int screen_h;
        std::array<uint32_t, 2> dock;
        std::optional<Spot> spot;  // none: the default spot
        lib::Rect put;
    };
    const Case cases[] = {
        // The bar at 592..644 on a 700-high screen; 1000 high fits neither way: the larger room.
        {"room above is larger", 700, {760, 1000}, std::nullopt, {1144, 0, 1904, 586}},
        // Equal rooms (298 each): below.
        {"tie goes below", 700, {760, 1000}, Spot{1904, 304, SpotSide::Right}, {1144, 362, 1904, 660}},
        // Below the bar when it fits there.
        {"below", 1080, {760, 560}, Spot{1904, 100, SpotSide::Right}, {1144, 158, 1904, 718}},
        // A left-anchored bar lines the window up with its left edge.
        {"left edge", 1080, {760, 560}, Spot{100, 100, SpotSide::Left}, {100, 158, 860, 718}},
        // Clamped to 380 x 1600 logical pixels.
        {"clamped small", 2400, {200, 2000}, std::nullopt, {1524, 686, 1904, 2286}},
        {"clamped huge", 2400, {0, 4294967295u}, std::nullopt, {1524, 686, 1904, 2286}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.mons = {screen(0, 0, 1920, c.screen_h)};
        set_dock_size(c.dock[0], c.dock[1]);
        recording_with_bar();
        if (c.spot) bar->set_spot(*c.spot);
        live->show(true);
        EXPECT_EQ(live->put(), c.put);
        const auto& w = windows.wins["live"];
        EXPECT_EQ(*w.pos, (mainwin::Point{c.put.left, c.put.top}));
        EXPECT_EQ(w.outer->h, uint32_t(c.put.bottom - c.put.top));
        apply(kHidden);
        bar->set_spot(std::nullopt);
    }
}

TEST_F(LiveTest, UndockedItUsesItsSavedRectangleOnlyWhenItFitsTheMonitor) {
    app->update_settings([](settings::Settings& s) { s.notes.live_docked = false; });
    windows.pointer_script = {mainwin::Pointer{100, 100, false}};
    struct Case {
        std::array<int32_t, 4> saved;
        lib::Rect expected;
    };
    const Case cases[] = {
        {{100, 120, 800, 600}, {100, 120, 900, 720}},
        // 2000 wide and starting right of W.right - 80: the default, 24 px from the right, 90 down.
        {{1850, 100, 2000, 700}, {1136, 90, 1896, 850}},
        {{100, 120, 300, 600}, {1136, 90, 1896, 850}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {1136, 90, 1896, 850}},
    };
    for (const auto& c : cases) {
        app->update_settings([&](settings::Settings& s) { s.notes.live_geometry = {{"DP-1", c.saved}}; });
        live->show(false);
        windows.wins.erase("live");
        live->show(true);
        const auto& w = windows.wins["live"];
        EXPECT_EQ(*w.pos, (mainwin::Point{c.expected.left, c.expected.top})) << c.saved[0];
        EXPECT_EQ(*w.outer, (mainwin::Size{uint32_t(c.expected.right - c.expected.left),
                                           uint32_t(c.expected.bottom - c.expected.top)}));
    }
}

TEST_F(LiveTest, MovesSettleFor400msAndAUserMoveUndocksIt) {
    recording_with_bar();
    live->show(true);
    forget();
    // Three moves 100 ms apart: one follow-up, 400 ms after the last.
    for (int i = 0; i < 3; ++i) {
        user_puts_live(1100 - 20 * i, 380 - 10 * i, 760, 560);
        advance(100ms);
    }
    advance(299ms);
    EXPECT_FALSE(logged("mondrel_lib::livewin: live window undocked"));
    advance(1ms);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "mondrel_lib::livewin: live window undocked"), 1);
    advance(2s);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "mondrel_lib::livewin: live window undocked"), 1);
    EXPECT_EQ(events("live-docked", "live"), std::vector<std::string>{"false"});
    const json::Json notes = saved_settings()["notes"];
    EXPECT_EQ(notes["live_docked"], false);
    EXPECT_EQ(notes["live_geometry"], (json::Json{{"DP-1", {1060, 360, 760, 560}}}));
    // Undocked, the bar no longer takes it along.
    forget();
    live->follow_bar();
    EXPECT_TRUE(calls_of("live").empty());
}

TEST_F(LiveTest, ResizingTheDockedWindowStoresItsSizeFromSevenPixels) {
    recording_with_bar();
    live->show(true);
    // Our own placement and a 5-pixel change: nothing.
    live->on_window_event(lib::WindowEvent::Moved);
    advance(400ms);
    user_puts_live(1144, 406, 765, 560);
    advance(400ms);
    EXPECT_FALSE(stdfs::exists(dir / "settings.json"));
    forget();
    user_puts_live(1144, 406, 780, 560);
    advance(400ms);
    EXPECT_EQ(saved_settings()["notes"]["live_dock_size"], (json::Json{780, 560}));
    EXPECT_EQ(saved_settings()["notes"]["live_docked"], true);
    run_later();
    // Docked again at the new size, right edges aligned.
    EXPECT_EQ(calls_of("live"), std::vector<std::string>{"move_resize 1124,406 780x560"});
}

TEST_F(LiveTest, CloseButtonOnlyHidesIt) {
    recording_with_bar();
    live->show(true);
    forget();
    EXPECT_TRUE(live->on_window_event(lib::WindowEvent::CloseRequested));
    EXPECT_EQ(calls_of("live"), std::vector<std::string>{"hide_now"});
    EXPECT_TRUE(windows.exists("live"));
    EXPECT_FALSE(live->wanted());
    EXPECT_EQ(events("live-visible", "recbar"), std::vector<std::string>{"false"});
    // The recording and its bar go on.
    EXPECT_TRUE(calls_of("recbar").empty());
    EXPECT_TRUE(bar->shown());
}

TEST_F(LiveTest, BarKeyTakesTheDockedWindowAlongUnlessItWasClosed) {
    recording_with_bar();
    live->show(true);
    forget();
    bar->toggle_from_key();
    run_later();
    EXPECT_EQ(calls_of("live"), std::vector<std::string>{"hide_now"});
    EXPECT_EQ(events("live-visible", "recbar"), std::vector<std::string>{"false"});
    EXPECT_TRUE(live->hidden_with_bar());
    forget();
    bar->toggle_from_key();
    run_later();
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
    EXPECT_EQ(*windows.wins["live"].pos, (mainwin::Point{1144, 406}));
    EXPECT_EQ(events("live-visible", "recbar").back(), "true");
    EXPECT_FALSE(live->hidden_with_bar());
    // Closed while the bar was away: it stays closed.
    bar->toggle_from_key();
    run_later();
    live->on_window_event(lib::WindowEvent::CloseRequested);
    forget();
    bar->toggle_from_key();
    run_later();
    EXPECT_FALSE(windows.is_visible("live").value_or(true));
    EXPECT_TRUE(events("live-open").empty());
}

TEST_F(LiveTest, ShowingItWhileTheBarIsCollapsedExpandsTheBar) {
    recording_with_bar();
    bar->collapsed().store(true);
    forget();
    live->show(true);
    EXPECT_FALSE(bar->collapsed().load());
    EXPECT_EQ(events("recbar-collapsed"), std::vector<std::string>{"false"});
    EXPECT_EQ(live->put(), (lib::Rect{1144, 406, 1904, 966}));
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
}

TEST_F(LiveTest, WithoutABarItOpensUndockedOrWaitsForTheBar) {
    windows.pointer_script = {mainwin::Pointer{100, 100, false}};
    // Nothing recording: at the default undocked place, still docked in the settings.
    live->show(true);
    EXPECT_EQ(*windows.wins["live"].pos, (mainwin::Point{1136, 90}));
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
    EXPECT_TRUE(app->settings().notes.live_docked);
    // A recording whose bar has no state yet: the window waits and comes with the bar.
    live->show(false);
    recording_id = 42;
    forget();
    live->show(true);
    EXPECT_TRUE(live->hidden_with_bar());
    EXPECT_FALSE(windows.is_visible("live").value_or(true));
    EXPECT_TRUE(events("live-open").empty());
    apply(recording());
    run_later();
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
    EXPECT_EQ(live->put(), (lib::Rect{1144, 406, 1904, 966}));
    // The bar key had hidden the bar: showing the window brings the bar back with it.
    bar->toggle_from_key();
    run_later();
    live->show(false);
    live->show(true);
    EXPECT_TRUE(bar->shown());
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
}

TEST_F(LiveTest, AWindowThatCantBeMadeIsSaidAndRetried) {
    live_creatable = false;
    live->show(true);
    EXPECT_TRUE(logged("mondrel_lib::livewin: live window not created: no display"));
    EXPECT_TRUE(sent.empty());
    live_creatable = true;
    windows.pointer_script = {mainwin::Pointer{100, 100, false}};
    live->show(true);
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
}

TEST_F(LiveTest, PortHandsTheRecordingsStatesToTheMainThreadInOrder) {
    livewin::BarPort port(*bar, *live, host);
    main_is_elsewhere = true;
    port.recbar_state(*json::parse_ordered(recording(42, 1000)));
    port.recbar_state(*json::parse_ordered(kHidden));
    port.recbar_state(*json::parse_ordered(recording(43, 0)));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(windows.calls_now().empty());
    run_later();
    EXPECT_EQ(events("recbar"), (std::vector<std::string>{recording(42, 1000), kHidden, recording(43, 0)}));
    EXPECT_TRUE(bar->shown());
    // The live window's request goes the same way.
    windows.pointer_script = {mainwin::Pointer{100, 100, false}};
    port.live_window(true);
    EXPECT_FALSE(windows.exists("live"));
    run_later();
    EXPECT_TRUE(windows.is_visible("live").value_or(false));
}

TEST_F(LiveTest, TheDockedWindowFollowsTheBarsDragToItsNewSpot) {
    recording_with_bar();
    live->show(true);
    // The card dragged from 1610,972 to 410,72: it snaps to nothing, anchored left.
    windows.pointer_script = {mainwin::Pointer{1700, 990, true}, mainwin::Pointer{1000, 500, true},
                              mainwin::Pointer{500, 90, true}, mainwin::Pointer{500, 90, false}};
    bar->drag();
    run_later();
    EXPECT_EQ(bar->spot(), (Spot{410, 72, SpotSide::Left}));
    // Below the bar now, lined up with its left edge.
    EXPECT_EQ(live->put(), (lib::Rect{410, 130, 1170, 690}));
    EXPECT_EQ(*windows.wins["live"].pos, (mainwin::Point{410, 130}));
}

TEST_F(LiveTest, TheToggleAndThePinActOnTheMainThread) {
    recording_with_bar();
    main_is_elsewhere = true;
    // Never opened: the pin only waits for the window; the toggle shows it.
    live->pin_on_main(false);
    live->toggle_on_main();
    EXPECT_FALSE(windows.wins.count("live"));
    run_later();
    ASSERT_TRUE(windows.wins.count("live"));
    EXPECT_TRUE(windows.wins["live"].visible);
    // Visible: the toggle hides it; hidden: it comes back. The pin reaches the open window.
    forget();
    live->toggle_on_main();
    run_later();
    EXPECT_FALSE(windows.wins["live"].visible);
    live->toggle_on_main();
    live->pin_on_main(false);
    run_later();
    EXPECT_TRUE(windows.wins["live"].visible);
    const auto calls = calls_of("live");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "hide_now");
    EXPECT_EQ(calls.back(), "not_on_top");
}
