// The pill with a window layer in memory and a fake clock: its events, the clicks it takes, where
// it goes, when it hides and the demo sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "mainwin/fake_windows.hpp"
#include "pill/pill.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace dp = mondrel::dictation::pill;
using mainwin::testing::FakeWindows;
using mainwin::testing::monitor;

namespace {

// Timers that fire when the test moves the fake clock on.
class FakeTimers {
public:
    explicit FakeTimers(FakeClock& clock) : clock_(clock) {}
    void add(std::chrono::milliseconds delay, std::function<void()> task) {
        std::lock_guard lk(m_);
        pending_.push_back({clock_.now() + delay, std::move(task)});
    }
    void advance(std::chrono::milliseconds d) {
        clock_.advance(d);
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lk(m_);
            const auto now = clock_.now();
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->first <= now) {
                    due.push_back(std::move(it->second));
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : due) t();
    }
    size_t pending() {
        std::lock_guard lk(m_);
        return pending_.size();
    }

private:
    FakeClock& clock_;
    std::mutex m_;
    std::vector<std::pair<Clock::SteadyPoint, std::function<void()>>> pending_;
};

struct PillFixture : ::testing::Test {
    FakeClock clock;
    FakeTimers timers{clock};
    FakeWindows windows;
    settings::Settings settings = settings::Settings::defaults();
    std::mutex m;
    std::vector<std::string> events;
    // The fixture's events, settings and timers as the pill's host.
    struct Host final : pill::Host {
        PillFixture& f;
        explicit Host(PillFixture& f) : f(f) {}
        void emit(const json::OJson& e) override {
            std::lock_guard lk(f.m);
            f.events.push_back(json::write(e));
        }
        settings::Settings settings() override { return f.settings; }
        void after(std::chrono::milliseconds delay, std::function<void()> task) override {
            f.timers.add(delay, std::move(task));
        }
        uint64_t window_id() override { return 0; }
    } host{*this};
    std::unique_ptr<pill::Pill> pill;

    void SetUp() override {
        mainwin::testing::FakeWin w;
        w.visible = false;
        w.outer = mainwin::Size{220, 56};
        w.inner = mainwin::Size{220, 56};
        windows.wins["pill"] = w;
        windows.foreground = monitor(0, 0, 1920, 1080);
        windows.foreground->work.bottom = 1040;
        make();
    }
    void make() {
        pill = std::make_unique<pill::Pill>(pill::Deps{&windows, &host});
    }
    std::vector<std::string> pill_calls() {
        std::vector<std::string> out;
        for (auto& c : windows.calls_now())
            if (c.rfind("pill:", 0) == 0) out.push_back(c.substr(5));
        return out;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (auto& c : pill_calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

dp::Recording frame(uint64_t ms, float level, bool hands_free = false) {
    return dp::Recording{hands_free, ms, level, std::nullopt, std::nullopt};
}

}  // namespace

TEST_F(PillFixture, RecordingFramesThenDoneGiveFlatEventsOnePlacementAndAHideAt800Ms) {
    EXPECT_TRUE(pill->set_state(frame(100, 0.25f)));
    EXPECT_TRUE(pill->set_state(dp::Recording{true, 200, NAN, 42, std::string("Ctrl+Shift+Space")}));
    pill->set_state(frame(300, 1.0f));
    pill->set_state(dp::Done{"paste", 460, std::nullopt});
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"gen":1,"state":"recording","hands_free":false,"elapsed_ms":100,"level":0.25,"cap_warning":null,"finish_key":null,"idle_pill":false})",
                          R"({"gen":2,"state":"recording","hands_free":true,"elapsed_ms":200,"level":null,"cap_warning":42,"finish_key":"Ctrl+Shift+Space","idle_pill":false})",
                          R"({"gen":3,"state":"recording","hands_free":false,"elapsed_ms":300,"level":1.0,"cap_warning":null,"finish_key":null,"idle_pill":false})",
                          R"({"gen":4,"state":"done","via":"paste","total_ms":460,"note":null,"idle_pill":false})",
                      }));
    EXPECT_EQ(pill->generation(), 4u);
    // The three frames are placed once (a frame costs only its event and the click setting);
    // done is placed again and is the only state with a timer.
    EXPECT_EQ(count("place"), 2u);
    EXPECT_EQ(timers.pending(), 1u);
    EXPECT_EQ(pill_calls(), (std::vector<std::string>{"clicks pass", "place 850,972 220x56 show", "clicks taken",
                                                      "clicks pass", "clicks pass", "place 850,972 220x56 show"}));
    timers.advance(799ms);
    EXPECT_EQ(count("hide_now"), 0u);
    timers.advance(1ms);
    EXPECT_EQ(count("hide_now"), 1u);
    EXPECT_FALSE(pill->shown());
    EXPECT_EQ(events.size(), 4u);  // hiding without the idle pill sends nothing
}

TEST_F(PillFixture, ANewerStateVoidsThePendingHide) {
    pill->set_state(dp::Done{"type", std::nullopt, std::string("fallback")});
    pill->set_state(frame(0, 0.1f));
    timers.advance(5s);
    EXPECT_EQ(count("hide_now"), 0u);
    EXPECT_TRUE(pill->shown());
    // The recording that followed a shown pill keeps the done state's place.
    EXPECT_EQ(count("place"), 1u);
}

TEST_F(PillFixture, HiddenSendsNothingWithoutTheIdlePillAndTheIdleEventWithIt) {
    pill->set_state(dp::Hidden{});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pill->generation(), 0u);
    EXPECT_EQ(pill_calls(), (std::vector<std::string>{"hide_now"}));

    settings.general.show_idle_pill = true;
    pill->set_state(dp::Hidden{});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], R"({"gen":1,"state":"hidden","idle_pill":true})");
    EXPECT_EQ(pill_calls().back(), "place 850,972 220x56 show");
    // The idle pill leaves `shown` alone; the click setting stays as it was.
    EXPECT_FALSE(pill->shown());
    EXPECT_EQ(count("clicks"), 0u);
    // An expired timer turns a result into the idle pill.
    pill->set_state(dp::NothingHeard{});
    timers.advance(1400ms);
    EXPECT_EQ(events.back(), R"({"gen":3,"state":"hidden","idle_pill":true})");
}

TEST_F(PillFixture, AutoHideTimesAndClickRuleByState) {
    struct Case {
        dictation::PillState state;
        std::optional<std::chrono::milliseconds> hide;
        bool clicks;
        const char* json;
    };
    const std::vector<Case> cases = {
        {dp::Hidden{}, std::nullopt, false, R"({"state":"hidden"})"},
        {frame(5, 0.5f), std::nullopt, false, nullptr},
        {frame(5, 0.5f, true), std::nullopt, true, nullptr},
        {dp::Transcribing{}, std::nullopt, false, R"({"state":"transcribing"})"},
        {dp::Done{"copied", std::nullopt, std::nullopt}, 800ms, false,
         R"({"state":"done","via":"copied","total_ms":null,"note":null})"},
        {dp::NothingHeard{}, 1400ms, false, R"({"state":"nothing_heard"})"},
        {dp::Cancelled{}, 1400ms, false, R"({"state":"cancelled"})"},
        {dp::Error{"No key", "speech"}, 5000ms, true, R"({"state":"error","message":"No key","section":"speech"})"},
        {dp::Notice{"Hi"}, 2600ms, false, R"({"state":"notice","message":"Hi"})"},
        {dp::MicMuted{}, 5000ms, true, R"({"state":"mic_muted","other":null})"},
        {dp::MicMuted{dp::Microphone{"m2", "Desk mic"}}, 5000ms, true,
         R"({"state":"mic_muted","other":{"id":"m2","name":"Desk mic"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pill::auto_hide_after(c.state), c.hide) << c.state.index();
        EXPECT_EQ(pill::takes_clicks(c.state), c.clicks) << c.state.index();
        if (c.json) {
            EXPECT_EQ(json::write(pill::state_json(c.state)), c.json);
        }
    }
    // Through the window: each timed state hides at its time, not a millisecond before.
    for (const auto& c : cases) {
        if (!c.hide) continue;
        windows.calls.clear();
        pill->set_state(c.state);
        EXPECT_EQ(pill_calls().front(), c.clicks ? "clicks taken" : "clicks pass");
        timers.advance(*c.hide - 1ms);
        EXPECT_EQ(count("hide_now"), 0u) << c.json;
        timers.advance(1ms);
        EXPECT_EQ(count("hide_now"), 1u) << c.json;
    }
}

TEST_F(PillFixture, PlacementFollowsScaleFramePositionAndTheMonitorInFront) {
    // A 4 x 30 frame, the default size at 150 %: 330 x 84 plus the frame, 18 px from the edge.
    windows.wins["pill"].outer = mainwin::Size{224, 86};
    windows.wins["pill"].inner = mainwin::Size{220, 56};
    windows.foreground->scale = 1.5;
    pill->place(false);
    settings.general.pill_position = settings::PillPosition::Top;
    pill->place(false);
    // The foreground window on the second monitor (right of the first, its work area below a panel).
    auto second = monitor(1920, 0, 2560, 1440, false);
    second.work.top = 32;
    windows.set_foreground(second);
    pill->place(true);
    settings.general.pill_position = settings::PillPosition::Bottom;
    pill->place(true);
    EXPECT_EQ(pill_calls(), (std::vector<std::string>{
                                "place 793,908 334x114",  // 1040 - 114 - 18
                                "place 793,18 334x114",
                                "place 3088,44 224x86 show",  // 1920 + (2560 - 224) / 2; 32 + 12; 1440 - 86 - 12
                                "place 3088,1342 224x86 show",
                            }));
    // A stored page size is clamped and used.
    pill->store_size(5000, 1);
    EXPECT_EQ(pill->size().w, 1600);
    EXPECT_EQ(pill->size().h, 20);
    pill->store_size(NAN, 30);
    EXPECT_EQ(pill->size().w, 1600);
    // Without monitor information the pill is not moved; without the window nothing happens.
    windows.set_foreground(std::nullopt);
    windows.calls.clear();
    EXPECT_FALSE(pill->set_state(dp::Notice{"x"}));
    EXPECT_EQ(count("place"), 0u);
    windows.wins.erase("pill");
    windows.calls.clear();
    EXPECT_FALSE(pill->set_state(dp::Notice{"x"}));
    EXPECT_TRUE(windows.calls.empty());
}

TEST_F(PillFixture, ARunningTakeKeepsItsPlaceWhenTheForegroundMoves) {
    pill->set_state(frame(0, 0));
    windows.set_foreground(monitor(1920, 0, 1920, 1080, false));
    for (int i = 1; i < 30; ++i) pill->set_state(frame(33 * i, 0.3f));
    EXPECT_EQ(count("place"), 1u);
    EXPECT_EQ(timers.pending(), 0u);
    // The next state is placed anew, on the monitor in front now.
    pill->set_state(dp::Transcribing{});
    EXPECT_EQ(pill_calls().back(), "place 2770,1012 220x56 show");
}

TEST_F(PillFixture, ManyStatesFromFourThreadsGetRisingUniqueGenerations) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 250; ++i) {
                if (i % 3 == 0) pill->set_state(dp::Notice{"n"});
                else pill->set_state(frame(uint64_t(i), float(t) / 4));
            }
        });
    for (auto& th : threads) th.join();
    timers.advance(3s);
    EXPECT_GE(pill->generation(), 1000u);
    std::vector<uint64_t> gens;
    for (auto& e : events) gens.push_back(json::parse(e)->at("gen").get<uint64_t>());
    std::sort(gens.begin(), gens.end());
    ASSERT_EQ(gens.size(), size_t(pill->generation()));
    for (size_t i = 0; i < gens.size(); ++i) EXPECT_EQ(gens[i], i + 1);
}

TEST(PillDemo, PlaysItsStatesInOrderOnTheClock) {
    FakeClock clock;
    std::vector<dictation::PillState> seen;
    std::vector<std::chrono::milliseconds> at;
    pill::demo(
        [&](const dictation::PillState& s) {
            seen.push_back(s);
            at.push_back(clock.elapsed());
        },
        clock);
    ASSERT_EQ(seen.size(), 97u);
    EXPECT_EQ(at[0], 2000ms);
    auto rec = [&](size_t k) { return std::get<dp::Recording>(seen[k]); };
    EXPECT_EQ(rec(0), (dp::Recording{false, 4000, 0.0f, std::nullopt, std::nullopt}));
    EXPECT_EQ(rec(44).elapsed_ms, 4000u + 33 * 44);
    EXPECT_FLOAT_EQ(rec(10).level, float(std::fabs(std::sin(2.5)) * 0.8));
    EXPECT_EQ(at[44], 2000ms + 44 * 33ms);
    EXPECT_TRUE(rec(45).hands_free);
    EXPECT_EQ(rec(45).elapsed_ms, 72000u);
    EXPECT_EQ(rec(45).finish_key, std::optional<std::string>("Ctrl+Shift+Space"));
    EXPECT_FLOAT_EQ(rec(51).level, float(std::fabs(std::sin(2.0)) * 0.7));
    EXPECT_EQ(rec(89).elapsed_ms, 72000u + 33 * 44);
    const std::vector<dictation::PillState> tail = {
        dp::Transcribing{},
        dp::Done{"paste", 460, std::nullopt},
        dp::NothingHeard{},
        dp::Error{"Ctrl+Space is in use by another app. Quit that app or choose another key.", "dictation"},
        dp::Notice{"Can't type into an admin window \xE2\x80\x94 copied instead"},
        dp::Done{"paste", 710, std::string("via Deepgram")},
        dp::Hidden{},
    };
    for (size_t k = 0; k < tail.size(); ++k) {
        EXPECT_EQ(seen[90 + k], tail[k]) << k;
        EXPECT_EQ(at[90 + k], 2000ms + 90 * 33ms + int(k) * 1500ms) << k;
    }
}
