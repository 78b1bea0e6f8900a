#pragma once
// Facts about running processes, and ending them. Linux: /proc and pidfd; top-level windows
// from the X server when a display is there.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::platform {

struct ProcessInfo {
    uint32_t pid = 0;
    std::string exe_path;               // full path of the executable ("" when it can't be read)
    std::vector<std::string> cmdline;   // arguments, program first (empty when unreadable)
    std::optional<int64_t> started_unix;  // creation time, seconds since 1970
};

class Processes {
public:
    virtual ~Processes() = default;
    virtual uint32_t self_pid() = 0;
    virtual std::optional<std::string> self_exe() = 0;
    // Every process we can see (exe_path may be empty for processes we may not inspect).
    virtual std::vector<ProcessInfo> list() = 0;
    // Current wall-clock time in seconds since 1970.
    virtual int64_t now_unix() = 0;
    // Top-level windows owned by the process (0 without a display).
    virtual uint64_t windows_of(uint32_t pid) = 0;
    // Ends the process at once. False when it can't be signalled.
    virtual bool terminate(uint32_t pid) = 0;
    // Waits up to `limit` for the process to be gone; true when it ended.
    virtual bool wait_gone(uint32_t pid, std::chrono::milliseconds limit) = 0;
};

// The real implementation.
std::unique_ptr<Processes> make_linux_processes();

}  // namespace mondrel::platform
