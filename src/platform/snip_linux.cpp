#include "platform/snip.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"

namespace mondrel::platform {

namespace {

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::filesystem::path dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        if (::access((dir / program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Result<std::vector<std::string>> snip_command() {
    if (const char* raw = std::getenv("MONDREL_SNIP_COMMAND")) {
        auto v = json::parse(raw);
        if (!v || !v->is_array() || v->empty()) return Error(kBadSnipCommand);
        std::vector<std::string> argv;
        for (const auto& a : *v) {
            if (!a.is_string()) return Error(kBadSnipCommand);
            argv.push_back(a.get<std::string>());
        }
        if (argv[0].empty()) return Error(kBadSnipCommand);
        return argv;
    }
    static const std::vector<std::vector<std::string>> known = {
        {"gnome-screenshot", "--area", "--clipboard"},
        {"xfce4-screenshooter", "--region", "--clipboard"},
        {"spectacle", "--background", "--nonotify", "--region", "--copy-image"},
        {"flameshot", "gui", "--clipboard"},
    };
    for (const auto& argv : known)
        if (on_path(argv[0])) return argv;
    return Error(kNoSnipTool);
}

Status start_snip_tool() {
    TRY(auto argv, snip_command());
    proc::Options opts;
    opts.capture_output = false;
    TRY(auto pid, proc::spawn_detached(argv, opts));
    int child = pid;
    // Reaps the tool once it ends; the program's stop ends the watch (the tool keeps running).
    // Without a reaper thread the child is collected by nobody; better than failing the snip.
    (void)start_background("mondrel-snip-reap", [child](std::stop_token stop) {
        while (::waitpid(child, nullptr, WNOHANG) == 0)
            if (wait_unless_stopped(real_clock(), std::chrono::milliseconds(250), stop)) return;
    });
    return {};
}

}  // namespace mondrel::platform
