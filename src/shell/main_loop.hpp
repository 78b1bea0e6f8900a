#pragma once
// The main thread's loop: synchronous commands and other posted work run here, one at a time.
#include <functional>

#include "core/channel.hpp"

namespace mondrel::shell {

class MainLoop {
public:
    // Queues work for the main thread; false once the loop has ended.
    bool post(std::function<void()> work);
    // Runs posted work until quit(); returns the exit code.
    int run();
    void quit(int code);

private:
    Channel<std::function<void()>> q_;
    int code_ = 0;
    bool done_ = false;
};

}  // namespace mondrel::shell
