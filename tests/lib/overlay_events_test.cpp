// The pill's share of the window events: only a scale change of the pill re-places it; the
// recording bar handles its own events.
#include <gtest/gtest.h>

#include "lib/sinks.hpp"
#include "testkit/fake_ports.hpp"

using namespace mondrel;
using lib::WindowEvent;

TEST(OverlayWindowEvents, ScaleChangeReplacesOnlyThePill) {
    struct Case {
        const char* label;
        WindowEvent event;
        int pill_places;
    };
    const Case cases[] = {
        {"pill", WindowEvent::ScaleFactorChanged, 1}, {"pill", WindowEvent::Moved, 0},
        {"pill", WindowEvent::Resized, 0},            {"recbar", WindowEvent::ScaleFactorChanged, 0},
        {"main", WindowEvent::ScaleFactorChanged, 0}, {"live", WindowEvent::ScaleFactorChanged, 0},
    };
    for (const Case& c : cases) {
        testkit::FakePorts fake;
        auto& h = fake.on;
        int pill = 0, bar = 0;
        h.pill_visible = [] { return true; };
        h.pill_place = [&] { ++pill; };
        h.recbar_place = [&] { ++bar; };
        lib::AppHandle app;
        app.ports = &fake.ports();
        lib::on_overlay_window_event(app, c.label, c.event);
        EXPECT_EQ(pill, c.pill_places) << c.label << " " << int(c.event);
        EXPECT_EQ(bar, 0) << c.label << " " << int(c.event);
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
    lib::on_overlay_window_event(app, "pill", WindowEvent::ScaleFactorChanged);
    EXPECT_EQ(pill, 0);
}
