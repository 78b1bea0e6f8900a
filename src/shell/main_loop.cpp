#include "shell/main_loop.hpp"

namespace mondrel::shell {

bool MainLoop::post(std::function<void()> work) { return q_.send(std::move(work)); }

int MainLoop::run() {
    while (!done_) {
        auto w = q_.recv();
        if (!w) break;
        (*w)();
    }
    q_.close();
    return code_;
}

void MainLoop::quit(int code) {
    q_.send([this, code] {
        code_ = code;
        done_ = true;
    });
}

}  // namespace mondrel::shell
