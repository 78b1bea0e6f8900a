#pragma once
// The main window's place: window.json (one saved geometry per monitor arrangement), the saves
// after moves and resizes, the restore at start, the helpers that show the main window and keep
// it on its monitor, and the window-event handler that turns its close button into "hide".
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mainwin/windows.hpp"

namespace mondrel::shell {
class Events;
}

namespace mondrel::mainwin {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kTrayNotice = "Quevra Voice is still running in the tray";

// What one save asks of the window layer: the monitor-arrangement key and the main window's outer
// position and size (physical pixels) and whether it is maximised.
struct GeometryNow {
    std::string key;
    Point pos;
    Size size;
    bool maximized = false;
};

// The saves on their way to window.json: the newest geometry not yet written (a newer one
// replaces it, so the last position wins) and whether a writer is running, which takes what
// comes in meanwhile before it ends. One writer at a time keeps the writes in order.
struct SaveQueue {
    std::mutex m;
    std::optional<GeometryNow> next;
    bool writing = false;
};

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
    // Runs `task` on the main thread after `delay`: the main loop's timer, which the delayed save
    // waits on. Without one, a move or resize saves at once.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Runs a writer of window.json off the main thread (the write flushes to disk); true when it
    // will run. Empty: a job of background_jobs(), which the program's stop joins (tests run the
    // writer themselves).
    std::function<bool(std::function<void()>)> spawn;
    // A delayed save is on its way: moves and resizes until it runs start no other.
    std::atomic<bool> save_pending{false};
    std::shared_ptr<SaveQueue> saves = std::make_shared<SaveQueue>();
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

// How long after the first move or resize of a burst the delayed save runs.
inline constexpr std::chrono::milliseconds kSaveDelay{800};

// The body of one delayed save, run by the main loop's timer kSaveDelay after the first event of
// a burst: clears the pending flag, then saves as queue_geometry_save does.
void save_geometry_later(mainwin::App& app);
// Saves the main window's geometry for the current monitor arrangement, when it changed, on the
// calling thread: the window questions, then one whole read, compare and write of window.json.
void save_geometry(mainwin::App& app);
// The same save with the write handed off: the window questions are asked now (on the main
// thread they are answered at once), the file is read, compared and written by the writer
// (app.spawn). A save asked while the writer runs is written after it; of several waiting, only
// the newest.
void queue_geometry_save(mainwin::App& app);
// Places the main window from window.json, or gives it its first-run size.
void restore_main_window(mainwin::App& app, const std::filesystem::path& data_dir);

// The first-run inner size (logical pixels) on a monitor of W x H logical pixels.
std::pair<double, double> first_run_size(double W, double H);

}  // namespace mondrel::lib
