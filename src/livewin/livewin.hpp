#pragma once
// The live window: the meeting's live transcript beside the recording bar. It is created on
// first use and afterwards only hidden (its close button too). Docked (the default) it sits right
// above or below the bar, follows it when the bar moves, hides and comes back with it, and keeps
// a size of its own; dragged away by the user it undocks and remembers its rectangle per monitor.
// Everything here runs on the main thread; the 400 ms wait after a move runs on the main loop's
// timer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/lock.hpp"
#include "core/result.hpp"
#include "mainwin/windows.hpp"
#include "recbar/bar.hpp"

namespace mondrel::livewin {

inline constexpr const char* kLabel = "live";
inline constexpr const char* kTarget = "mondrel_lib::livewin";

// What the live window needs besides the bar's host.
class Host {
public:
    virtual ~Host() = default;
    // Creates the hidden window: "live.html", "Quevra Voice live", 760 x 760 logical pixels, at
    // least 380 x 320, resizable, without a frame, with a taskbar entry, kept above when `pin`.
    virtual Status create_window(bool pin) = 0;
    // The note being recorded; none while the notes part is starting or nothing records.
    virtual std::optional<int64_t> recording_note_id() = 0;
    // Runs `task` on the main thread: at once when called there, else posted.
    virtual void on_main(std::function<void()> task) = 0;
};

struct Deps {
    mainwin::Windows* windows = nullptr;  // required
    recbar::Host* host = nullptr;         // required
    Host* live = nullptr;                 // required
    recbar::Bar* bar = nullptr;           // required
};

class LiveWindow final : public recbar::Follower {
public:
    explicit LiveWindow(Deps deps);

    // Shows (creating it when needed) or hides the window, on the main thread.
    void show_on_main(bool on);
    void show(bool on);
    // On the main thread: hides the window when it exists and is visible, else shows it.
    void toggle_on_main();
    // On the main thread: keeps an existing window above the others or not.
    void pin_on_main(bool on);
    // Docks the window to the bar again (saved), then puts it there.
    void dock();
    // Positions the window beside the bar; false when the bar gives no rectangle or there is no
    // window.
    bool place_docked();
    // Positions the window by its saved rectangle on the monitor under the pointer, or a default.
    void place_undocked();
    void follow_bar() override;
    void follow_bar_visibility(bool hidden) override;
    // The window's events; true keeps it from closing.
    bool on_window_event(lib::WindowEvent event);
    // After moves and resizes have settled: undock, store the dock size, or save the rectangle.
    void on_moved();
    void save_geometry();

    bool wanted() const { return wanted_.load(); }
    bool hidden_with_bar() const { return hidden_with_bar_.load(); }
    std::optional<lib::Rect> put();

private:
    void reveal();
    bool docked();
    std::optional<lib::Rect> window_rect();

    Deps deps_;
    std::atomic<bool> wanted_{false};
    std::atomic<bool> hidden_with_bar_{false};
    PoisonMutex<std::optional<lib::Rect>> put_{"live put"};
    std::atomic<uint64_t> move_generation_{0};
};

}  // namespace mondrel::livewin
