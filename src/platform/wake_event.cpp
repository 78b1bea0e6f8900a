#include "platform/wake_event.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mondrel::platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

bool WakeEvent::signal() {
    uint64_t one = 1;
    return fd_ >= 0 && ::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void WakeEvent::drain() {
    uint64_t v;
    while (fd_ >= 0 && ::read(fd_, &v, sizeof v) > 0) {
    }
}

void wait_readable(std::initializer_list<int> fds, std::chrono::milliseconds limit) {
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0) p.push_back(pollfd{fd, POLLIN, 0});
    int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
    while (::poll(p.data(), p.size(), timeout) < 0 && errno == EINTR) {
    }
}

}  // namespace mondrel::platform
