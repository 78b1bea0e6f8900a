#pragma once
// The sign-in start entry: an XDG autostart file that starts the program with "--autostart"
// when the user signs in. Brought in line with general.start_with_windows at every start and at
// every change of that setting.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mondrel::lib {

// $XDG_CONFIG_HOME/autostart/com.fenwarp.mondrel.desktop (else ~/.config/autostart/...).
std::filesystem::path autostart_file();

// The entry's bytes for an executable path; an error when the path can't be written there.
Result<std::string> autostart_entry(const std::string& exe);

// Writes (enabled) or deletes the entry. Does nothing when MONDREL_DATA_DIR is set: a copy with a
// data folder of its own never touches it. Failures to write are logged as "autostart enable:
// {reason}"; a missing entry is not an error. `exe` defaults to the running executable.
void set_autostart(bool enabled, std::optional<std::string> exe = std::nullopt);

}  // namespace mondrel::lib
