#pragma once
// The recording bar: the small always-on-top window that accompanies a meeting recording. The
// recording hands it complete states ("recbar" JSON, from notes::recbar_json); the bar sends each
// to its page, shows and hides its window (by itself, by the bar key, from the tray), keeps the
// collapsed mini pill's effects, and decides where the window sits: a spot (a corner of the
// visible card) saved per monitor arrangement, a default spot, dragging, snapping to the work
// area's edges, and keeping the bar on the screen when its size or scale changes.
//
// Locks, each taken alone except in this order: "recbar" first; "recbar last", "recbar spot",
// "recbar size", "recbar offsets" and "recbar drag" under it; "recbar spot" before "recbar
// offsets"; the settings lock last. A poisoned lock skips the work it guards.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"
#include "mainwin/geometry.hpp"
#include "mainwin/windows.hpp"
#include "settings/settings.hpp"

namespace mondrel::state {
class AppState;
}

namespace mondrel::recbar {

inline constexpr const char* kLabel = "recbar";
inline constexpr const char* kTarget = "mondrel_lib::recbar";

using Spot = settings::Spot;
using settings::SpotSide;

// What the bar and the live window reach of the running program besides the window layer.
class Host {
public:
    virtual ~Host() = default;
    // Sends an event to the window with this label only.
    virtual void emit_to(const std::string& label, const std::string& event, const json::OJson& payload) = 0;
    // Sends an event to every window.
    virtual void emit_all(const std::string& event, const json::OJson& payload) = 0;
    // The application state once it is registered (settings snapshots and write-and-save); none
    // before.
    virtual state::AppState* state() = 0;
    // Runs `task` on the main thread after the caller has returned and let go of its locks, also
    // when the caller is the main thread (a short-lived thread hands it over then). Callers on
    // other threads hold none of the bar's locks when they call it.
    virtual void later_on_main(std::function<void()> task) = 0;
    // Runs `task` on the main thread after `delay` (the main loop's timer).
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// What the live window does when the bar moves, hides or shows again; always called later on
// the main thread.
class Follower {
public:
    virtual ~Follower() = default;
    virtual void follow_bar() = 0;
    virtual void follow_bar_visibility(bool hidden) = 0;
};

// The visible card on the screen, the work area and scale of the monitor under its centre, and
// the side it is anchored on.
struct VisibleBar {
    lib::Rect card;
    lib::Rect work;
    double scale = 1.0;
    SpotSide side = SpotSide::Right;
};

// A monitor's work area and scale.
struct WorkArea {
    lib::Rect work;
    double scale = 1.0;
    std::string name;  // the output name ("HDMI-1"); empty when unknown
};

// The monitor nearest to a point (the one holding it, else the closest); none without monitors.
std::optional<WorkArea> monitor_at(const std::vector<mainwin::MonitorInfo>& monitors, int32_t x, int32_t y);

struct Deps {
    mainwin::Windows* windows = nullptr;  // required
    Host* host = nullptr;                 // required, outlives the bar
    Clock* clock = nullptr;               // the drag's 8 ms polls; the real clock when null
};

class Bar {
public:
    explicit Bar(Deps deps);

    // The live window's follow-ups (none: nothing follows the bar).
    void set_follower(Follower* f) { follower_.store(f); }

    // A state from the recording, any thread: sent to the page as "recbar" unless it repeats a
    // hidden state or an equal toast; shows the bar for the first state that isn't hidden (not
    // while the bar key hid it), hides it for a hidden one, and keeps a shown bar on top.
    void apply_state(const json::OJson& state);
    // Shows the bar with its last state; false when that is not a recording.
    bool show();
    // The bar key (main thread): hides a full bar, shows a hidden one, expands the mini pill.
    void toggle_from_key();
    // The mini pill (true) or the full bar (false): a new spot for the mode, the page told, the
    // first collapse ever also giving the page its hint, the docked live window hidden or put
    // back, the spot saved. A second call with the same mode does nothing.
    void collapse(bool on);
    // Moves the window's top-left corner to a screen point (a test copy's way to place it), and
    // saves the spot it ends up at once the move has settled.
    void move_to(int32_t x, int32_t y);
    // The page's content size and the card's offsets inside the window (logical pixels).
    void size_from_ui(double width, double height, std::optional<double> ox, std::optional<double> oy,
                      std::optional<double> rx, std::optional<double> by);
    // The window's events: a scale change re-fits a shown bar.
    void on_window_event(lib::WindowEvent event);
    // Places a shown bar again (the saved spot, else the default).
    void place_if_shown();

    // Placement.
    std::vector<mainwin::MonitorInfo> list_monitors();
    std::optional<WorkArea> monitor_at(int32_t x, int32_t y);
    std::optional<Spot> choose_spot();
    mainwin::Size window_size();
    mainwin::Point spot_position(const Spot& spot);
    std::optional<VisibleBar> visible_rect();
    void emit_space();
    // Follows the pointer while its left button is held (its own thread), then snaps and saves.
    void drag();
    // Snaps the card to the work area's edges and saves its spot. `window_at`: where the window
    // is known to be (a drag's last step), else its position is read.
    void snap_and_save(std::optional<mainwin::Point> window_at = std::nullopt);
    void reflow();

    // The state last applied (a copy); none before the first.
    std::optional<json::OJson> last_state();
    bool shown();
    std::atomic<bool>& collapsed() { return collapsed_; }
    bool hidden_by_key() const { return hidden_by_key_.load(); }
    std::optional<Spot> spot();
    void set_spot(std::optional<Spot> s);

    struct Offsets {
        double ox = 6, rx = 300, oy = 6, by = 58;
    };
    struct ContentSize {
        double width = 460, height = 64;
    };
    Offsets offsets();
    ContentSize size();

private:
    struct Drag {
        bool moving = false;
        int32_t x = 0, y = 0;
    };
    // Chooses and stores the spot, sizes, moves and shows the window. The caller holds "recbar".
    void place();
    // Stores `spot` in the settings as the one of this monitor arrangement and the bar's mode.
    void store_spot(const Spot& spot);
    void later(std::function<void(Follower&)> job);
    settings::Settings settings();
    double window_scale();
    mainwin::Point client_offset();

    Deps deps_;
    PoisonMutex<bool> shown_{"recbar", false};
    PoisonMutex<ContentSize> size_{"recbar size"};
    PoisonMutex<Offsets> offsets_{"recbar offsets"};
    PoisonMutex<std::optional<json::OJson>> last_{"recbar last"};
    PoisonMutex<std::optional<Spot>> spot_{"recbar spot"};
    PoisonMutex<Drag> drag_{"recbar drag"};
    std::atomic<bool> collapsed_{false};
    std::atomic<bool> dragging_{false};
    std::atomic<bool> hidden_by_key_{false};
    std::atomic<uint64_t> shown_updates_{0};
    std::atomic<Follower*> follower_{nullptr};
};

}  // namespace mondrel::recbar
