#pragma once
// A window layer in memory: one main window with settable answers, and a log of changes. The
// pill's calls (place, hide_now, set_click_through, foreground_monitor) may come from other threads.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mainwin/windows.hpp"

namespace mondrel::mainwin::testing {

struct FakeWin {
    bool visible = true;
    std::optional<bool> minimized = false;
    std::optional<bool> maximized = false;
    std::optional<Point> pos = Point{100, 100};
    std::optional<Size> outer = Size{1296, 859};
    std::optional<Size> inner = Size{1280, 820};
    std::optional<double> scale = 1.0;
    std::optional<Point> client;  // none: the outer position (no frame)
};

class FakeWindows final : public Windows {
public:
    std::map<std::string, FakeWin> wins{{"main", {}}};
    std::vector<MonitorInfo> mons;
    std::optional<MonitorInfo> current;
    std::vector<std::string> calls;

    void show(const std::string& l) override {
        std::lock_guard lk(m_);
        rec(l, "show"), wins[l].visible = true;
    }
    void hide(const std::string& l) override {
        std::lock_guard lk(m_);
        rec(l, "hide"), wins[l].visible = false;
    }
    void focus(const std::string& l) override {
        std::lock_guard lk(m_);
        rec(l, "focus");
    }
    void minimize(const std::string& l) override { rec(l, "minimize"); }
    void start_dragging(const std::string& l) override { rec(l, "start_dragging"); }
    void toggle_maximize(const std::string& l) override { rec(l, "toggle_maximize"); }
    void set_size(const std::string& l, int, int) override { rec(l, "set_size"); }
    void set_position(const std::string& l, int, int) override { rec(l, "set_position"); }
    void set_always_on_top(const std::string& l, bool on) override {
        std::lock_guard lk(m_);
        rec(l, on ? "on_top" : "not_on_top");
    }
    void restart() override { rec("app", "restart"); }

    bool exists(const std::string& l) override {
        std::lock_guard lk(m_);
        return wins.count(l) > 0;
    }
    std::optional<bool> is_visible(const std::string& l) override {
        std::lock_guard lk(m_);
        if (!exists(l)) return std::nullopt;
        return wins[l].visible;
    }
    std::optional<bool> is_minimized(const std::string& l) override { return exists(l) ? wins[l].minimized : std::nullopt; }
    std::optional<bool> is_maximized(const std::string& l) override { return exists(l) ? wins[l].maximized : std::nullopt; }
    std::optional<Point> outer_position(const std::string& l) override {
        std::lock_guard lk(m_);
        return exists(l) ? wins[l].pos : std::nullopt;
    }
    std::optional<Size> outer_size(const std::string& l) override {
        std::lock_guard lk(m_);
        return exists(l) ? wins[l].outer : std::nullopt;
    }
    std::optional<Size> inner_size(const std::string& l) override {
        std::lock_guard lk(m_);
        return exists(l) ? wins[l].inner : std::nullopt;
    }
    std::vector<MonitorInfo> monitors() override { return mons; }
    std::optional<MonitorInfo> current_monitor(const std::string&) override { return current; }
    void move_to(const std::string& l, Point p) override {
        rec(l, "move_to " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    void set_inner_size(const std::string& l, Size s) override {
        rec(l, "inner " + std::to_string(s.w) + "x" + std::to_string(s.h));
    }
    void set_inner_size_logical(const std::string& l, double w, double h) override {
        rec(l, "inner_logical " + num(w) + "x" + num(h));
    }
    void set_min_inner_size_logical(const std::string& l, double w, double h) override {
        rec(l, "min_logical " + num(w) + "x" + num(h));
    }
    void center(const std::string& l) override { rec(l, "center"); }
    void unminimize(const std::string& l) override { rec(l, "unminimize"); }
    void maximize(const std::string& l) override { rec(l, "maximize"); }

    std::optional<MonitorInfo> foreground;  // the monitor in front
    std::optional<MonitorInfo> foreground_monitor() override {
        std::lock_guard lk(m_);
        return foreground;
    }
    void place(const std::string& l, Point p, Size s, bool show) override {
        std::lock_guard lk(m_);
        rec(l, "place " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(s.w) + "x" +
                   std::to_string(s.h) + (show ? " show" : ""));
        if (show) wins[l].visible = true;
        if (track_geometry) set_geometry(l, p, s);
    }
    void hide_now(const std::string& l) override {
        std::lock_guard lk(m_);
        rec(l, "hide_now");
        wins[l].visible = false;
    }
    void set_click_through(const std::string& l, bool through) override {
        std::lock_guard lk(m_);
        rec(l, through ? "clicks pass" : "clicks taken");
    }
    // Whether place and move_resize change the window's position and sizes as a window layer
    // would (the pill's tests keep them as they are).
    bool track_geometry = false;
    std::optional<double> scale_factor(const std::string& l) override {
        std::lock_guard lk(m_);
        return exists(l) ? wins[l].scale : std::nullopt;
    }
    std::optional<Point> client_origin(const std::string& l) override {
        std::lock_guard lk(m_);
        if (!exists(l)) return std::nullopt;
        return wins[l].client ? wins[l].client : wins[l].pos;
    }
    void raise_on_top(const std::string& l) override {
        std::lock_guard lk(m_);
        rec(l, "raise");
    }
    void move_resize(const std::string& l, Point p, Size s) override {
        std::lock_guard lk(m_);
        rec(l, "move_resize " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(s.w) + "x" +
                   std::to_string(s.h));
        if (track_geometry) set_geometry(l, p, s);
    }
    // The pointer the next reads give, one per read; the last one stays.
    std::vector<std::optional<Pointer>> pointer_script;
    std::optional<Pointer> pointer() override {
        std::lock_guard lk(m_);
        if (pointer_script.empty()) return std::nullopt;
        auto p = pointer_script.front();
        if (pointer_script.size() > 1) pointer_script.erase(pointer_script.begin());
        return p;
    }
    // The calls made so far (safe beside threads that make more).
    std::vector<std::string> calls_now() {
        std::lock_guard lk(m_);
        return calls;
    }
    void set_foreground(std::optional<MonitorInfo> m) {
        std::lock_guard lk(m_);
        foreground = std::move(m);
    }

    static std::string num(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }

    // Forgets the calls made so far.
    void clear_calls() {
        std::lock_guard lk(m_);
        calls.clear();
    }

private:
    std::recursive_mutex m_;
    void set_geometry(const std::string& l, Point p, Size s) {
        FakeWin& w = wins[l];
        w.pos = p;
        w.outer = s;
        w.inner = s;
        w.client.reset();
    }
    void rec(const std::string& l, const std::string& what) { calls.push_back(l + ":" + what); }
};

// A monitor at (x, y) of w x h with the same work area, scale 1.
inline MonitorInfo monitor(int x, int y, int w, int h, bool primary = true, double scale = 1.0) {
    MonitorInfo m;
    m.rect = {x, y, x + w, y + h};
    m.work = m.rect;
    m.primary = primary;
    m.scale = scale;
    return m;
}

}  // namespace mondrel::mainwin::testing
