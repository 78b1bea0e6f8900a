#pragma once
// The pill: the small always-on-top window that shows what dictation is doing. Every state
// becomes one "pill" event for its page; the back end decides whether the window shows, where
// it goes, whether it takes clicks and when it hides again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"
#include "dictation/ui.hpp"
#include "mainwin/windows.hpp"
#include "ports/ports.hpp"
#include "settings/settings.hpp"

namespace mondrel::pill {

using dictation::PillState;

inline constexpr const char* kLabel = "pill";

// The state alone: "state" then its fields in order; a level that is not finite and absent
// optional values are null.
json::OJson state_json(const PillState& s);
// The "pill" event: "gen", the state's members, then "idle_pill".
json::OJson event_json(uint64_t generation, const PillState& s, bool idle_pill);

// How long a final state stays before the pill hides by itself; none for the states that stay
// (hidden, recording, transcribing).
std::optional<std::chrono::milliseconds> auto_hide_after(const PillState& s);
// Whether the window takes mouse clicks in this state (its buttons); else clicks pass through.
bool takes_clicks(const PillState& s);

// The page's content size in logical pixels.
struct ContentSize {
    double w = 220;
    double h = 56;
};

// What the pill reaches of the running program besides its window; tests implement it over fake
// timers.
class Host {
public:
    virtual ~Host() = default;
    // Sends the event "pill" to the pill page.
    virtual void emit(const json::OJson& event) = 0;
    // A snapshot of the live settings.
    virtual settings::Settings settings() = 0;
    // Runs `task` once after `delay` on a runtime that exists anyway (the main loop).
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // The window's native id (0 when there is none), read on the toolkit's thread.
    virtual uint64_t window_id() = 0;
};

struct Deps {
    mainwin::Windows* windows = nullptr;
    Host* host = nullptr;  // outlives the pill; required
};

// The pill is the program's PillPort: the port's members are its own calls.
class Pill final : public ports::PillPort {
public:
    explicit Pill(Deps deps);

    // Shows a state; callable from any thread. True when the pill window showed it (it exists
    // and, for a state that is placed, a monitor was found for it).
    bool set_state(const PillState& s);
    // Raises the generation by one, sends the "pill" event and gives the new generation.
    uint64_t emit(const PillState& s, bool idle_pill);
    // The hidden state: the idle pill when it is on, else the window hides.
    void hide();
    // Sizes and positions the window on the monitor in front; with `show` also shows it. False
    // when there is no window or no monitor information (the window is left alone).
    bool place(bool show);
    // Stores the page's measured size, clamped to 40..1600 wide and 20..400 high.
    void store_size(double w, double h);

    uint64_t generation() const { return generation_.load(); }
    // True from the first state other than hidden until the window hides.
    bool shown() const { return shown_.load(); }
    ContentSize size();

    // PillPort.
    void pill_set_state(const PillState& s) override { set_state(s); }
    void pill_hide() override { hide(); }
    bool pill_exists() override { return true; }
    bool pill_visible() override { return shown(); }
    void pill_place() override { place(false); }
    void pill_demo() override;
    uint64_t pill_window_id() override { return deps_.host->window_id(); }
    void pill_store_size(double w, double h) override { store_size(w, h); }
    bool pill_notice(const std::string& message) override { return set_state(dictation::pill::Notice{message}); }

private:
    Deps deps_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> shown_{false};
    PoisonMutex<ContentSize> size_{"pill size"};
};

// The demonstration sequence: recording frames (held, then hands-free), then each result state
// 1.5 s apart, finally hidden. Waits on `clock`.
void demo(const std::function<void(const PillState&)>& show, Clock& clock);

}  // namespace mondrel::pill
