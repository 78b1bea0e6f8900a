#pragma once
// The window the user is working in, and the facts about its process that insertion needs.
// Linux: the X server's active window (or input focus) and /proc.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mondrel::platform {

struct ForegroundWindow {
    uint64_t window = 0;  // 0 when no window is in front
    uint32_t pid = 0;     // 0 when the window doesn't say
};

class WindowFocus {
public:
    virtual ~WindowFocus() = default;
    virtual ForegroundWindow foreground() = 0;
    // Brings `window` to the front; false when that could not be asked.
    virtual bool activate(uint64_t window) = 0;
};

// The X server of DISPLAY: _NET_ACTIVE_WINDOW when a window manager keeps it, else the input
// focus climbed up to its top-level window; the process from _NET_WM_PID. nullptr without a display.
std::unique_ptr<WindowFocus> make_x11_window_focus();

// Full path of a process's executable (/proc/<pid>/exe); none when it can't be read.
std::optional<std::string> process_exe_path(uint32_t pid);
// The effective user id of a process (/proc/<pid>/status); none when it can't be read.
std::optional<uint32_t> process_euid(uint32_t pid);
// Ours.
uint32_t own_pid();
uint32_t own_euid();

}  // namespace mondrel::platform
