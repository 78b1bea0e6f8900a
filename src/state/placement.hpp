#pragma once
// The window places kept in the notes settings: what the live window and the recording bar
// store through write-and-save, and what they read back from a snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "state/monitors.hpp"

namespace mondrel::state {

class AppState;

// notes.live_docked from a snapshot.
bool live_docked(AppState& app);
// Write-and-save: the live window left its docked place (notes.live_docked = false).
settings::Settings undock_live_window(AppState& app);
// Write-and-save: the docked live window's size in logical pixels.
settings::Settings store_dock_size(AppState& app, uint32_t width, uint32_t height);
// Write-and-save: the undocked live window's rectangle on the monitor named `monitor` (its
// output name), stored as x, y, width, height and replacing an earlier one.
settings::Settings store_live_geometry(AppState& app, const std::string& monitor, const lib::Rect& window);

}  // namespace mondrel::state

namespace mondrel::recbar {

// The saved spot of the bar (the collapsed one when `collapsed`) for the current monitor
// arrangement, when its point lies in the work area of one of the monitors; else none.
std::optional<settings::Spot> saved_spot(const settings::Settings& snapshot, bool collapsed,
                                         const std::vector<lib::Monitor>& monitors);
std::optional<settings::Spot> saved_spot(state::AppState& app, bool collapsed, const std::vector<lib::Monitor>& monitors);

}  // namespace mondrel::recbar
