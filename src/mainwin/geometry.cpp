#include "mainwin/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "shell/events.hpp"

namespace mondrel::mainwin {

namespace {
std::atomic<bool> g_restore_maximized{false};

std::optional<MonitorInfo> primary_of(const std::vector<MonitorInfo>& ms) {
    for (const auto& m : ms)
        if (m.primary) return m;
    return std::nullopt;
}

double clamp_axis(double v, double lo, double hi) {
    // A comparison with a not-a-number bound leaves the value as it is.
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}
}  // namespace

void set_restore_maximized(bool on) { g_restore_maximized.store(on); }
bool take_restore_maximized() { return g_restore_maximized.exchange(false); }

void fit_to_monitor(Windows& w, const std::string& label) {
    std::optional<MonitorInfo> mon = w.current_monitor(label);
    if (!mon) mon = primary_of(w.monitors());
    if (!mon) return;
    const double scale = mon->scale > 0 ? mon->scale : 1.0;
    const double wx = mon->work.left, wy = mon->work.top;
    const double ww = double(mon->work.right) - mon->work.left;
    const double wh = double(mon->work.bottom) - mon->work.top;

    auto inner = w.inner_size(label);
    auto outer = w.outer_size(label);
    auto pos = w.outer_position(label);
    if (!inner || !outer || !pos) return;

    const double fw = std::max(0.0, double(outer->w) - double(inner->w));
    const double fh = std::max(0.0, double(outer->h) - double(inner->h));
    const double kw = std::max(ww / scale - fw / scale, 1.0);
    const double kh = std::max(wh / scale - fh / scale, 1.0);
    const double minw = std::min(kw, 960.0);
    const double minh = std::min(kh, 640.0);
    w.set_min_inner_size_logical(label, minw, minh);

    auto maxed = w.is_maximized(label);
    if (maxed && *maxed) return;

    const double mw = inner->w / scale, mh = inner->h / scale;
    const double ow = clamp_axis(mw, minw, kw), oh = clamp_axis(mh, minh, kh);
    if (std::fabs(ow - mw) > 0.5 || std::fabs(oh - mh) > 0.5) w.set_inner_size_logical(label, ow, oh);

    const double x = pos->x, y = pos->y, outer_w = outer->w;
    if (y < wy - 8 || x + 40 > wx + ww || y + 40 > wy + wh || x + outer_w - 40 < wx) w.center(label);
}

void show(App& app, const std::optional<std::string>& page) {
    Windows& w = *app.windows;
    if (!w.exists(kMainLabel)) return;
    fit_to_monitor(w, kMainLabel);
    w.unminimize(kMainLabel);
    w.show(kMainLabel);
    if (take_restore_maximized()) w.maximize(kMainLabel);
    w.focus(kMainLabel);
    if (page && app.events) app.events->emit("navigate", json::Json(*page));
}

}  // namespace mondrel::mainwin

namespace mondrel::lib {

using mainwin::App;
using mainwin::kMainLabel;
using mainwin::MonitorInfo;

namespace {

std::mutex g_save_lock;  // one whole write of window.json at a time: the writer and a direct save

template <class T>
bool read_int(const json::Json& o, const char* key, T& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<T>::max())) return false;
        out = T(v);
        return true;
    }
    auto v = it->get<int64_t>();
    if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max())) return false;
    out = T(v);
    return true;
}

std::vector<Rect> rects_of(const std::vector<MonitorInfo>& ms) {
    std::vector<Rect> r;
    r.reserve(ms.size());
    for (const auto& m : ms) r.push_back(m.rect);
    return r;
}

std::filesystem::path window_file(const std::filesystem::path& dir) { return dir / "window.json"; }

}  // namespace

WindowFile read_window_file(const std::filesystem::path& path) {
    auto text = fs::read_file(path);
    if (!text) return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return {};
    WindowFile f;
    auto it = parsed->find("setups");
    if (it == parsed->end()) return f;
    if (!it->is_object()) return {};
    for (auto& [key, v] : it->items()) {
        if (!v.is_object()) return {};
        Saved s;
        if (!read_int(v, "x", s.x) || !read_int(v, "y", s.y) || !read_int(v, "w", s.w) || !read_int(v, "h", s.h))
            return {};
        auto m = v.find("maximized");
        if (m == v.end() || !m->is_boolean()) return {};
        s.maximized = m->get<bool>();
        f.setups[key] = s;
    }
    return f;
}

std::string write_window_file(const WindowFile& f) {
    json::OJson setups = json::OJson::object();
    for (const auto& [key, s] : f.setups) {  // std::map: byte order of the keys
        json::OJson e;
        e["x"] = s.x;
        e["y"] = s.y;
        e["w"] = s.w;
        e["h"] = s.h;
        e["maximized"] = s.maximized;
        setups[key] = std::move(e);
    }
    json::OJson top;
    top["setups"] = std::move(setups);
    return json::write(top, 2);
}

namespace {

// The window questions of one save; none when nothing is to be saved (no main window, hidden,
// minimised, a failed position or size query).
std::optional<mainwin::GeometryNow> ask_geometry(App& app) {
    mainwin::Windows& w = *app.windows;
    if (!w.exists(kMainLabel)) return std::nullopt;
    auto visible = w.is_visible(kMainLabel);
    if (!visible || !*visible) return std::nullopt;
    auto minimized = w.is_minimized(kMainLabel);
    if (minimized && *minimized) return std::nullopt;
    auto pos = w.outer_position(kMainLabel);
    auto size = w.outer_size(kMainLabel);
    if (!pos || !size) return std::nullopt;
    const std::string key = monitor_setup_key(rects_of(w.monitors()));
    auto maxed = w.is_maximized(kMainLabel);
    return mainwin::GeometryNow{key, *pos, *size, maxed && *maxed};
}

// One whole read, compare and write of window.json at a time.
void write_geometry(const std::filesystem::path& data_dir, const mainwin::GeometryNow& now) {
    std::lock_guard lk(g_save_lock);
    const auto path = window_file(data_dir);
    WindowFile file = read_window_file(path);
    Saved entry{now.pos.x, now.pos.y, now.size.w, now.size.h, now.maximized};
    auto old = file.setups.find(now.key);
    if (now.maximized && old != file.setups.end())
        entry = Saved{old->second.x, old->second.y, old->second.w, old->second.h, true};
    if (old != file.setups.end() && old->second == entry) return;
    file.setups[now.key] = entry;
    auto tmp = path;
    tmp.replace_extension("json.tmp");
    (void)fs::write_atomic_via(path, tmp, write_window_file(file));
}

}  // namespace

void save_geometry(App& app) {
    // The window questions come first and outside the lock: on another thread they are answered
    // by the main thread, which may itself be waiting for the lock in a save of its own.
    if (auto now = ask_geometry(app)) write_geometry(app.data_dir, *now);
}

void queue_geometry_save(App& app) {
    auto now = ask_geometry(app);
    if (!now) return;
    std::shared_ptr<mainwin::SaveQueue> q = app.saves;
    {
        std::lock_guard lk(q->m);
        q->next = std::move(*now);
        if (q->writing) return;  // the running writer takes it before it ends
        q->writing = true;
    }
    std::function<void()> writer = [q, dir = app.data_dir] {
        for (;;) {
            std::optional<mainwin::GeometryNow> next;
            {
                std::lock_guard lk(q->m);
                next.swap(q->next);
                if (!next) {
                    q->writing = false;
                    return;
                }
            }
            write_geometry(dir, *next);
        }
    };
    const bool started = app.spawn ? app.spawn(writer) : start_background("mondrel-geometry", writer);
    // No writer (the program is ending, or no thread): the geometry waits for the next save.
    if (!started) {
        std::lock_guard lk(q->m);
        q->writing = false;
    }
}

void save_geometry_later(App& app) {
    app.save_pending.exchange(false);
    queue_geometry_save(app);
}

bool on_window_event(App& app, const std::string& label, WindowEvent event) {
    if (label != kMainLabel) return false;
    switch (event) {
        case WindowEvent::Moved:
        case WindowEvent::Resized:
            // The first event of a burst sets the timer; the rest of the burst is saved with it.
            if (!app.save_pending.exchange(true)) {
                App* a = &app;
                if (app.after) app.after(kSaveDelay, [a] { save_geometry_later(*a); });
                else save_geometry_later(app);
            }
            return false;
        case WindowEvent::CloseRequested: {
            queue_geometry_save(app);
            app.windows->hide(kMainLabel);
            if (app.tray_notice_shown && app.tray_notice_shown()) return true;
            // The notice counts as given only once the user saw it; until then each close tells again.
            if (app.pill_notice && app.pill_notice(mainwin::kTrayNotice) && app.mark_tray_notice_shown)
                app.mark_tray_notice_shown();
            return true;
        }
        case WindowEvent::ScaleFactorChanged:
            if (app.windows->exists(kMainLabel)) mainwin::fit_to_monitor(*app.windows, kMainLabel);
            return false;
        case WindowEvent::Other:
            return false;
    }
    return false;
}

std::pair<double, double> first_run_size(double W, double H) {
    double width = std::max(std::max(std::min(0.8 * W, 1280.0), std::min(W, 1150.0)), 960.0);
    if (!std::isnan(W)) width = std::min(width, W);
    double height = std::max(std::min(0.8 * H, 820.0), 640.0);
    if (!std::isnan(H)) height = std::min(height, H);
    return {std::round(width), std::round(height)};
}

void restore_main_window(App& app, const std::filesystem::path& data_dir) {
    mainwin::Windows& w = *app.windows;
    if (!w.exists(kMainLabel)) return;
    const auto monitors = w.monitors();
    const std::string key = monitor_setup_key(rects_of(monitors));
    WindowFile file = read_window_file(window_file(data_dir));
    auto it = file.setups.find(key);
    if (it != file.setups.end()) {
        const Saved& s = it->second;
        const int64_t cx = int64_t(s.x) + s.w / 2, cy = int64_t(s.y) + 12;
        for (const auto& m : monitors) {
            const Rect& a = m.work;
            if (!(int64_t(a.left) - 40 <= cx && cx < int64_t(a.right) + 40 && int64_t(a.top) - 40 <= cy && cy < a.bottom))
                continue;
            const int64_t w2 = std::min<int64_t>(s.w, std::max<int64_t>(1, int64_t(a.right) - a.left));
            const int64_t h2 = std::min<int64_t>(s.h, std::max<int64_t>(1, int64_t(a.bottom) - a.top));
            auto place = [](int64_t v, int64_t len, int64_t lo, int64_t hi) {
                if (v < lo) return lo;
                if (v + len > hi) return std::max(hi - len, lo);
                return v;
            };
            const int64_t x2 = place(s.x, w2, a.left, a.right), y2 = place(s.y, h2, a.top, a.bottom);
            int64_t sw = w2, sh = h2;
            auto outer = w.outer_size(kMainLabel);
            auto inner = w.inner_size(kMainLabel);
            if (outer && inner) {
                sw = std::max<int64_t>(0, w2 - std::max<int64_t>(0, int64_t(outer->w) - inner->w));
                sh = std::max<int64_t>(0, h2 - std::max<int64_t>(0, int64_t(outer->h) - inner->h));
            }
            w.move_to(kMainLabel, {int32_t(x2), int32_t(y2)});
            w.set_inner_size(kMainLabel, {uint32_t(std::max<int64_t>(1, sw)), uint32_t(std::max<int64_t>(1, sh))});
            mainwin::set_restore_maximized(s.maximized);
            log::info("mondrel_lib::mainwin", "main window restored: " + std::to_string(w2) + "x" + std::to_string(h2) +
                                                  " at " + std::to_string(x2) + "," + std::to_string(y2) +
                                                  (s.maximized ? ", maximized" : ""));
            return;
        }
    }
    std::optional<MonitorInfo> primary;
    for (const auto& m : monitors)
        if (m.primary) {
            primary = m;
            break;
        }
    if (!primary) return;
    const double scale = primary->scale > 0 ? primary->scale : 1.0;
    const double W = (double(primary->rect.right) - primary->rect.left) / scale;
    const double H = (double(primary->rect.bottom) - primary->rect.top) / scale;
    auto [width, height] = first_run_size(W, H);
    w.set_inner_size_logical(kMainLabel, width, height);
    w.center(kMainLabel);
    log::info("mondrel_lib::mainwin",
              "main window first size: " + std::to_string(int64_t(width)) + "x" + std::to_string(int64_t(height)));
}

}  // namespace mondrel::lib
