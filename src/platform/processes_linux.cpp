#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/fs.hpp"
#include "platform/processes.hpp"
#include "platform/x11_windows.hpp"

namespace mondrel::platform {

namespace {

std::optional<std::string> read_link(const std::string& p) {
    char buf[4096];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string s(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

int64_t boot_time_unix() {
    std::ifstream f("/proc/stat");
    std::string key;
    while (f >> key) {
        if (key == "btime") {
            int64_t v = 0;
            f >> v;
            return v;
        }
        f.ignore(1 << 20, '\n');
    }
    return 0;
}

std::optional<int64_t> start_time(uint32_t pid) {
    auto r = fs::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!r) return std::nullopt;
    const std::string& s = *r;
    auto close = s.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    // After the command name: state is field 3; starttime is field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(in >> field)) return std::nullopt;
    }
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    int64_t since_boot = std::strtoll(field.c_str(), nullptr, 10) / ticks;
    int64_t bt = boot_time_unix();
    if (bt == 0) return std::nullopt;
    return bt + since_boot;
}

class LinuxProcesses final : public Processes {
public:
    uint32_t self_pid() override { return static_cast<uint32_t>(::getpid()); }
    std::optional<std::string> self_exe() override { return read_link("/proc/self/exe"); }

    std::vector<ProcessInfo> list() override {
        std::vector<ProcessInfo> out;
        DIR* d = ::opendir("/proc");
        if (!d) return out;
        while (auto* e = ::readdir(d)) {
            char* end = nullptr;
            unsigned long pid = std::strtoul(e->d_name, &end, 10);
            if (!end || *end || pid == 0) continue;
            ProcessInfo info;
            info.pid = static_cast<uint32_t>(pid);
            std::string base = "/proc/" + std::to_string(pid);
            info.exe_path = read_link(base + "/exe").value_or("");
            if (auto c = fs::read_file(base + "/cmdline")) {
                std::string cur;
                for (char ch : *c) {
                    if (ch == '\0') {
                        info.cmdline.push_back(cur);
                        cur.clear();
                    } else {
                        cur += ch;
                    }
                }
                if (!cur.empty()) info.cmdline.push_back(cur);
            }
            info.started_unix = start_time(info.pid);
            out.push_back(std::move(info));
        }
        ::closedir(d);
        return out;
    }

    int64_t now_unix() override { return static_cast<int64_t>(std::time(nullptr)); }

    uint64_t windows_of(uint32_t pid) override { return x11_count_windows_of(pid); }

    bool terminate(uint32_t pid) override { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

    bool wait_gone(uint32_t pid, std::chrono::milliseconds limit) override {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0) return errno == ESRCH;
        pollfd p{fd, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(limit.count())); while (r < 0 && errno == EINTR);
        ::close(fd);
        if (r <= 0) return false;
        // A child of ours stays a zombie until reaped; the caller's ends are not children,
        // but reap if it is one.
        ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        return true;
    }
};

}  // namespace

std::unique_ptr<Processes> make_linux_processes() { return std::make_unique<LinuxProcesses>(); }

}  // namespace mondrel::platform
