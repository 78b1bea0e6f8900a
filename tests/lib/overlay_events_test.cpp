// The overlay windows' share of the window events: only a scale change of the pill or the bar
// re-places it, and the bar only while it is shown.
#include <gtest/gtest.h>

#include "lib/sinks.hpp"
#include "testkit/fake_ports.hpp"

using namespace mondrel;
using lib::WindowEvent;

TEST(OverlayWindowEvents, ScaleChangeReplacesOnlyItsOwnWindow) {
    struct Case {
        const char* label;
        WindowEvent event;
        bool bar_shown;
        int pill_places, bar_places;
    };
    const Case cases[] = {
        {"pill", WindowEvent::ScaleFactorChanged, false, 1, 0},
        {"pill", WindowEvent::Moved, false, 0, 0},
        {"pill", WindowEvent::Resized, true, 0, 0},
        {"recbar", WindowEvent::ScaleFactorChanged, true, 0, 1},
        {"recbar", WindowEvent::ScaleFactorChanged, false, 0, 0},
        {"recbar", WindowEvent::CloseRequested, true, 0, 0},
        {"main", WindowEvent::ScaleFactorChanged, true, 0, 0},
        {"live", WindowEvent::ScaleFactorChanged, true, 0, 0},
    };
    for (const Case& c : cases) {
        testkit::FakePorts fake;
        auto& h = fake.on;
        int pill = 0, bar = 0, asked = 0;
        h.pill_visible = [] { return true; };
        h.pill_place = [&] { ++pill; };
        h.recbar_place = [&] { ++bar; };
        lib::AppHandle app;
        app.ports = &fake.ports();
        lib::on_overlay_window_event(app, c.label, c.event, [&] {
            ++asked;
            return c.bar_shown;
        });
        const bool bar_scale = std::string(c.label) == "recbar" && c.event == WindowEvent::ScaleFactorChanged;
        EXPECT_EQ(pill, c.pill_places) << c.label << " " << int(c.event);
        EXPECT_EQ(bar, c.bar_places) << c.label << " " << int(c.event);
        EXPECT_EQ(asked, bar_scale ? 1 : 0) << c.label << " " << int(c.event);
    }
}

TEST(OverlayWindowEvents, HiddenPillIsNotPlaced) {
    testkit::FakePorts fake;
    auto& h = fake.on;
    int pill = 0;
    h.pill_visible = [] { return false; };
    h.pill_place = [&] { ++pill; };
    lib::AppHandle app;
    app.ports = &fake.ports();
    lib::on_overlay_window_event(app, "pill", WindowEvent::ScaleFactorChanged, [] { return true; });
    EXPECT_EQ(pill, 0);
}
