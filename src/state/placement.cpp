#include "state/placement.hpp"

#include <algorithm>
#include <limits>

#include "state/app_state.hpp"

namespace mondrel::state {

namespace {
int32_t clamp_i32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
}  // namespace

bool live_docked(AppState& app) { return app.settings().notes.live_docked; }

settings::Settings undock_live_window(AppState& app) {
    return app.update_settings([](settings::Settings& s) { s.notes.live_docked = false; });
}

settings::Settings store_dock_size(AppState& app, uint32_t width, uint32_t height) {
    return app.update_settings([&](settings::Settings& s) { s.notes.live_dock_size = {width, height}; });
}

settings::Settings store_live_geometry(AppState& app, const std::string& monitor, const lib::Rect& r) {
    std::array<int32_t, 4> g = {r.left, r.top, clamp_i32(int64_t(r.right) - r.left), clamp_i32(int64_t(r.bottom) - r.top)};
    return app.update_settings([&](settings::Settings& s) { s.notes.live_geometry[monitor] = g; });
}

}  // namespace mondrel::state

namespace mondrel::recbar {

std::optional<settings::Spot> saved_spot(const settings::Settings& snapshot, bool collapsed,
                                         const std::vector<lib::Monitor>& monitors) {
    auto it = snapshot.notes.bar_spots.find(lib::monitor_setup_key(monitors));
    if (it == snapshot.notes.bar_spots.end()) return std::nullopt;
    const auto& spot = collapsed ? it->second.mini : it->second.bar;
    if (!spot) return std::nullopt;
    // A right spot's x lies one past the bar's right edge.
    const int64_t px = spot->side == settings::SpotSide::Right ? int64_t(spot->x) - 1 : spot->x;
    const int64_t py = spot->y;
    for (const auto& m : monitors)
        if (m.work.left <= px && px < m.work.right && m.work.top <= py && py < m.work.bottom) return spot;
    return std::nullopt;
}

std::optional<settings::Spot> saved_spot(state::AppState& app, bool collapsed, const std::vector<lib::Monitor>& monitors) {
    return saved_spot(app.settings(), collapsed, monitors);
}

}  // namespace mondrel::recbar
