// Window places in the notes settings: stored through write-and-save, read from snapshots.
#include <gtest/gtest.h>

#include "settings/codec.hpp"
#include "state/app_state.hpp"
#include "state/placement.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::state {
namespace {

using settings::Json;
using settings::Spot;
using settings::SpotSide;

Json file_json(const testkit::TempDir& tmp) { return Json::parse(testkit::read_text(tmp / "settings.json")); }

TEST(Placement, LiveWindowPlacesReachTheFile) {
    testkit::TempDir tmp;
    auto app = AppState::create(tmp.path());
    EXPECT_TRUE(live_docked(*app));

    store_live_geometry(*app, "HDMI-1", {100, 50, 900, 650});
    EXPECT_EQ(file_json(tmp)["notes"]["live_geometry"], Json::parse(R"({"HDMI-1": [100, 50, 800, 600]})"));
    store_live_geometry(*app, "DP-2", {-1920, 0, -1000, 700});
    store_live_geometry(*app, "HDMI-1", {0, 0, 640, 480});
    EXPECT_EQ(file_json(tmp)["notes"]["live_geometry"],
              Json::parse(R"({"DP-2": [-1920, 0, 920, 700], "HDMI-1": [0, 0, 640, 480]})"));

    undock_live_window(*app);
    EXPECT_FALSE(live_docked(*app));
    EXPECT_EQ(file_json(tmp)["notes"]["live_docked"], false);

    auto after = store_dock_size(*app, 900, 640);
    EXPECT_EQ(after.notes.live_dock_size, (std::array<uint32_t, 2>{900, 640}));
    EXPECT_EQ(file_json(tmp)["notes"]["live_dock_size"], Json::parse("[900, 640]"));
}

TEST(Placement, MonitorSetupKey) {
    EXPECT_EQ(lib::monitor_setup_key(std::vector<lib::Rect>{{0, 0, 1920, 1080}, {-2560, 0, 0, 1440}}),
              "1920x1080+0+0;2560x1440+-2560+0");
    EXPECT_EQ(lib::monitor_setup_key(std::vector<lib::Rect>{{1920, -200, 3840, 880}, {0, 0, 1920, 1080}}),
              "1920x1080+0+0;1920x1080+1920+-200");
    EXPECT_EQ(lib::monitor_setup_key(std::vector<lib::Rect>{}), "");
}

TEST(Placement, SavedSpotOfTheBar) {
    const std::vector<lib::Monitor> one = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    const std::vector<lib::Monitor> two = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                                           {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}}};
    auto with = [](std::optional<Spot> bar, std::optional<Spot> mini) {
        settings::Settings s;
        s.notes.bar_spots["1920x1080+0+0"] = {bar, mini};
        return s;
    };
    struct Case {
        settings::Settings snapshot;
        bool collapsed;
        std::vector<lib::Monitor> monitors;
        std::optional<Spot> want;
        const char* what;
    };
    const Spot right_edge{1920, 100, SpotSide::Right};
    const Spot past_edge{1921, 100, SpotSide::Right};
    const Spot left_at_edge{1920, 100, SpotSide::Left};
    const Spot mini{10, 500, SpotSide::Left};
    const Spot below_work{10, 1040, SpotSide::Left};
    const Case cases[] = {
        {with(right_edge, std::nullopt), false, one, right_edge, "right spot at the work area's right edge"},
        {with(past_edge, std::nullopt), false, one, std::nullopt, "one past it"},
        {with(left_at_edge, std::nullopt), false, one, std::nullopt, "left spot at the right edge"},
        {with(below_work, std::nullopt), false, one, std::nullopt, "y at the work area's bottom"},
        {with(right_edge, mini), true, one, mini, "collapsed bar takes the mini spot"},
        {with(right_edge, std::nullopt), true, one, std::nullopt, "no mini spot"},
        {with(right_edge, mini), false, two, std::nullopt, "another arrangement"},
        {settings::Settings{}, false, one, std::nullopt, "nothing saved"},
    };
    for (const auto& c : cases) EXPECT_EQ(recbar::saved_spot(c.snapshot, c.collapsed, c.monitors), c.want) << c.what;

    testkit::TempDir tmp;
    auto app = AppState::create(tmp.path());
    app->update_settings([&](settings::Settings& s) { s = with(right_edge, mini); });
    EXPECT_EQ(recbar::saved_spot(*app, true, one), mini);
}

}  // namespace
}  // namespace mondrel::state
