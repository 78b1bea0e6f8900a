#pragma once
// Other running copies of this executable: listing them, counting them, ending stale ones,
// and the two bounded waits that let a previous copy finish going away.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/once.hpp"

namespace mondrel {
class Clock;
}
namespace mondrel::platform {
class Processes;
}

namespace mondrel::lib {

struct OtherCopy {
    uint64_t age = 0;      // whole seconds since the process started; 0 when unknown
    uint64_t windows = 0;  // top-level windows it owns
    uint32_t pid = 0;
    bool is_mcp = false;   // its command line holds the token "--mcp"
};

// Other processes running this very executable file (same full path), in /proc order.
std::vector<OtherCopy> other_copies(platform::Processes& procs);
// Other processes whose executable has this one's file name, wherever it lies; MCP servers count.
uint64_t count_other_copies(platform::Processes& procs);

// The running copy's single-instance endpoint, as the clean-up sees it.
class InstanceProbe {
public:
    virtual ~InstanceProbe() = default;
    // The owner's process id when a copy serves the single-instance socket.
    virtual std::optional<uint32_t> find() = 0;
    // True when the owner answers a ping within the limit.
    virtual bool ping(std::chrono::milliseconds limit) = 0;
};

// Ends hung copies and copies without windows; returns the lines for the early log.
std::vector<std::string> stale_copy_cleanup(platform::Processes& procs, InstanceProbe& probe, Clock& clock);

// Lines the clean-up collected before logging existed; set once, logged by setup.
OnceCell<std::vector<std::string>>& early_log();

// After an update restart (the marker file exists), waits up to 10 s for other copies to go.
void update_restart_wait(const std::filesystem::path& data, platform::Processes& procs, Clock& clock);
// Waits up to 10 s while another copy's web view holds its profile lock.
void lockfile_wait(const std::filesystem::path& lockfile, Clock& clock);

}  // namespace mondrel::lib
