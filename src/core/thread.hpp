#pragma once
// Named threads. Linux keeps at most 15 bytes of a thread name; the full name goes to the log.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace mondrel {

// Starts a thread with the given name; logs the full name at debug level.
std::thread spawn_named(const std::string& name, std::function<void()> body);
// Names the calling thread (cut to 15 bytes for the kernel).
void set_thread_name(const std::string& name);
// The calling thread's name as given to spawn_named/set_thread_name ("" when unnamed).
const std::string& current_thread_name();
// The stop token of the OwnedThreads that runs the calling thread (one that never stops when
// another started it), for bodies started without one in hand.
std::stop_token current_stop_token();

class Clock;

// Waits `d` on `clock` unless a stop is requested first; true when stopped. On the real clock a
// stop ends the wait at once; other clocks (tests) sleep through and then look.
bool wait_unless_stopped(Clock& clock, std::chrono::milliseconds d, std::stop_token stop);

// Long-lived threads owned by one object. Each body gets the owner's stop token (a body that
// ends when its channel closes may ignore it). Stopping asks every thread at once; joining waits
// within a time limit and leaves a thread still running behind, detached (its body owns what it
// touches), naming it in the result. The destructor asks for a stop and joins what ends within
// the default limit.
class OwnedThreads {
public:
    using Body = std::function<void(std::stop_token)>;
    static constexpr std::chrono::milliseconds kDefaultLimit{2000};

    OwnedThreads();
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Starts a named thread (unnamed for an empty name); throws std::system_error when the
    // system refuses a thread. Threads that have ended are joined here. Once a stop has been
    // asked for nothing new starts (false): a thread started then would never be joined.
    bool start(const std::string& name, Body body);
    bool start(const std::string& name, std::function<void()> body);
    // The same with a stack of `stack_bytes` (reserved, not committed) instead of the system's
    // default for new threads.
    bool start(const std::string& name, Body body, size_t stack_bytes);

    void request_stop();
    std::stop_token token() const;
    // Joins every thread that ends within `limit`; returns the names of those still running.
    std::vector<std::string> join_for(std::chrono::milliseconds limit);
    // How many threads are still running.
    size_t running() const;

private:
    struct Shared;
    struct Entry;
    std::shared_ptr<Shared> shared_;
};

// The owner of short jobs started by parts that have no long-lived object of their own to hold
// them (a probe of the sound server, a one-off count, an encoder writing a file, a tone played
// the old way). The program's ordered stop asks them to stop and joins them; a job still running
// past the stop's limit is named in the log and left behind. Lives until the process ends.
OwnedThreads& background_jobs();

// Starts `body` on background_jobs(); false when the system refuses a thread (logged) or the
// program is stopping.
bool start_background(const std::string& name, OwnedThreads::Body body);
bool start_background(const std::string& name, std::function<void()> body);

}  // namespace mondrel
