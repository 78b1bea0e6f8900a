#include "livewin/livewin.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "recbar/px.hpp"
#include "state/app_state.hpp"
#include "state/placement.hpp"

namespace mondrel::livewin {

namespace {

using namespace std::chrono_literals;
using recbar::px;
using recbar::saturate;

// How long moves and resizes must have stopped before they count.
constexpr auto kSettle = 400ms;
// The least change, in pixels, that counts as the user's own.
constexpr int64_t kUserChange = 7;

}  // namespace

LiveWindow::LiveWindow(Deps deps) : deps_(std::move(deps)) {}

bool LiveWindow::docked() {
    state::AppState* st = deps_.host->state();
    return st ? state::live_docked(*st) : settings::Settings::defaults().notes.live_docked;
}

std::optional<lib::Rect> LiveWindow::put() {
    auto g = put_.lock();
    return g ? **g : std::nullopt;
}

std::optional<lib::Rect> LiveWindow::window_rect() {
    const auto p = deps_.windows->outer_position(kLabel);
    const auto s = deps_.windows->outer_size(kLabel);
    if (!p || !s) return std::nullopt;
    return lib::Rect{p->x, p->y, saturate(int64_t(p->x) + s->w), saturate(int64_t(p->y) + s->h)};
}

void LiveWindow::show_on_main(bool on) {
    deps_.live->on_main([this, on] { show(on); });
}

void LiveWindow::toggle_on_main() {
    deps_.live->on_main([this] {
        mainwin::Windows& w = *deps_.windows;
        show(!(w.exists(kLabel) && w.is_visible(kLabel) == std::optional<bool>(true)));
    });
}

void LiveWindow::pin_on_main(bool on) {
    deps_.live->on_main([this, on] {
        if (deps_.windows->exists(kLabel)) deps_.windows->set_always_on_top(kLabel, on);
    });
}

void LiveWindow::reveal() {
    state::AppState* st = deps_.host->state();
    const bool pin = st ? st->settings().notes.live_pin : true;
    deps_.windows->set_always_on_top(kLabel, pin);
    deps_.windows->show(kLabel);
    deps_.host->emit_all("live-open", nullptr);
    deps_.host->emit_to(recbar::kLabel, "live-visible", true);
}

void LiveWindow::show(bool on) {
    mainwin::Windows& w = *deps_.windows;
    if (!on) {
        wanted_.store(false);
        hidden_with_bar_.store(false);
        if (w.exists(kLabel)) w.hide_now(kLabel);
        deps_.host->emit_to(recbar::kLabel, "live-visible", false);
        return;
    }
    wanted_.store(true);
    if (!w.exists(kLabel)) {
        state::AppState* st = deps_.host->state();
        const bool pin = st ? st->settings().notes.live_pin : true;
        if (auto made = deps_.live->create_window(pin); !made) {
            log::warn(kTarget, "live window not created: " + made.error().message);
            return;
        }
    }
    if (docked()) {
        const bool placed = place_docked() || (deps_.bar->show() && place_docked());
        if (!placed) {
            if (!deps_.bar->visible_rect() && deps_.live->recording_note_id()) {
                // It appears together with the bar.
                hidden_with_bar_.store(true);
                return;
            }
            place_undocked();
        }
    } else if (w.is_visible(kLabel) != std::optional<bool>(true)) {
        place_undocked();
    }
    hidden_with_bar_.store(false);
    reveal();
    w.focus(kLabel);
    log::info(kTarget, "live window shown");
}

bool LiveWindow::place_docked() {
    const auto bar = deps_.bar->visible_rect();
    if (!bar) return false;
    if (!deps_.windows->exists(kLabel)) return false;
    const double s = bar->scale;
    std::array<uint32_t, 2> dock = settings::Settings::defaults().notes.live_dock_size;
    if (state::AppState* st = deps_.host->state()) dock = st->settings().notes.live_dock_size;
    const double lw = std::clamp<double>(dock[0], 380, 2400);
    const double lh = std::clamp<double>(dock[1], 320, 1600);
    const int64_t width = px(lw * s);
    int64_t height = px(lh * s);
    const int64_t gap = px(6 * s);
    const lib::Rect& W = bar->work;
    // Lined up with the bar's anchored edge, inside the work area.
    int64_t x = bar->side == recbar::SpotSide::Right ? int64_t(bar->card.right) - width : bar->card.left;
    x = std::min<int64_t>(x, int64_t(W.right) - width);
    x = std::max<int64_t>(x, W.left);
    const int64_t below = int64_t(bar->card.bottom) + gap;
    const int64_t above = int64_t(bar->card.top) - gap - height;
    int64_t y = below;
    if (below + height <= W.bottom) {
        y = below;
    } else if (above >= W.top) {
        y = above;
    } else {
        // Neither side has room: the larger one, below on a tie, and the window shrinks to it.
        const int64_t room_below = int64_t(W.bottom) - below;
        const int64_t room_above = int64_t(bar->card.top) - gap - W.top;
        if (room_below >= room_above) y = below, height = room_below;
        else y = W.top, height = room_above;
        height = std::max<int64_t>(height, 1);
    }
    const lib::Rect r{saturate(x), saturate(y), saturate(x + width), saturate(y + height)};
    if (auto g = put_.lock()) **g = r;
    deps_.windows->move_resize(kLabel, {r.left, r.top},
                               {uint32_t(std::clamp<int64_t>(width, 0, INT32_MAX)),
                                uint32_t(std::clamp<int64_t>(height, 0, INT32_MAX))});
    return true;
}

void LiveWindow::place_undocked() {
    const auto pointer = deps_.windows->pointer();
    if (!pointer) return;
    const auto m = recbar::monitor_at(deps_.windows->monitors(), pointer->x, pointer->y);
    if (!m) return;
    const lib::Rect& W = m->work;
    std::optional<std::array<int32_t, 4>> saved;
    if (state::AppState* st = deps_.host->state(); st && !m->name.empty()) {
        const auto all = st->settings().notes.live_geometry;
        if (auto it = all.find(m->name); it != all.end()) saved = it->second;
    }
    int64_t x = 0, y = 0, w = 0, h = 0;
    const auto usable = [&W](const std::array<int32_t, 4>& g) {
        const int64_t gx = g[0], gy = g[1], gw = g[2], gh = g[3];
        return gw >= 360 && gh >= 300 && int64_t(W.left) - gw / 2 <= gx && gx < int64_t(W.right) - 80 &&
               W.top <= gy && gy < int64_t(W.bottom) - 80;
    };
    if (saved && usable(*saved)) {
        x = (*saved)[0], y = (*saved)[1], w = (*saved)[2], h = (*saved)[3];
    } else {
        w = std::min<int64_t>(int64_t(W.right) - W.left - 40, 760);
        h = std::min<int64_t>(int64_t(W.bottom) - W.top - 120, 760);
        x = int64_t(W.right) - w - 24;
        y = int64_t(W.top) + 90;
    }
    deps_.windows->move_resize(kLabel, {saturate(x), saturate(y)},
                               {uint32_t(std::clamp<int64_t>(w, 1, INT32_MAX)), uint32_t(std::clamp<int64_t>(h, 1, INT32_MAX))});
}

void LiveWindow::dock() {
    if (state::AppState* st = deps_.host->state())
        st->update_settings([](settings::Settings& s) { s.notes.live_docked = true; });
    deps_.host->emit_to(kLabel, "live-docked", true);
    deps_.host->later_on_main([this] { follow_bar(); });
}

void LiveWindow::follow_bar() {
    if (!docked() || !deps_.windows->exists(kLabel)) return;
    if (deps_.windows->is_visible(kLabel) == std::optional<bool>(true)) {
        place_docked();
        return;
    }
    if (wanted_.load() && hidden_with_bar_.load() && place_docked()) {
        hidden_with_bar_.store(false);
        reveal();
    }
}

void LiveWindow::follow_bar_visibility(bool hidden) {
    if (!docked() || !deps_.windows->exists(kLabel)) return;
    if (hidden) {
        if (deps_.windows->is_visible(kLabel) == std::optional<bool>(true)) {
            hidden_with_bar_.store(true);
            deps_.windows->hide_now(kLabel);
            deps_.host->emit_to(recbar::kLabel, "live-visible", false);
        }
        return;
    }
    if (wanted_.load() && place_docked()) {
        hidden_with_bar_.store(false);
        reveal();
    }
}

bool LiveWindow::on_window_event(lib::WindowEvent event) {
    switch (event) {
        case lib::WindowEvent::Moved:
        case lib::WindowEvent::Resized: {
            const uint64_t g = move_generation_.fetch_add(1) + 1;
            // Handled once, when the moves and resizes have stopped for a while.
            deps_.host->after(kSettle, [this, g] {
                if (move_generation_.load() == g) on_moved();
            });
            return false;
        }
        case lib::WindowEvent::CloseRequested:
            wanted_.store(false);
            deps_.windows->hide_now(kLabel);
            deps_.host->emit_to(recbar::kLabel, "live-visible", false);
            return true;
        default:
            return false;
    }
}

void LiveWindow::on_moved() {
    if (!docked()) {
        save_geometry();
        return;
    }
    if (deps_.windows->is_visible(kLabel) != std::optional<bool>(true)) return;
    const auto rect = window_rect();
    if (!rect) return;
    const auto before = put();
    if (!before) return;
    const double s = recbar::usable_scale(deps_.windows->scale_factor(kLabel).value_or(1.0));
    auto far = [](int64_t a, int64_t b) { return std::llabs(a - b) >= kUserChange; };
    const bool moved = (far(rect->left, before->left) && far(rect->right, before->right)) ||
                       (far(rect->top, before->top) && far(rect->bottom, before->bottom));
    if (moved) {
        log::info(kTarget, "live window undocked");
        if (state::AppState* st = deps_.host->state()) state::undock_live_window(*st);
        deps_.host->emit_to(kLabel, "live-docked", false);
        save_geometry();
        return;
    }
    const int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    if (far(w, int64_t(before->right) - before->left) || far(h, int64_t(before->bottom) - before->top)) {
        auto logical = [s](int64_t v) { return uint32_t(std::clamp<int64_t>(px(double(v) / s), 0, UINT32_MAX)); };
        if (state::AppState* st = deps_.host->state()) state::store_dock_size(*st, logical(w), logical(h));
        deps_.host->later_on_main([this] { follow_bar(); });
    }
}

void LiveWindow::save_geometry() {
    if (!deps_.windows->exists(kLabel) || deps_.windows->is_visible(kLabel) != std::optional<bool>(true)) return;
    const auto rect = window_rect();
    if (!rect || int64_t(rect->right) - rect->left < 100) return;
    const auto m = recbar::monitor_at(deps_.windows->monitors(), saturate(int64_t(rect->left) + 40),
                                      saturate(int64_t(rect->top) + 20));
    if (!m || m->name.empty()) return;
    if (state::AppState* st = deps_.host->state()) state::store_live_geometry(*st, m->name, *rect);
}

}  // namespace mondrel::livewin
