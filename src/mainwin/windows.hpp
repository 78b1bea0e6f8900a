#pragma once
// What the window code asks of the windowing layer beyond the pages' operations: questions about
// a window's place and state, and the few changes the main-window helpers make. Positions and
// sizes are physical pixels unless a name says logical. A query that cannot be answered (no such
// window, the layer failed) gives an empty optional.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.hpp"
#include "state/monitors.hpp"

namespace mondrel::mainwin {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    uint32_t w = 0;
    uint32_t h = 0;
    bool operator==(const Size&) const = default;
};

// The pointer on the screen (physical) and whether its left button is held.
struct Pointer {
    int32_t x = 0;
    int32_t y = 0;
    bool left_down = false;
    bool operator==(const Pointer&) const = default;
};

// One monitor: its rectangle and work area (physical pixels), its scale factor, whether it is the
// primary one and its output name ("HDMI-1"; empty when unknown).
struct MonitorInfo {
    lib::Rect rect;
    lib::Rect work;
    double scale = 1.0;
    bool primary = false;
    std::string name;
};

class Windows : public shell::WindowHost {
public:
    virtual bool exists(const std::string& label) = 0;
    virtual std::optional<bool> is_visible(const std::string& label) = 0;
    virtual std::optional<bool> is_minimized(const std::string& label) = 0;
    virtual std::optional<bool> is_maximized(const std::string& label) = 0;
    virtual std::optional<Point> outer_position(const std::string& label) = 0;
    virtual std::optional<Size> outer_size(const std::string& label) = 0;
    virtual std::optional<Size> inner_size(const std::string& label) = 0;
    // Every monitor, in the layer's enumeration order.
    virtual std::vector<MonitorInfo> monitors() = 0;
    // The monitor the window is on.
    virtual std::optional<MonitorInfo> current_monitor(const std::string& label) = 0;

    // Moves the window's outer top-left corner (physical).
    virtual void move_to(const std::string& label, Point p) = 0;
    virtual void set_inner_size(const std::string& label, Size physical) = 0;
    virtual void set_inner_size_logical(const std::string& label, double w, double h) = 0;
    virtual void set_min_inner_size_logical(const std::string& label, double w, double h) = 0;
    // Centres the window on its monitor's work area.
    virtual void center(const std::string& label) = 0;
    virtual void unminimize(const std::string& label) = 0;
    virtual void maximize(const std::string& label) = 0;

    // The monitor nearest to the window in front (of any application); the primary monitor when
    // no window is in front; none when the monitors can't be read.
    virtual std::optional<MonitorInfo> foreground_monitor() = 0;
    // Moves the window's outer top-left corner and sets its outer size (physical) in one step,
    // keeps it above other windows and never gives it the focus; with `show` it is also shown.
    // Returns at once; the layer carries it out in the order asked.
    virtual void place(const std::string& label, Point p, Size outer, bool show) = 0;
    // Hides the window without activating another one. Returns at once.
    virtual void hide_now(const std::string& label) = 0;
    // Whether mouse clicks pass through the window to the one beneath it (true) or reach it.
    // Returns at once.
    virtual void set_click_through(const std::string& label, bool through) = 0;

    // The window's scale factor (physical pixels per logical pixel); none when unknown.
    virtual std::optional<double> scale_factor(const std::string& label) = 0;
    // The top-left corner of the window's client area on the screen (physical).
    virtual std::optional<Point> client_origin(const std::string& label) = 0;
    // Keeps the window above the others and raises it, without moving, sizing, showing or
    // focusing it. Returns at once.
    virtual void raise_on_top(const std::string& label) = 0;
    // Moves the window's outer top-left corner and sets its outer size (physical) without
    // changing its stacking, its visibility or the focus. Returns at once.
    virtual void move_resize(const std::string& label, Point p, Size outer) = 0;
    // The pointer now; none when it can't be read. Any thread, without the toolkit's thread.
    virtual std::optional<Pointer> pointer() = 0;
};

}  // namespace mondrel::mainwin
