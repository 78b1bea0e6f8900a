#pragma once
// Clipboard format numbers by name (on X11: the target atoms, the same for every connection).
#include <cstdint>
#include <string>

namespace mondrel::platform {

// The format number of a named clipboard format; 0 without a display.
uint64_t clipboard_format_id(const std::string& name);

}  // namespace mondrel::platform
