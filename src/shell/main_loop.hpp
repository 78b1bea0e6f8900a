#pragma once
// The main thread's loop: synchronous commands and other posted work run here, one at a time.
#include <atomic>
#include <functional>
#include <optional>

#include "core/channel.hpp"

namespace mondrel::shell {

class MainLoop {
public:
    // Queues work for the main thread; false once the loop has ended.
    bool post(std::function<void()> work);
    // Runs posted work until quit(); returns the exit code.
    int run();
    void quit(int code);

    // For a loop of another toolkit that runs the posted work itself: the next job (blocking;
    // none once closed), whether a quit has run, its code, and closing the queue at the end.
    std::optional<std::function<void()>> next() { return q_.recv(); }
    bool finished() const { return done_; }
    int code() const { return code_; }
    void close() { q_.close(); }

private:
    Channel<std::function<void()>> q_;
    std::atomic<int> code_{0};
    std::atomic<bool> done_{false};
};

}  // namespace mondrel::shell
