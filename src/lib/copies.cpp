#include "lib/copies.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "platform/processes.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string file_name_of(const std::string& lower_path) {
    auto slash = lower_path.rfind('/');
    return slash == std::string::npos ? lower_path : lower_path.substr(slash + 1);
}

bool cmdline_has_mcp(const std::vector<std::string>& args) {
    for (auto& a : args)
        for (auto& tok : text::split_whitespace(text::to_utf8_lossy(a)))
            if (tok == "--mcp") return true;
    return false;
}

}  // namespace

std::vector<OtherCopy> other_copies(platform::Processes& procs) {
    std::vector<OtherCopy> out;
    auto self = procs.self_exe();
    if (!self || self->empty()) return out;
    std::string self_path = text::to_lower(text::to_utf8_lossy(*self));
    std::string self_name = file_name_of(self_path);
    uint32_t self_pid = procs.self_pid();
    int64_t now = procs.now_unix();
    for (auto& p : procs.list()) {
        if (p.pid == self_pid || p.exe_path.empty()) continue;
        std::string path = text::to_lower(text::to_utf8_lossy(p.exe_path));
        if (file_name_of(path) != self_name || path != self_path) continue;
        OtherCopy c;
        c.pid = p.pid;
        c.is_mcp = cmdline_has_mcp(p.cmdline);
        if (p.started_unix && *p.started_unix >= 0 && now >= 0 && now >= *p.started_unix)
            c.age = static_cast<uint64_t>(now - *p.started_unix);
        c.windows = procs.windows_of(p.pid);
        out.push_back(c);
    }
    return out;
}

uint64_t count_other_copies(platform::Processes& procs) {
    auto self = procs.self_exe();
    if (!self || self->empty()) return 0;
    std::string self_name = file_name_of(text::to_lower(text::to_utf8_lossy(*self)));
    uint32_t self_pid = procs.self_pid();
    uint64_t n = 0;
    for (auto& p : procs.list()) {
        if (p.pid == self_pid || p.exe_path.empty()) continue;
        if (file_name_of(text::to_lower(text::to_utf8_lossy(p.exe_path))) == self_name) ++n;
    }
    return n;
}

std::vector<std::string> stale_copy_cleanup(platform::Processes& procs, InstanceProbe& probe, Clock& clock) {
    std::vector<std::string> lines;
    std::set<uint32_t> ended;
    auto end_process = [&](uint32_t pid, std::string line) {
        if (!ended.insert(pid).second) return;
        lines.push_back(std::move(line));
        bool gone = procs.terminate(pid) && procs.wait_gone(pid, 3000ms);
        lines.push_back("copy " + std::to_string(pid) + " " + (gone ? "ended" : "did not end"));
    };
    auto any_desktop = [](const std::vector<OtherCopy>& v) {
        for (auto& c : v)
            if (!c.is_mcp) return true;
        return false;
    };

    const auto start = clock.now();
    auto copies = other_copies(procs);
    if (!any_desktop(copies)) return lines;
    for (;;) {
        if (auto owner = probe.find()) {
            if (probe.ping(3000ms) || probe.ping(4000ms)) return lines;  // alive: it takes this start over
            end_process(*owner, "the copy running (" + std::to_string(*owner) + ") did not answer within 7000 ms; ending it");
            return lines;
        }
        if (clock.now() - start >= 3s) {
            for (auto& c : copies) {
                if (c.is_mcp || c.windows != 0 || c.age < 25) continue;
                end_process(c.pid, "a copy (" + std::to_string(c.pid) + ") is still running with no window; ending it");
            }
            return lines;
        }
        auto again = other_copies(procs);
        if (!any_desktop(again)) return lines;
        clock.sleep_for(150ms);
        copies = other_copies(procs);
        if (!any_desktop(copies)) return lines;
    }
}

OnceCell<std::vector<std::string>>& early_log() {
    static OnceCell<std::vector<std::string>> cell;
    return cell;
}

void update_restart_wait(const stdfs::path& data, platform::Processes& procs, Clock& clock) {
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(data / "restarted-for-update", ec))) return;
    const auto start = clock.now();
    while (count_other_copies(procs) > 0 && clock.now() - start < 10s) clock.sleep_for(100ms);
}

void lockfile_wait(const stdfs::path& lockfile, Clock& clock) {
    const auto start = clock.now();
    for (;;) {
        int fd = ::open(lockfile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;  // no lockfile (first start) or any other error: go on
        int r = ::flock(fd, LOCK_EX | LOCK_NB);
        int e = errno;
        ::close(fd);
        if (r == 0 || e != EWOULDBLOCK) return;
        if (clock.now() - start >= 10s) return;
        clock.sleep_for(100ms);
    }
}

}  // namespace mondrel::lib
