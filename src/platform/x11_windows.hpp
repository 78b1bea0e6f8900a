#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mondrel::platform {

// The root window's children whose _NET_WM_PID is `pid` (a window closed to the tray counts); 0
// without a display.
uint64_t x11_count_windows_of(uint32_t pid);

// One top-level window as the window lister sees it.
struct X11Window {
    uint32_t pid = 0;    // _NET_WM_PID; 0 when the window doesn't say
    std::string title;   // _NET_WM_NAME, else WM_NAME; UTF-8 (ill-formed bytes replaced), at most 64 KiB
    bool visible = false;  // mapped and viewable
};

// The top-level windows of the X server of DISPLAY, in the server's order: the window manager's
// _NET_CLIENT_LIST when it keeps one, else the root window's children. A window that vanishes
// during the walk is left out. Empty without a display; never fails.
std::vector<X11Window> x11_top_windows();

}  // namespace mondrel::platform
