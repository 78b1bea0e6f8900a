#pragma once
// An auto-reset wake-up that can be waited on together with other descriptors.
#include <chrono>
#include <initializer_list>

namespace mondrel::platform {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    // Signals the event; false when that failed.
    bool signal();
    // Resets the event.
    void drain();
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits until one of the descriptors (negative ones are skipped) is readable or the time is up
// (a negative limit waits without one).
void wait_readable(std::initializer_list<int> fds, std::chrono::milliseconds limit);

}  // namespace mondrel::platform
