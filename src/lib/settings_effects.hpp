#pragma once
// What a change of the saved settings does to the running program.
#include "ports/ports.hpp"
#include "settings/settings.hpp"

namespace mondrel::lib {

using ports::NativeWindow;
using ports::RecordingState;

// Turns the difference between two saved settings records into its effects, in a fixed order,
// through the program's ports, and always ends with one tray refresh. Never fails: the settings
// are already saved.
void apply_settings(const ports::Ports& ports, const settings::Settings& before, const settings::Settings& after);

}  // namespace mondrel::lib
