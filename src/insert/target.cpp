#include "insert/target.hpp"

#include <mutex>

#include "core/text.hpp"

namespace mondrel::insert {

TargetProbe& system_probe() {
    static TargetProbe probe;
    static std::once_flag once;
    std::call_once(once, [] { probe.focus = platform::make_x11_window_focus(); });
    return probe;
}

Elevation is_elevated(const TargetProbe& probe, uint32_t pid) {
    auto euid = probe.euid_of(pid);
    if (!euid) return Elevation::Unknown;
    return *euid == 0 ? Elevation::Yes : Elevation::No;
}

TargetWindow foreground_target(const TargetProbe& probe) {
    TargetWindow t;
    if (!probe.focus) return t;
    platform::ForegroundWindow fg = probe.focus->foreground();
    t.window_id = fg.window;
    if (fg.window == 0) return t;
    t.process_id = fg.pid;
    // A window that doesn't name its process is nobody's we could check: neither ours nor admin.
    if (fg.pid == 0) return t;
    if (fg.pid == probe.own_pid()) {
        t.own = true;
        return t;
    }
    const bool we_are_root = probe.own_euid() == 0;
    if (auto path = probe.exe_path(fg.pid)) {
        auto slash = path->find_last_of("/\\");
        std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
        if (!name.empty()) t.exe = text::to_lower(name);
    }
    // A process we can't look into counts as elevated unless we are.
    t.admin = !we_are_root && is_elevated(probe, fg.pid) != Elevation::No;
    return t;
}

TargetWindow foreground_target() { return foreground_target(system_probe()); }

}  // namespace mondrel::insert
