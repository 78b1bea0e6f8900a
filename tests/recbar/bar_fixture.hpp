#pragma once
// The recording bar and the live window over a window layer in memory: one 1920 x 1080 monitor
// with a 40-pixel panel at the bottom, a real application state saving settings.json into a
// temporary folder, the events the windows receive, and the main thread's follow-ups and timers
// run when the test says so.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "core/json.hpp"
#include "core/log.hpp"
#include "livewin/livewin.hpp"
#include "livewin/port.hpp"
#include "mainwin/fake_windows.hpp"
#include "recbar/bar.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::recbar::testing {

namespace stdfs = std::filesystem;

using mainwin::testing::FakeWindows;
using mainwin::testing::FakeWin;

inline mainwin::MonitorInfo screen(int x, int y, int w, int h, int panel = 40, double scale = 1.0,
                                   const std::string& name = "DP-1") {
    mainwin::MonitorInfo m = mainwin::testing::monitor(x, y, w, h, true, scale);
    m.work.bottom -= panel;
    m.name = name;
    return m;
}

inline std::string recording(int64_t id = 42, uint64_t elapsed = 1000) {
    return R"({"state":"recording","id":)" + std::to_string(id) + R"(,"elapsed_ms":)" + std::to_string(elapsed) +
           R"(,"paused":false,"me":0.25,"them":0.0,"mic":true,"system":true,"notice":null,"toast":null,)"
           R"("still":null,"ending":null,"ending_of":0,"back":null})";
}
inline std::string toast(const std::string& text) {
    return R"({"state":"toast","toast":{"kind":"ready","text":")" + text +
           R"(","sub":"","note_id":7,"file":null}})";
}
inline const std::string kHidden = R"({"state":"hidden"})";

struct Sent {
    std::string label, event, payload;
};

struct BarFixture : ::testing::Test {
    testkit::TempDir dir;
    FakeWindows windows;
    FakeClock clock;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir.path(), settings::Settings::defaults());
    std::mutex m;
    std::vector<Sent> sent;
    std::deque<std::function<void()>> later;
    std::vector<std::pair<Clock::SteadyPoint, std::function<void()>>> timers;
    std::vector<std::string> logs;
    int log_sink = 0;
    // Whether the live window can be made, and the recording the notes part reports.
    bool live_creatable = true;
    std::optional<int64_t> recording_id;
    // The caller is not on the main thread: on_main queues its work with the follow-ups.
    bool main_is_elsewhere = false;

    struct Host final : recbar::Host, livewin::Host {
        BarFixture& f;
        explicit Host(BarFixture& f) : f(f) {}
        void emit_to(const std::string& label, const std::string& event, const json::OJson& payload) override {
            std::lock_guard lk(f.m);
            f.sent.push_back({label, event, json::write(payload)});
        }
        void emit_all(const std::string& event, const json::OJson& payload) override { emit_to("*", event, payload); }
        state::AppState* state() override { return f.app.get(); }
        void later_on_main(std::function<void()> task) override {
            std::lock_guard lk(f.m);
            f.later.push_back(std::move(task));
        }
        void after(std::chrono::milliseconds delay, std::function<void()> task) override {
            std::lock_guard lk(f.m);
            f.timers.emplace_back(f.clock.now() + delay, std::move(task));
        }
        Status create_window(bool pin) override {
            if (!f.live_creatable) return Error("no display");
            FakeWin w;
            w.visible = false;
            w.pos = mainwin::Point{0, 0};
            w.outer = w.inner = mainwin::Size{760, 760};
            f.windows.wins["live"] = w;
            f.windows.calls.push_back(std::string("live:created") + (pin ? " pinned" : ""));
            return {};
        }
        std::optional<int64_t> recording_note_id() override { return f.recording_id; }
        void on_main(std::function<void()> task) override {
            if (!f.main_is_elsewhere) return task();
            std::lock_guard lk(f.m);
            f.later.push_back(std::move(task));
        }
    } host{*this};

    std::unique_ptr<Bar> bar;
    std::unique_ptr<livewin::LiveWindow> live;

    void SetUp() override {
        windows.track_geometry = true;
        windows.wins.erase("main");
        FakeWin w;
        w.visible = false;
        w.pos = mainwin::Point{0, 0};
        w.outer = w.inner = mainwin::Size{460, 64};
        windows.wins["recbar"] = w;
        windows.mons = {screen(0, 0, 1920, 1080)};
        bar = std::make_unique<Bar>(Deps{&windows, &host, &clock});
        live = std::make_unique<livewin::LiveWindow>(livewin::Deps{&windows, &host, &host, bar.get()});
        bar->set_follower(live.get());
        log_sink = log::add_sink([this](log::Level, std::string_view target, std::string_view msg) {
            std::lock_guard lk(m);
            logs.push_back(std::string(target) + ": " + std::string(msg));
        });
    }
    void TearDown() override { log::remove_sink(log_sink); }

    void apply(const std::string& state) { bar->apply_state(*json::parse_ordered(state)); }
    // Runs the follow-ups queued for the main thread, and those they queue.
    void run_later() {
        while (true) {
            std::function<void()> job;
            {
                std::lock_guard lk(m);
                if (later.empty()) return;
                job = std::move(later.front());
                later.pop_front();
            }
            job();
        }
    }
    // Moves the clock on and runs the timers that came due.
    void advance(std::chrono::milliseconds d) {
        clock.advance(d);
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lk(m);
            for (auto it = timers.begin(); it != timers.end();) {
                if (it->first <= clock.now()) {
                    due.push_back(std::move(it->second));
                    it = timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : due) t();
    }
    // The payloads of one event, in order.
    std::vector<std::string> events(const std::string& event, const std::string& label = "") {
        std::lock_guard lk(m);
        std::vector<std::string> out;
        for (const auto& s : sent)
            if (s.event == event && (label.empty() || s.label == label)) out.push_back(s.payload);
        return out;
    }
    void forget() {
        std::lock_guard lk(m);
        sent.clear();
        windows.clear_calls();
    }
    std::vector<std::string> calls_of(const std::string& label) {
        std::vector<std::string> out;
        for (const auto& c : windows.calls_now())
            if (c.rfind(label + ":", 0) == 0) out.push_back(c.substr(label.size() + 1));
        return out;
    }
    bool logged(const std::string& line) {
        std::lock_guard lk(m);
        for (const auto& l : logs)
            if (l == line) return true;
        return false;
    }
    json::Json saved_settings() {
        auto v = json::parse(testkit::read_text(dir / "settings.json"));
        return v ? *v : json::Json();
    }
    mainwin::Point bar_at() { return *windows.wins["recbar"].pos; }
};

}  // namespace mondrel::recbar::testing
