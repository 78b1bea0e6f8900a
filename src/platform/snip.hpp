#pragma once
// The screen-snip tool: the user picks a region of the screen and the tool puts the picture on
// the clipboard. The command comes from MONDREL_SNIP_COMMAND (a JSON array of strings) when set,
// else from the first known region-to-clipboard screenshot tool found on PATH.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mondrel::platform {

inline constexpr const char* kNoSnipTool = "No screen snip tool found. Install one, for example gnome-screenshot.";
inline constexpr const char* kBadSnipCommand =
    "MONDREL_SNIP_COMMAND must be a JSON array of strings, for example [\"gnome-screenshot\",\"--area\",\"--clipboard\"].";

// The argument vector of the snip tool, or the sentence why there is none.
Result<std::vector<std::string>> snip_command();

// Starts the snip tool without waiting for it (its end is collected in the background); the
// system's error text when it can't be started.
Status start_snip_tool();

}  // namespace mondrel::platform
