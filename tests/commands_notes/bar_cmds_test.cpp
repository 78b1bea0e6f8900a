// The recording bar's commands over a bar whose window layer lives in memory: dragging it from
// its page, collapsing it to the mini pill and back, and moving it from a test copy.
#include <future>

#include "commands/dispatcher.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/thread.hpp"
#include "ports/ports.hpp"
#include "recbar/bar_fixture.hpp"

using namespace mondrel;
using namespace mondrel::recbar;
using namespace mondrel::recbar::testing;
using namespace std::chrono_literals;
using commands::Answer;
using commands::Json;
using mainwin::Pointer;

namespace {

struct BarCommands : BarFixture {
    commands::Env env;
    commands::Dispatcher d{env};
    ports::Ports ports;
    std::unique_ptr<livewin::BarPort> port;
    bool test_copy = true;

    void SetUp() override {
        BarFixture::SetUp();
        port = std::make_unique<livewin::BarPort>(*bar, *live, host);
        ports.recbar = port.get();
        env.state_registered = true;
        commands_notes::register_bar_commands(d, &ports, [this] { return test_copy; });
    }

    Answer call(const std::string& name, Json args = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        if (!d.invoke(name, std::move(args), "recbar", [p](Answer a) { p->set_value(std::move(a)); }))
            return Answer::error("not found");
        if (f.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    static std::string text(const Answer& a) { return a.kind == Answer::Kind::Error ? a.error_text() : a.json_text; }
};

// The pointer held down at `from`, then at each point of `via`, then let go at the last.
std::vector<std::optional<Pointer>> drag_script(Pointer from, std::vector<Pointer> via) {
    std::vector<std::optional<Pointer>> out{from};
    for (auto p : via) out.push_back(Pointer{p.x, p.y, true});
    Pointer up = via.back();
    up.left_down = false;
    out.push_back(up);
    return out;
}

}  // namespace

// The command answers before the drag ends; the drag polls the pointer every 8 ms on its own
// thread, and only a move past 3 pixels moves and saves the bar.
TEST_F(BarCommands, ADragPast3PixelsMovesTheBarAndSavesItsSpot) {
    apply(recording());  // the window at 1604,966
    struct Case {
        const char* name;
        Pointer to;
        bool moves;
    };
    const Case cases[] = {{"3 px", {1703, 987}, false}, {"4 px", {1700, 994}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        const auto slept = clock.elapsed();
        windows.pointer_script = drag_script({1700, 990, true}, {{1702, 989}, c.to});
        EXPECT_EQ(text(call("notes_bar_drag")), "null");
        // Reads: the press, two moves (8 ms after each), the release.
        ASSERT_TRUE(testkit::wait_for([&] { return clock.elapsed() - slept >= 16ms; }, 10s));
        ASSERT_TRUE(testkit::wait_for([&] { return background_jobs().running() == 0; }, 10s));
        EXPECT_EQ(clock.elapsed() - slept, 16ms);
        const auto moved = calls_of("recbar");
        if (c.moves) {
            ASSERT_FALSE(moved.empty());
            EXPECT_EQ(moved.front(), "place 1604,970 460x64");
            EXPECT_EQ(saved_settings()["notes"]["bar_spots"]["1920x1080+0+0"]["bar"],
                      (json::Json{{"x", 1912}, {"y", 980}, {"side", "right"}}));
        } else {
            EXPECT_TRUE(moved.empty());
            EXPECT_FALSE(stdfs::exists(dir / "settings.json"));
        }
    }
}

// Collapsing twice does the work once; the first collapse ever also brings the page its hint and
// records that it was shown. With no saved mini spot, the pill goes to the corner of the
// monitor the bar is on, in that monitor's scale; restoring goes back to the full bar's spot.
TEST_F(BarCommands, CollapseOnceGivesTheHintOnceAndPutsThePillInTheScaledCorner) {
    windows.mons = {screen(0, 0, 1920, 1080, 40, 1.5)};
    apply(recording());
    const auto full = bar->spot();
    ASSERT_TRUE(full && full->side == SpotSide::Right);
    forget();

    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", true}})), "null");
    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", true}})), "null");
    EXPECT_EQ(events("recbar-collapsed"), std::vector<std::string>{"true"});
    EXPECT_EQ(events("recbar-hint"), std::vector<std::string>{"null"});
    EXPECT_EQ(bar->spot(), (Spot{1920 - 24, 1040 - 66, SpotSide::Right}));
    EXPECT_TRUE(logged("mondrel_lib::recbar: recording bar minimized"));
    const json::Json saved = saved_settings()["notes"];
    EXPECT_EQ(saved["mini_hint_shown"], json::Json(true));
    EXPECT_EQ(saved["bar_spots"]["1920x1080+0+0"]["mini"], (json::Json{{"x", 1896}, {"y", 974}, {"side", "right"}}));
    EXPECT_FALSE(events("recbar-space").empty());
    EXPECT_EQ(calls_of("recbar"), std::vector<std::string>{"raise"});

    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", false}})), "null");
    EXPECT_EQ(bar->spot(), full);
    EXPECT_TRUE(logged("mondrel_lib::recbar: recording bar restored"));
    // Later collapses go to the pill's saved spot, without the hint.
    bar->set_spot(std::nullopt);
    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", true}})), "null");
    EXPECT_EQ(events("recbar-collapsed"), (std::vector<std::string>{"true", "false", "true"}));
    EXPECT_EQ(events("recbar-hint").size(), 1u);
    EXPECT_EQ(bar->spot(), (Spot{1896, 974, SpotSide::Right}));
    // An argument that is not a boolean is refused before anything happens.
    EXPECT_NE(text(call("notes_bar_collapse", Json{{"on", 1}})).find("invalid args `on`"), std::string::npos);
}

// The docked live window that was showing goes away with the full bar and comes back with it.
TEST_F(BarCommands, CollapseTakesTheDockedLiveWindowAlong) {
    apply(recording());
    live->show(true);
    run_later();
    ASSERT_EQ(windows.wins["live"].visible, true);
    forget();
    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", true}})), "null");
    run_later();
    EXPECT_EQ(windows.wins["live"].visible, false);
    EXPECT_EQ(events("live-visible", "recbar"), std::vector<std::string>{"false"});
    EXPECT_EQ(text(call("notes_bar_collapse", Json{{"on", false}})), "null");
    run_later();
    EXPECT_EQ(windows.wins["live"].visible, true);
}

// Moving the bar is for test copies only, after its arguments are read; in a test copy the window
// goes to the point at once and its spot is saved 150 ms later.
TEST_F(BarCommands, MoveToIsForTestCopiesAndSavesTheSpotAfter150ms) {
    apply(recording());
    forget();
    test_copy = false;
    EXPECT_NE(text(call("notes_bar_move_to", Json{{"y", 5}})).find("invalid args `x`"), std::string::npos);
    EXPECT_EQ(text(call("notes_bar_move_to", Json{{"x", 500}, {"y", 300}})), "Only in test copies");
    EXPECT_EQ(text(call("notes_bar_test", Json{{"action", "key"}})), "Only in test copies");
    EXPECT_TRUE(calls_of("recbar").empty());

    test_copy = true;
    EXPECT_EQ(text(call("notes_bar_move_to", Json{{"x", 500}, {"y", 300}})), "null");
    EXPECT_EQ(bar_at(), (mainwin::Point{500, 300}));
    advance(149ms);
    EXPECT_FALSE(stdfs::exists(dir / "settings.json"));
    advance(1ms);
    EXPECT_EQ(bar->spot(), (Spot{506, 306, SpotSide::Left}));
    EXPECT_EQ(saved_settings()["notes"]["bar_spots"]["1920x1080+0+0"]["bar"],
              (json::Json{{"x", 506}, {"y", 306}, {"side", "left"}}));
}
