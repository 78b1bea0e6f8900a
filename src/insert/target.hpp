#pragma once
// The window a dictation goes into: which application it is and whether this program may type
// into it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foreground.hpp"

namespace mondrel::insert {

inline constexpr const char* kLogTarget = "mondrel_lib::insert";

struct TargetWindow {
    std::optional<std::string> exe;  // lower-case file name; absent for our own windows or when unreadable
    uint64_t window_id = 0;
    uint32_t process_id = 0;
    bool own = false;
    bool admin = false;  // runs as root while we don't
    bool operator==(const TargetWindow&) const = default;
};

enum class Elevation { No, Yes, Unknown };

// What the target description reads of the system; tests swap the parts.
struct TargetProbe {
    std::shared_ptr<platform::WindowFocus> focus;  // nullptr: no display, so no window in front
    std::function<uint32_t()> own_pid = platform::own_pid;
    std::function<uint32_t()> own_euid = platform::own_euid;
    std::function<std::optional<std::string>(uint32_t)> exe_path = platform::process_exe_path;
    std::function<std::optional<uint32_t>(uint32_t)> euid_of = platform::process_euid;
};

// The probe of the real system (the X server of DISPLAY and /proc), made once per process.
TargetProbe& system_probe();

// Whether a process runs with root rights: effective user 0; unknown when that can't be read.
Elevation is_elevated(const TargetProbe& probe, uint32_t pid);

TargetWindow foreground_target(const TargetProbe& probe);
TargetWindow foreground_target();

}  // namespace mondrel::insert
