#pragma once
// The desktop shell: GTK windows, each showing one embedded page in a WebKit web view, and the
// tray icon. There is no network port: pages load from the scheme qvr://localhost/ and call
// commands through the scheme ipc://localhost/<command>; events are handed to each page's hook.
//
// The hook (globalThis.__QVR_SHELL__, installed by a user script before the page's own scripts)
// carries the window's label and `invoke`/`emit`; the shell calls its `deliver` for every event.
// Only windows of the four page labels ("main", "live", "pill", "recbar") get the hook, and the
// label of a call is the one of the web view that made it: requests from any other web view
// (the hidden print windows) are refused before the dispatcher.
//
// All GTK work runs on the thread that called start(); the query methods may be called from any
// thread and are answered by that thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "mainwin/geometry.hpp"
#include "mainwin/windows.hpp"
#include "shell/wire.hpp"
#include "tray/menu.hpp"
#include "ui_assets/assets.hpp"

struct _WebKitWebView;
struct _GInputStream;

namespace mondrel::commands {
class Dispatcher;
}

namespace mondrel::shell {

class Events;
class MainLoop;

inline constexpr const char* kPagesScheme = "qvr";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kDesktopOrigin = "qvr://localhost";

// Whether a web view of this label gets the hook and may call commands.
bool is_page_label(const std::string& label);

// The largest command request body the windows take.
inline constexpr size_t kMaxRequestBody = size_t(512) << 20;
// Reads a command request's body from `in` (not taken): the bytes, or the reply that refuses it.
// A body larger than `limit` gets 413 "The request body is larger than <limit>" and is read no
// further than one byte past the limit; a failed read gets 400 with the stream's error.
std::variant<std::string, WireReply> read_request_body(_GInputStream* in, size_t limit = kMaxRequestBody);

struct WindowSpec {
    std::string label;
    std::string page;  // "index.html", "pill.html"
    std::string title;
    int width = 800;   // inner size, logical pixels
    int height = 600;
    bool resizable = true;
    bool overlay = false;        // no frame, always on top, no taskbar or pager entry, no focus, transparent
    bool click_through = false;  // an empty input shape: clicks reach the window beneath
    // For the other windows: without the system frame (the page draws its own title bar), kept
    // above the others, and a least inner size (logical pixels; 0: none).
    bool decorated = true;
    bool keep_above = false;
    int min_width = 0;
    int min_height = 0;
};

struct ShellOptions {
    commands::Dispatcher* dispatcher = nullptr;
    Events* events = nullptr;
    // Answers a page request (the path as received, "/index.html").
    std::function<ui_assets::Response(const std::string& path)> pages;
    // The web views' storage folder (none: WebKit's default).
    std::optional<std::string> data_dir;
    // Every window event; true prevents a close.
    std::function<bool(const std::string& label, lib::WindowEvent)> on_window_event;
    // The program's restart (the pages' restart operation).
    std::function<void()> restart;
};

class GtkShell final : public mainwin::Windows {
public:
    // Opens the display and prepares the schemes. An error when there is no usable display.
    static Result<std::unique_ptr<GtkShell>> start(ShellOptions options);
    ~GtkShell() override;

    // Creates a window (hidden) with its page. Main thread only.
    Status open(const WindowSpec& spec);

    // Runs GTK until the loop's quit; the loop's posted work runs on GTK's thread meanwhile.
    int run(MainLoop& loop);

    // The tray icon with its menu. Menu choices go to `on_menu` with the item id; the icon's
    // primary action (the indicator's secondary activation) calls `on_activate`.
    Status build_tray(const std::vector<tray::Entry>& entries, const std::string& tooltip, const std::string& png,
                      std::function<void(const std::string&)> on_menu, std::function<void()> on_activate);
    // A meeting recording as the tray and the windows' taskbar entries mark it.
    enum class Mark { None, Recording, Paused };

    // Replaces the items of the tray's menu and its tooltip, and picks the icon's variant, drawn
    // from the tray image once (tray_variant_png); a drawing failure keeps the icon as it is.
    // Nothing happens before build_tray. Main thread only.
    void update_tray(const std::vector<tray::Entry>& entries, const std::string& tooltip,
                     tray::Variant variant = tray::Variant::Normal);

    // The recording mark of a window's taskbar entry: its icon with a badge in the lower right
    // corner (variant 0 a red dot, 1 a dimmed dot, 2 a pause badge) and the accessible
    // description "Recording" or "Recording paused"; None puts the window's own icon back. The
    // badge is drawn over the window's own icon, else the default window icon, else the tray
    // image. A window that doesn't exist is skipped. Main thread only.
    void set_indicator(const std::string& label, Mark mark, int variant);

    // The X11 window id of a window (0 when none).
    unsigned long xid(const std::string& label);
    // Whether the window has the keyboard focus; none when there is no such window.
    std::optional<bool> is_active(const std::string& label);
    // Runs `task` once on the GTK thread after `delay`; callable from any thread.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs a script in the window's page; `done` gets nothing, or the engine's error text (or
    // "There is no window {label}"). Main thread only; `done` runs there later.
    void evaluate(const std::string& label, const std::string& script, std::function<void(Status)> done);
    // Destroys the window at once, without a close request. Main thread only.
    void close(const std::string& label);
    // The web view of an open window (null when none). Main thread only.
    _WebKitWebView* web_view(const std::string& label);
#ifdef MONDREL_GTK_SHELL_PROBE
    // Probes for the shell's own tests, built only into the tests' copy of this library
    // (mondrel_shell_gtk_probe); the program has none of them.
    // Evaluates an async function body in the window's page and gives its result as JSON text
    // (or the error message).
    Result<std::string> run_script(const std::string& label, const std::string& body, int timeout_ms = 10000);
    // Whether a page finished loading.
    bool loaded(const std::string& label);
    // Runs GTK's loop until `done` or the time runs out (on the GTK thread).
    bool pump_until(const std::function<bool()>& done, int timeout_ms);
    // The labels of the tray menu's top-level items in order, separators as "-".
    std::vector<std::string> tray_menu_texts();
    // The tray's tooltip text and the image file it shows now.
    std::string tray_tooltip();
    std::string tray_icon_file();
#endif

    // shell::WindowHost
    void show(const std::string& label) override;
    void hide(const std::string& label) override;
    void focus(const std::string& label) override;
    void minimize(const std::string& label) override;
    void start_dragging(const std::string& label) override;
    void toggle_maximize(const std::string& label) override;
    void set_size(const std::string& label, int w, int h) override;
    void set_position(const std::string& label, int x, int y) override;
    void set_always_on_top(const std::string& label, bool on) override;
    void restart() override;

    // mainwin::Windows
    bool exists(const std::string& label) override;
    std::optional<bool> is_visible(const std::string& label) override;
    std::optional<bool> is_minimized(const std::string& label) override;
    std::optional<bool> is_maximized(const std::string& label) override;
    std::optional<mainwin::Point> outer_position(const std::string& label) override;
    std::optional<mainwin::Size> outer_size(const std::string& label) override;
    std::optional<mainwin::Size> inner_size(const std::string& label) override;
    std::vector<mainwin::MonitorInfo> monitors() override;
    std::optional<mainwin::MonitorInfo> current_monitor(const std::string& label) override;
    void move_to(const std::string& label, mainwin::Point p) override;
    void set_inner_size(const std::string& label, mainwin::Size physical) override;
    void set_inner_size_logical(const std::string& label, double w, double h) override;
    void set_min_inner_size_logical(const std::string& label, double w, double h) override;
    void center(const std::string& label) override;
    void unminimize(const std::string& label) override;
    void maximize(const std::string& label) override;
    std::optional<mainwin::MonitorInfo> foreground_monitor() override;
    void place(const std::string& label, mainwin::Point p, mainwin::Size outer, bool show) override;
    void hide_now(const std::string& label) override;
    void set_click_through(const std::string& label, bool through) override;
    std::optional<double> scale_factor(const std::string& label) override;
    std::optional<mainwin::Point> client_origin(const std::string& label) override;
    void raise_on_top(const std::string& label) override;
    void move_resize(const std::string& label, mainwin::Point p, mainwin::Size outer) override;
    std::optional<mainwin::Pointer> pointer() override;

    struct Impl;

private:
    GtkShell() = default;
    std::unique_ptr<Impl> impl_;
};

// The desktop's small-icon width (GTK's menu icon size).
int small_icon_width();

// The tray picture of a variant drawn from the program's image `png`, as a PNG of the same size:
// the image itself, in grey, with a second red dot, or with a white pause badge in the lower
// right corner. Empty when `png` can't be decoded. Needs no display.
std::string tray_variant_png(const std::string& png, tray::Variant variant);

}  // namespace mondrel::shell
