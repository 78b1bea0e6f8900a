#pragma once
#include <cstdint>

namespace mondrel::platform {

// Top-level windows on the X server whose _NET_WM_PID is `pid`; 0 without a display.
uint64_t x11_count_windows_of(uint32_t pid);

}  // namespace mondrel::platform
