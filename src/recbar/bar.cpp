#include "recbar/bar.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/log.hpp"
#include "recbar/frame.hpp"
#include "recbar/px.hpp"
#include "state/app_state.hpp"
#include "state/monitors.hpp"
#include "state/placement.hpp"

namespace mondrel::recbar {

namespace {

using namespace std::chrono_literals;
using mainwin::Point;

// The form a state names: "hidden", "toast" or "recording"; anything else counts as hidden.
std::string form_of(const json::OJson& s) {
    if (s.is_object()) {
        auto it = s.find("state");
        if (it != s.end() && it->is_string()) {
            const std::string& f = it->get_ref<const std::string&>();
            if (f == "toast" || f == "recording") return f;
        }
    }
    return "hidden";
}

bool is_recording(const std::optional<json::OJson>& s) { return s && form_of(*s) == "recording"; }

// A toast's members as the bar compares them; an absent toast counts as null.
json::OJson toast_of(const json::OJson& s) {
    auto it = s.find("toast");
    return it == s.end() ? json::OJson(nullptr) : *it;
}

std::vector<lib::Monitor> plain(const std::vector<mainwin::MonitorInfo>& monitors) {
    std::vector<lib::Monitor> out;
    out.reserve(monitors.size());
    for (const auto& m : monitors) out.push_back({m.rect, m.work});
    return out;
}

// Distance (squared) from a point to a rectangle; 0 inside.
int64_t distance2(const lib::Rect& r, int64_t x, int64_t y) {
    const int64_t dx = x < r.left ? r.left - x : x >= r.right ? x - (int64_t(r.right) - 1) : 0;
    const int64_t dy = y < r.top ? r.top - y : y >= r.bottom ? y - (int64_t(r.bottom) - 1) : 0;
    return dx * dx + dy * dy;
}

json::OJson finite_or_null(double v) { return std::isfinite(v) ? json::OJson(v) : json::OJson(nullptr); }

}  // namespace

std::optional<WorkArea> monitor_at(const std::vector<mainwin::MonitorInfo>& monitors, int32_t x, int32_t y) {
    const mainwin::MonitorInfo* best = nullptr;
    int64_t best_d = std::numeric_limits<int64_t>::max();
    for (const auto& m : monitors) {
        const int64_t d = distance2(m.rect, x, y);
        if (d < best_d) best = &m, best_d = d;
    }
    if (!best) return std::nullopt;
    return WorkArea{best->work, usable_scale(best->scale), best->name};
}

Bar::Bar(Deps deps) : deps_(std::move(deps)) {
    if (!deps_.clock) deps_.clock = &real_clock();
}

settings::Settings Bar::settings() {
    state::AppState* st = deps_.host->state();
    return st ? st->settings() : settings::Settings::defaults();
}

void Bar::later(std::function<void(Follower&)> job) {
    deps_.host->later_on_main([this, job = std::move(job)] {
        if (Follower* f = follower_.load()) job(*f);
    });
}

double Bar::window_scale() { return usable_scale(deps_.windows->scale_factor(kLabel).value_or(1.0)); }

Point Bar::client_offset() {
    const auto outer = deps_.windows->outer_position(kLabel);
    const auto client = deps_.windows->client_origin(kLabel);
    if (!outer || !client) return {};
    return {saturate(std::max<int64_t>(int64_t(client->x) - outer->x, 0)),
            saturate(std::max<int64_t>(int64_t(client->y) - outer->y, 0))};
}

std::optional<json::OJson> Bar::last_state() {
    auto g = last_.lock();
    return g ? **g : std::nullopt;
}

bool Bar::shown() {
    auto g = shown_.lock();
    return g && **g;
}

std::optional<Spot> Bar::spot() {
    auto g = spot_.lock();
    return g ? **g : std::nullopt;
}

void Bar::set_spot(std::optional<Spot> s) {
    if (auto g = spot_.lock()) **g = s;
}

Bar::Offsets Bar::offsets() {
    auto g = offsets_.lock();
    return g ? **g : Offsets{};
}

Bar::ContentSize Bar::size() {
    auto g = size_.lock();
    return g ? **g : ContentSize{};
}

// ---- the state ----

void Bar::apply_state(const json::OJson& state) {
    const std::string form = form_of(state);
    // "recbar" is held from the decision to the window's change, so that states sent from
    // several threads leave the window as the last one wants it.
    auto g = shown_.lock();
    if (!g) return;
    {
        auto l = last_.lock();
        if (!l) return;
        if (**l) {
            const std::string before = form_of(***l);
            if (before == "hidden" && form == "hidden") return;
            if (before == "toast" && form == "toast" && toast_of(***l) == toast_of(state)) return;
        }
        **l = state;
    }
    deps_.host->emit_to(kLabel, "recbar", state);
    bool& shown = **g;
    if (form == "hidden") {
        hidden_by_key_.store(false);
        if (!shown) return;
        deps_.windows->hide_now(kLabel);
        shown = false;
        collapsed_.store(false);
        deps_.host->emit_to(kLabel, "recbar-collapsed", false);
        return;
    }
    if (shown) {
        // Other windows that went on top meanwhile: the bar comes back above them now and then.
        if (shown_updates_.fetch_add(1) % 5 == 0) deps_.windows->raise_on_top(kLabel);
        return;
    }
    if (hidden_by_key_.load()) return;
    place();
    shown = true;
}

bool Bar::show() {
    if (!is_recording(last_state())) return false;
    hidden_by_key_.store(false);
    if (collapsed_.exchange(false)) {
        // The full bar's spot is chosen again.
        set_spot(std::nullopt);
        deps_.host->emit_to(kLabel, "recbar-collapsed", false);
    }
    {
        auto g = shown_.lock();
        if (!g) return false;
        if (!(**g && spot())) place();
        **g = true;
    }
    deps_.windows->raise_on_top(kLabel);
    later([](Follower& f) { f.follow_bar_visibility(false); });
    log::info(kTarget, "recording bar shown");
    return true;
}

void Bar::toggle_from_key() {
    if (shown() && !collapsed_.load()) {
        auto g = shown_.lock();
        if (!g) return;
        if (**g) {
            deps_.windows->hide_now(kLabel);
            **g = false;
            hidden_by_key_.store(true);
            later([](Follower& f) { f.follow_bar_visibility(true); });
            return;
        }
        // Hidden meanwhile (the recording ended or another hide): shown again while recording.
        if (!is_recording(last_state())) return;
        hidden_by_key_.store(false);
        place();
        **g = true;
        later([](Follower& f) { f.follow_bar_visibility(false); });
        return;
    }
    if (!show()) log::info(kTarget, "recording bar key: nothing is recording");
}

void Bar::size_from_ui(double width, double height, std::optional<double> ox, std::optional<double> oy,
                       std::optional<double> rx, std::optional<double> by) {
    // A value that is not a finite number counts as its lower bound.
    auto clamp = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
    const double oy_v = oy.value_or(6);
    const Offsets o{ox.value_or(6), rx.value_or(width - 6), oy_v, by.value_or(oy_v + 52)};
    if (auto g = size_.lock()) **g = ContentSize{clamp(width, 16, 2000), clamp(height, 16, 1200)};
    if (auto g = offsets_.lock())
        **g = Offsets{clamp(o.ox, 0, 2000), clamp(o.rx, 0, 2000), clamp(o.oy, 0, 2000), clamp(o.by, 0, 2000)};
    if (shown()) reflow();
}

void Bar::collapse(bool on) {
    if (collapsed_.exchange(on) == on) return;
    const auto monitors = list_monitors();
    const std::optional<Spot> current = spot();
    std::optional<Spot> next;
    if (on) {
        next = saved_spot(settings(), true, plain(monitors));
        if (!next && current) {
            const int32_t x = current->side == SpotSide::Right ? saturate(int64_t(current->x) - 1) : current->x;
            if (const auto m = recbar::monitor_at(monitors, x, current->y)) {
                const double k = m->scale;
                next = Spot{saturate(int64_t(m->work.right) - px(16 * k)),
                            saturate(int64_t(m->work.bottom) - px(16 * k) - px(28 * k)), SpotSide::Right};
            }
        }
    } else {
        next = choose_spot();
    }
    set_spot(next);
    deps_.host->emit_to(kLabel, "recbar-collapsed", on);
    deps_.windows->raise_on_top(kLabel);
    log::info(kTarget, std::string("recording bar ") + (on ? "minimized" : "restored"));
    if (on && !settings().notes.mini_hint_shown) {
        if (state::AppState* st = deps_.host->state())
            st->update_settings([](settings::Settings& s) { s.notes.mini_hint_shown = true; });
        deps_.host->emit_to(kLabel, "recbar-hint", nullptr);
    }
    // The docked live window goes with the full bar and comes back with it.
    later([on](Follower& f) { f.follow_bar_visibility(on); });
    if (next) store_spot(*next);
    emit_space();
}

void Bar::move_to(int32_t x, int32_t y) {
    // As a drag step moves it: on top, not activated, its size unchanged.
    deps_.windows->place(kLabel, Point{x, y}, window_size(), false);
    deps_.host->after(150ms, [this] { snap_and_save(); });
}

void Bar::store_spot(const Spot& spot) {
    const std::string key = lib::monitor_setup_key(plain(list_monitors()));
    const bool mini = collapsed_.load();
    if (state::AppState* st = deps_.host->state())
        st->update_settings([&](settings::Settings& set) {
            settings::BarSpots& entry = set.notes.bar_spots[key];
            (mini ? entry.mini : entry.bar) = spot;
        });
}

void Bar::on_window_event(lib::WindowEvent event) {
    if (event == lib::WindowEvent::ScaleFactorChanged && shown()) reflow();
}

void Bar::place_if_shown() {
    auto g = shown_.lock();
    if (g && **g) place();
}

// ---- placement ----

std::vector<mainwin::MonitorInfo> Bar::list_monitors() { return deps_.windows->monitors(); }

std::optional<WorkArea> Bar::monitor_at(int32_t x, int32_t y) { return recbar::monitor_at(list_monitors(), x, y); }

std::optional<Spot> Bar::choose_spot() {
    const auto monitors = list_monitors();
    const Offsets o = offsets();
    if (auto saved = saved_spot(settings(), collapsed_.load(), plain(monitors))) return saved;
    const mainwin::MonitorInfo* m = nullptr;
    for (const auto& c : monitors)
        if (c.primary && !m) m = &c;
    if (!m && !monitors.empty()) m = &monitors.front();
    if (!m) return std::nullopt;
    const double k = usable_scale(m->scale);
    const int32_t margin = px(16 * k);
    const double visible_h = std::max(o.by - o.oy, 28.0);
    return Spot{saturate(int64_t(m->work.right) - margin),
                saturate(int64_t(m->work.bottom) - margin - px(visible_h * k)), SpotSide::Right};
}

mainwin::Size Bar::window_size() {
    const ContentSize c = size();
    const double s = window_scale();
    const Frame f = window_frame(*deps_.windows, kLabel);
    auto dim = [](int32_t frame, double v) { return uint32_t(std::clamp<int64_t>(int64_t(frame) + px_up(v), 0, INT32_MAX)); };
    return {dim(f.w, c.width * s), dim(f.h, c.height * s)};
}

Point Bar::spot_position(const Spot& spot) {
    const Offsets o = offsets();
    const double s = window_scale();
    const Point c = client_offset();
    const double edge = spot.side == SpotSide::Right ? o.rx : o.ox;
    return {saturate(int64_t(spot.x) - (int64_t(c.x) + px(edge * s))),
            saturate(int64_t(spot.y) - (int64_t(c.y) + px(o.oy * s)))};
}

void Bar::place() {
    const std::optional<Spot> spot = choose_spot();
    set_spot(spot);
    const mainwin::Size size = window_size();
    const Point at = spot ? spot_position(*spot) : deps_.windows->outer_position(kLabel).value_or(Point{});
    deps_.windows->place(kLabel, at, size, true);
    emit_space();
    later([](Follower& f) { f.follow_bar(); });
}

void Bar::emit_space() {
    const std::optional<Spot> s = spot();
    if (!s) return;
    const auto m = monitor_at(s->side == SpotSide::Right ? saturate(int64_t(s->x) - 1) : s->x, s->y);
    if (!m) return;
    const bool fade = settings().notes.mini_fade;
    const double k = m->scale;
    json::OJson o = json::OJson::object();
    o["above"] = finite_or_null(std::max(0.0, (double(s->y) - m->work.top) / k));
    o["below"] = finite_or_null(std::max(0.0, (double(m->work.bottom) - s->y) / k));
    o["fade"] = fade;
    o["left"] = finite_or_null(std::max(0.0, (double(s->x) - m->work.left) / k));
    o["right"] = finite_or_null(std::max(0.0, (double(m->work.right) - s->x) / k));
    o["side"] = s->side == SpotSide::Right ? "right" : "left";
    deps_.host->emit_to(kLabel, "recbar-space", o);
}

void Bar::drag() {
    mainwin::Windows& w = *deps_.windows;
    const auto start = w.pointer();
    const auto origin = w.outer_position(kLabel);
    if (!start || !origin || !start->left_down) return;
    dragging_.store(true);
    const mainwin::Size size = window_size();
    std::optional<Point> last;
    while (true) {
        const auto now = w.pointer();
        if (!now || !now->left_down) break;
        const int64_t dx = int64_t(now->x) - start->x;
        const int64_t dy = int64_t(now->y) - start->y;
        // Past 3 pixels it is a drag, and stays one even if the pointer comes back.
        if (last || std::llabs(dx) > 3 || std::llabs(dy) > 3) {
            const Point at{saturate(origin->x + dx), saturate(origin->y + dy)};
            w.place(kLabel, at, size, false);
            if (auto g = drag_.lock()) **g = Drag{true, at.x, at.y};
            last = at;
            later([](Follower& f) { f.follow_bar(); });
        }
        deps_.clock->sleep_for(8ms);
    }
    if (auto g = drag_.lock()) (*g)->moving = false;
    dragging_.store(false);
    if (last) snap_and_save(last);
}

void Bar::snap_and_save(std::optional<Point> window_at) {
    const auto at = window_at ? window_at : deps_.windows->outer_position(kLabel);
    if (!at) return;
    const double s = window_scale();
    const Point c = client_offset();
    const Offsets o = offsets();
    int64_t left = int64_t(at->x) + c.x + px(o.ox * s);
    const int64_t right = int64_t(at->x) + c.x + px(o.rx * s);
    int64_t top = int64_t(at->y) + c.y + px(o.oy * s);
    const int64_t bottom = int64_t(at->y) + c.y + px(o.by * s);
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    const auto m = monitor_at(saturate((left + right) / 2), saturate((top + bottom) / 2));
    if (!m) return;
    const lib::Rect& W = m->work;
    const int64_t snap = px(24 * m->scale);
    const int64_t margin = px(8 * m->scale);
    if (left < W.left || std::llabs(left - W.left) <= snap) left = int64_t(W.left) + margin;
    else if (right > W.right || std::llabs(right - W.right) <= snap) left = int64_t(W.right) - width - margin;
    if (top < W.top || std::llabs(top - W.top) <= snap) top = int64_t(W.top) + margin;
    else if (bottom > W.bottom || std::llabs(bottom - W.bottom) <= snap) top = int64_t(W.bottom) - height - margin;
    const bool right_side = left + width / 2 > (int64_t(W.left) + W.right) / 2;
    const Spot spot{saturate(right_side ? left + width : left), saturate(top), right_side ? SpotSide::Right : SpotSide::Left};
    set_spot(spot);
    store_spot(spot);
    reflow();
    emit_space();
}

void Bar::reflow() {
    const mainwin::Size size = window_size();
    const bool dragging = dragging_.load();
    // The window and the monitors are asked before "recbar spot" is taken: their answers come
    // from the toolkit's thread, which must not wait for this lock meanwhile.
    const double s = window_scale();
    const Point c = client_offset();
    const auto monitors = list_monitors();
    std::optional<Point> at;
    if (auto g = spot_.lock()) {
        std::optional<Spot>& spot = **g;
        if (spot && !dragging) {
            const Offsets o = offsets();
            const int64_t w = px((o.rx - o.ox) * s);
            const int64_t h = px((o.by - o.oy) * s);
            const int64_t left = spot->side == SpotSide::Right ? int64_t(spot->x) - w : spot->x;
            const int64_t top = spot->y;
            if (const auto m = recbar::monitor_at(monitors, saturate((2 * left + w) / 2), saturate((2 * top + h) / 2))) {
                const lib::Rect& W = m->work;
                int64_t dx = 0, dy = 0;
                if (W.left - left > 0) dx = W.left - left;
                else if (left + w > W.right) dx = std::max(W.right - (left + w), W.left - left);
                if (W.top - top > 0) dy = W.top - top;
                else if (top + h > W.bottom) dy = std::max(W.bottom - (top + h), W.top - top);
                if (dx || dy) spot = Spot{saturate(spot->x + dx), saturate(spot->y + dy), spot->side};
            }
            const double edge = spot->side == SpotSide::Right ? o.rx : o.ox;
            at = Point{saturate(int64_t(spot->x) - (int64_t(c.x) + px(edge * s))),
                       saturate(int64_t(spot->y) - (int64_t(c.y) + px(o.oy * s)))};
        }
    }
    if (!at) at = deps_.windows->outer_position(kLabel).value_or(Point{});
    deps_.windows->place(kLabel, *at, size, false);
    later([](Follower& f) { f.follow_bar(); });
}

std::optional<VisibleBar> Bar::visible_rect() {
    if (!shown() || collapsed_.load()) return std::nullopt;
    const double s = window_scale();
    const Offsets o = offsets();
    const int64_t w = px((o.rx - o.ox) * s);
    const int64_t h = px((o.by - o.oy) * s);
    Drag d;
    if (auto g = drag_.lock()) d = **g;
    const std::optional<Spot> spot = this->spot();
    int64_t left = 0, top = 0;
    SpotSide side = spot ? spot->side : SpotSide::Left;
    if (d.moving) {
        const Point c = client_offset();
        left = int64_t(d.x) + c.x + px(o.ox * s);
        top = int64_t(d.y) + c.y + px(o.oy * s);
    } else {
        if (!spot) return std::nullopt;
        left = spot->side == SpotSide::Right ? int64_t(spot->x) - w : spot->x;
        top = spot->y;
    }
    const auto m = monitor_at(saturate((2 * left + w) / 2), saturate((2 * top + h) / 2));
    if (!m) return std::nullopt;
    return VisibleBar{{saturate(left), saturate(top), saturate(left + w), saturate(top + h)}, m->work, m->scale, side};
}

}  // namespace mondrel::recbar
