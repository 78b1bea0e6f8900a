#pragma once
// The main window's place: window.json (one saved geometry per monitor arrangement), the saves
// after moves and resizes, the restore at start, the helpers that show the main window and keep
// it on its monitor, and the window-event handler that turns its close button into "hide".
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "mainwin/windows.hpp"

namespace mondrel::shell {
class Events;
}

namespace mondrel::mainwin {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kTrayNotice = "Quevra Voice is still running in the tray";

// What the window helpers work with: the windowing layer, the events hub, the data folder, and
// the few outside services the close handler uses.
struct App {
    Windows* windows = nullptr;
    shell::Events* events = nullptr;
    std::filesystem::path data_dir;
    // general.tray_notice_shown from a settings snapshot, and its write-and-save to true.
    std::function<bool()> tray_notice_shown;
    std::function<void()> mark_tray_notice_shown;
    // Shows the pill's notice state with a message; true when the pill showed it to the user.
    std::function<bool(const std::string&)> pill_notice;
    // Runs the delayed save's body on a short-lived thread of its own (tests run it themselves).
    std::function<void(std::function<void()>)> spawn;
    Clock* clock = nullptr;  // the delayed save's 800 ms wait; the real clock when null
    // A delayed save is on its way: moves and resizes until it runs start no other.
    std::atomic<bool> save_pending{false};
};

// The process-wide "maximise the main window when it is next shown" flag.
void set_restore_maximized(bool on);
bool take_restore_maximized();

// Shows, restores and focuses the main window, fitted to its monitor; maximises it once when the
// saved geometry was maximised. With a page, also sends "navigate" with the page name.
void show(App& app, const std::optional<std::string>& page = std::nullopt);

// Sets the window's minimum size from its monitor, shrinks it to the work area and centres it
// when it is (almost) off screen.
void fit_to_monitor(Windows& windows, const std::string& label = kMainLabel);

}  // namespace mondrel::mainwin

namespace mondrel::lib {

struct Saved {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    bool maximized = false;
    bool operator==(const Saved&) const = default;
};

// window.json: one entry per monitor-arrangement key, kept in byte order of the keys.
struct WindowFile {
    std::map<std::string, Saved> setups;
};

// The file at `path`; empty on any failure (missing, unreadable, not JSON, a wrong type, a number
// out of range, a missing member, text after the value).
WindowFile read_window_file(const std::filesystem::path& path);
// Pretty-printed with two spaces, keys of "setups" in byte order, no final line feed.
std::string write_window_file(const WindowFile& f);

enum class WindowEvent { Moved, Resized, CloseRequested, ScaleFactorChanged, Other };

// The shell calls this on the main thread for every event of every window. Returns true when the
// close must be prevented (a close request of the main window).
bool on_window_event(mainwin::App& app, const std::string& label, WindowEvent event);

// The body of one delayed save: waits 800 ms, clears the pending flag, saves.
void save_geometry_later(mainwin::App& app);
// Saves the main window's geometry for the current monitor arrangement, when it changed.
void save_geometry(mainwin::App& app);
// Places the main window from window.json, or gives it its first-run size.
void restore_main_window(mainwin::App& app, const std::filesystem::path& data_dir);

// The first-run inner size (logical pixels) on a monitor of W x H logical pixels.
std::pair<double, double> first_run_size(double W, double H);

}  // namespace mondrel::lib
