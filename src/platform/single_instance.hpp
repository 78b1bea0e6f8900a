#pragma once
// One running desktop copy per user: a lock file held with flock and a Unix socket beside it
// (mode 0600, in a 0700 folder). The owner answers "ping" with "pong" and a second start's
// "show" by showing its main window. Peers of another user are refused.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"

namespace mondrel::platform {

// The folder of the lock and socket: $XDG_RUNTIME_DIR/com.fenwarp.mondrel when that variable
// names a folder of ours, else <fallback>/instance.
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// A running copy found through the socket.
struct InstanceOwner {
    uint32_t pid = 0;
};

// Connects to the socket and reads the owner's process id (SO_PEERCRED). None when no copy
// listens, the socket is stale, or the peer is another user.
std::optional<InstanceOwner> find_instance(const std::filesystem::path& dir);
// Sends "ping" and waits up to `limit` for "pong".
bool ping_instance(const std::filesystem::path& dir, std::chrono::milliseconds limit);
// Asks the owner to show its main window; true when it acknowledged.
bool hand_over(const std::filesystem::path& dir, std::chrono::milliseconds limit);

class SingleInstance {
public:
    enum class Outcome { Owner, HandedOver, Failed };
    // Takes the lock. As owner, serves the socket on a thread of its own and calls `on_show`
    // for each second start. Otherwise hands the start over to the owner.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir, std::function<void()> on_show,
                                                   Outcome& outcome, std::string& why);
    ~SingleInstance();
    // Stops serving and gives the lock up (update hand-off).
    void release();

private:
    SingleInstance() = default;
    void serve();
    std::filesystem::path dir_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::function<void()> on_show_;
    std::thread thread_;
};

}  // namespace mondrel::platform
