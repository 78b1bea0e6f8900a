// The recording bar over a window layer in memory: which states reach its page, when the window
// shows and hides, the bar key, the page's size report, the default and saved spots, dragging
// with a scripted pointer, snapping and keeping the bar on the screen.
#include <thread>

#include "recbar/bar_fixture.hpp"

using namespace mondrel;
using namespace mondrel::recbar;
using namespace mondrel::recbar::testing;
using namespace std::chrono_literals;

namespace {

using BarTest = BarFixture;
using mainwin::Pointer;

int count(const std::vector<std::string>& v, const std::string& what) { return int(std::count(v.begin(), v.end(), what)); }

}  // namespace

TEST_F(BarTest, FirstRecordingShowsTheBarAtItsDefaultSpotAndHiddenEndsIt) {
    apply(recording());
    EXPECT_EQ(events("recbar", "recbar"), std::vector<std::string>{recording()});
    // The card's right edge 16 px in from the work area's, its bottom 16 px above the panel.
    EXPECT_EQ(bar->spot(), (Spot{1904, 972, SpotSide::Right}));
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"place 1604,966 460x64 show"});
    EXPECT_EQ(events("recbar-space"),
              std::vector<std::string>{R"({"above":972.0,"below":68.0,"fade":false,"left":1904.0,"right":16.0,"side":"right"})"});
    EXPECT_TRUE(bar->shown());

    forget();
    apply(kHidden);
    EXPECT_EQ(events("recbar"), std::vector<std::string>{kHidden});
    EXPECT_EQ(events("recbar-collapsed"), std::vector<std::string>{"false"});
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"hide_now"});
    forget();
    apply(kHidden);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(windows.calls_now().empty());
    EXPECT_FALSE(bar->shown());
}

TEST_F(BarTest, EqualToastsAreSentOnceAndRecordingsEveryTime) {
    apply(toast("Note ready"));
    apply(toast("Note ready"));
    apply(toast("Summary ready"));
    EXPECT_EQ(events("recbar"), (std::vector<std::string>{toast("Note ready"), toast("Summary ready")}));
    // A toast while nothing records shows the bar (its page shows the message).
    EXPECT_TRUE(bar->shown());
    forget();
    apply(recording());
    apply(recording());
    EXPECT_EQ(events("recbar").size(), 2u);
}

TEST_F(BarTest, AShownBarIsPutOnTopAgainOnTheFirstAndEveryFifthUpdate) {
    apply(recording(42, 0));
    for (int i = 1; i <= 11; ++i) apply(recording(42, uint64_t(i) * 1000));
    // Updates 1, 6 and 11 after the one that showed it.
    EXPECT_EQ(count(calls_of("recbar"), "raise"), 3);
    EXPECT_EQ(events("recbar").size(), 12u);
}

TEST_F(BarTest, BarKeyHidesTheBarAndBringsItBack) {
    apply(recording());
    forget();
    bar->toggle_from_key();
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"hide_now"});
    EXPECT_TRUE(bar->hidden_by_key());
    // Later states still reach the page, but the bar stays hidden.
    apply(recording(42, 5000));
    EXPECT_EQ(events("recbar").size(), 1u);
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"hide_now"});
    bar->toggle_from_key();
    EXPECT_TRUE(bar->shown());
    EXPECT_FALSE(bar->hidden_by_key());
    EXPECT_TRUE(logged("mondrel_lib::recbar: recording bar shown"));
    EXPECT_EQ(calls_of("recbar"), (std::vector<std::string>{"hide_now", "place 1604,966 460x64 show", "raise"}));
    // Hidden by the key when the recording ends: the next recording shows the bar by itself.
    bar->toggle_from_key();
    apply(kHidden);
    EXPECT_FALSE(bar->hidden_by_key());
    forget();
    apply(recording(43));
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"place 1604,966 460x64 show"});
}

TEST_F(BarTest, BarKeyWithNothingRecordingOnlySaysSo) {
    const std::string line = "mondrel_lib::recbar: recording bar key: nothing is recording";
    // No state yet, the end of a recording, and a toast the key has put away: nothing to show.
    for (const std::optional<std::string>& last : {std::optional<std::string>(), std::optional(kHidden),
                                                    std::optional(toast("Saved"))}) {
        if (last) apply(*last);
        if (bar->shown()) bar->toggle_from_key();
        forget();
        logs.clear();
        bar->toggle_from_key();
        EXPECT_TRUE(logged(line)) << (last ? *last : "no state");
        EXPECT_TRUE(windows.calls_now().empty());
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(bar->shown());
    }
}

TEST_F(BarTest, BarKeyExpandsTheMiniPillAtTheFullBarsSpot) {
    apply(recording());
    bar->collapsed().store(true);
    bar->set_spot(Spot{1904, 1000, SpotSide::Right});
    forget();
    bar->toggle_from_key();
    EXPECT_FALSE(bar->collapsed().load());
    EXPECT_EQ(events("recbar-collapsed"), std::vector<std::string>{"false"});
    EXPECT_EQ(bar->spot(), (Spot{1904, 972, SpotSide::Right}));
    EXPECT_EQ(calls_of("recbar"), (std::vector<std::string>{"place 1604,966 460x64 show", "raise"}));
}

TEST_F(BarTest, PageSizeReportsAreDefaultedAndClamped) {
    struct Case {
        double w, h;
        std::optional<double> ox, oy, rx, by;
        Bar::ContentSize size;
        Bar::Offsets offsets;  // ox, rx, oy, by
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {300, 64, {}, {}, {}, {}, {300, 64}, {6, 294, 6, 58}},
        {10, 64, {}, {}, {}, {}, {16, 64}, {6, 4, 6, 58}},
        {5000, 1500, -4.0, {}, {}, 3000.0, {2000, 1200}, {0, 2000, 6, 2000}},
        {300, 64, {}, 20.0, {}, {}, {300, 64}, {6, 294, 20, 72}},
        // Not a number: the lower bound.
        {nan, -nan, nan, {}, {}, {}, {16, 16}, {0, 0, 6, 58}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        bar->size_from_ui(c.w, c.h, c.ox, c.oy, c.rx, c.by);
        EXPECT_EQ(bar->size().width, c.size.width);
        EXPECT_EQ(bar->size().height, c.size.height);
        const auto o = bar->offsets();
        EXPECT_EQ(o.ox, c.offsets.ox);
        EXPECT_EQ(o.rx, c.offsets.rx);
        EXPECT_EQ(o.oy, c.offsets.oy);
        EXPECT_EQ(o.by, c.offsets.by);
    }
    // Nothing moves while the bar is hidden.
    EXPECT_TRUE(windows.calls_now().empty());
}

TEST_F(BarTest, DefaultSpotFollowsTheMonitorsScale) {
    windows.mons = {screen(0, 0, 1920, 1080, 40, 1.5)};
    EXPECT_EQ(bar->choose_spot(), (Spot{1920 - 24, 1040 - 24 - 78, SpotSide::Right}));
    // A card lower than 28 logical pixels still reserves 28.
    windows.mons = {screen(0, 0, 1920, 1080)};
    bar->size_from_ui(300, 30, 6.0, 6.0, 294.0, 20.0);
    EXPECT_EQ(bar->choose_spot(), (Spot{1904, 1040 - 16 - 28, SpotSide::Right}));
    windows.mons.clear();
    EXPECT_EQ(bar->choose_spot(), std::nullopt);
}

TEST_F(BarTest, SavedSpotsCountOnlyForTheSameMonitorsAndOnAWorkArea) {
    auto saved = [&](const std::string& key, Spot s) {
        app->update_settings([&](settings::Settings& set) {
            set.notes.bar_spots.clear();
            set.notes.bar_spots[key].bar = s;
        });
    };
    const Spot fallback{1904, 972, SpotSide::Right};
    struct Case {
        std::string key;
        Spot spot;
        std::optional<Spot> chosen;
    };
    const Case cases[] = {
        {"1920x1080+0+0", {500, 300, SpotSide::Left}, Spot{500, 300, SpotSide::Left}},
        {"2560x1440+0+0", {500, 300, SpotSide::Left}, fallback},
        {"1920x1080+0+0", {5000, 300, SpotSide::Left}, fallback},
        // On the panel, below the work area.
        {"1920x1080+0+0", {500, 1050, SpotSide::Left}, fallback},
        {"1920x1080+0+0", {INT32_MIN, INT32_MAX, SpotSide::Right}, fallback},
    };
    for (const auto& c : cases) {
        saved(c.key, c.spot);
        EXPECT_EQ(bar->choose_spot(), c.chosen) << c.key << " " << c.spot.x;
    }
}

TEST_F(BarTest, WithoutMonitorsTheBarShowsWhereItIs) {
    windows.mons.clear();
    windows.wins["recbar"].pos = mainwin::Point{40, 30};
    apply(recording());
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"place 40,30 460x64 show"});
    EXPECT_TRUE(events("recbar-space").empty());
    EXPECT_EQ(bar->visible_rect(), std::nullopt);
}

TEST_F(BarTest, ScaleChangeRefitsOnlyAShownBar) {
    bar->on_window_event(lib::WindowEvent::ScaleFactorChanged);
    EXPECT_TRUE(windows.calls_now().empty());
    apply(recording());
    forget();
    windows.wins["recbar"].scale = 2.0;
    bar->on_window_event(lib::WindowEvent::ScaleFactorChanged);
    // Twice the size; the card's right edge stays at the spot's x.
    // Twice as high, the card would reach below the work area: it moves up into it.
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"place 1304,924 920x128"});
    EXPECT_EQ(bar->spot(), (Spot{1904, 936, SpotSide::Right}));
}

namespace {

// A drag: the button goes down at `from`, the pointer passes through `via`, and is let go there.
std::vector<std::optional<Pointer>> drag_script(Pointer from, std::vector<Pointer> via) {
    std::vector<std::optional<Pointer>> out{from};
    for (auto p : via) out.push_back(Pointer{p.x, p.y, true});
    Pointer up = via.empty() ? from : via.back();
    up.left_down = false;
    out.push_back(up);
    return out;
}

}  // namespace

TEST_F(BarTest, DraggedNearAnEdgeTheBarSnapsAndItsSpotIsSaved) {
    apply(recording());  // window at 1604,966; card 1610..1904 x 972..1024
    struct Case {
        const char* name;
        mainwin::Point window_to;  // where the drag leaves the window
        Spot spot;
        mainwin::Point window_after;
    };
    const Case cases[] = {
        // The card's left edge 10 px from the screen's: to the margin, anchored left.
        {"near left", {4, 566}, {8, 572, SpotSide::Left}, {2, 566}},
        // In the middle of the right half: no snap, anchored by its right edge.
        {"right half", {1294, 494}, {1594, 500, SpotSide::Right}, {1294, 494}},
        // Partly below the work area: 8 px above its bottom.
        {"below", {700, 994}, {706, 1040 - 52 - 8, SpotSide::Left}, {700, 974}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mainwin::Point from = bar_at();
        const Pointer down{from.x + 100, from.y + 20, true};
        windows.pointer_script =
            drag_script(down, {{from.x + 102, from.y + 20}, {c.window_to.x + 100, c.window_to.y + 20}});
        bar->drag();
        EXPECT_EQ(bar->spot(), c.spot);
        EXPECT_EQ(bar_at(), c.window_after);
        const json::Json saved = saved_settings()["notes"]["bar_spots"]["1920x1080+0+0"];
        EXPECT_EQ(saved["bar"],
                  (json::Json{{"x", c.spot.x}, {"y", c.spot.y}, {"side", c.spot.side == SpotSide::Left ? "left" : "right"}}));
        EXPECT_TRUE(saved["mini"].is_null());
    }
    // In settings.json a spot's members come as x, y, side.
    const std::string text = testkit::read_text(dir / "settings.json");
    const size_t bar_at = text.find("\"bar\": {");
    ASSERT_NE(bar_at, std::string::npos);
    const size_t x = text.find("\"x\": 706", bar_at), y = text.find("\"y\": 980", bar_at),
                 side = text.find("\"side\": \"left\"", bar_at);
    EXPECT_TRUE(x < y && y < side && side != std::string::npos) << text.substr(bar_at, 80);
}

TEST_F(BarTest, AClickMovesAndSavesNothing) {
    apply(recording());
    forget();
    windows.pointer_script = drag_script({1700, 990, true}, {{1703, 993}, {1701, 987}});
    bar->drag();
    EXPECT_TRUE(calls_of("recbar").empty());
    EXPECT_EQ(bar->spot(), (Spot{1904, 972, SpotSide::Right}));
    EXPECT_FALSE(stdfs::exists(dir / "settings.json"));
}

TEST_F(BarTest, ADragThatComesBackIsStillADrag) {
    apply(recording());
    forget();
    // Past 3 px, then back where it started: the window follows every step, and the drop snaps
    // the card from the default 16 px margins to the 8 px ones of the corner.
    windows.pointer_script = drag_script({1700, 990, true}, {{1705, 990}, {1700, 990}});
    bar->drag();
    EXPECT_EQ(calls_of("recbar"), (std::vector<std::string>{"place 1609,966 460x64", "place 1604,966 460x64",
                                                             "place 1612,974 460x64"}));
    EXPECT_EQ(saved_settings()["notes"]["bar_spots"]["1920x1080+0+0"]["bar"],
              (json::Json{{"x", 1912}, {"y", 980}, {"side", "right"}}));
}

TEST_F(BarTest, MiniPillAndFullBarKeepTheirOwnSpots) {
    apply(recording());
    windows.pointer_script = drag_script({1700, 990, true}, {{1100, 590}});
    bar->drag();
    bar->collapsed().store(true);
    windows.pointer_script = drag_script({1100, 590, true}, {{300, 190}});
    bar->drag();
    const json::Json saved = saved_settings()["notes"]["bar_spots"]["1920x1080+0+0"];
    EXPECT_EQ(saved["bar"], (json::Json{{"x", 1304}, {"y", 572}, {"side", "right"}}));
    EXPECT_EQ(saved["mini"], (json::Json{{"x", 210}, {"y", 172}, {"side", "left"}}));
    EXPECT_EQ(bar->choose_spot(), (Spot{210, 172, SpotSide::Left}));
    bar->collapsed().store(false);
    EXPECT_EQ(bar->choose_spot(), (Spot{1304, 572, SpotSide::Right}));
    // Another monitor arrangement starts from the default spot.
    windows.mons.push_back(screen(1920, 0, 1280, 1024, 0, 1.0, "HDMI-1"));
    EXPECT_EQ(bar->choose_spot(), (Spot{1904, 972, SpotSide::Right}));
}

TEST_F(BarTest, AWiderCardKeepsItsRightEdgeAndStaysOnTheScreen) {
    apply(recording());
    forget();
    bar->size_from_ui(600, 64, 6.0, 6.0, 594.0, 58.0);
    EXPECT_EQ(bar->spot(), (Spot{1904, 972, SpotSide::Right}));
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"place 1310,966 600x64"});
    // Anchored left near the right edge: pulled back inside the work area.
    bar->set_spot(Spot{1500, 500, SpotSide::Left});
    bar->size_from_ui(700, 64, 6.0, 6.0, 694.0, 58.0);
    EXPECT_EQ(bar->spot(), (Spot{1920 - 688, 500, SpotSide::Left}));
    const auto r = bar->visible_rect();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->card, (lib::Rect{1232, 500, 1920, 552}));
}

TEST_F(BarTest, StatesFromSeveralThreadsLeaveOneConsistentBar) {
    const auto errors = testkit::at_once(4, [&](int i) {
        for (int k = 0; k < 200; ++k) {
            apply(k % 3 == 0 ? kHidden : k % 3 == 1 ? recording(i, uint64_t(k)) : toast(std::to_string(i)));
            if (i == 0 && k % 10 == 0) bar->toggle_from_key();
        }
        return std::string();
    });
    EXPECT_EQ(errors, std::vector<std::string>(4));
    // The window agrees with the last state: shown unless it is hidden or the key hid the bar.
    const std::string last = json::write(*bar->last_state());
    EXPECT_EQ(bar->shown(), last != kHidden && !bar->hidden_by_key()) << last;
    EXPECT_EQ(windows.is_visible("recbar"), bar->shown());
    apply(recording(99));
    apply(kHidden);
    EXPECT_FALSE(bar->shown());
    EXPECT_FALSE(windows.is_visible("recbar").value_or(true));
}
