#include "lib/stop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "shell/main_loop.hpp"

namespace mondrel::lib {

namespace {

constexpr const char* kTarget = "mondrel_lib";

using Steady = std::chrono::steady_clock;

// The signal handler's pipe: a signal's number, or 0 from finish().
int signal_pipe[2] = {-1, -1};

uint64_t ms_since(Steady::time_point start) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

}  // namespace

std::atomic<bool>& left_behind() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool run_stop_steps(const std::vector<StopStep>& steps) {
    bool all = true;
    for (const StopStep& step : steps) {
        const auto start = Steady::now();
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        bool started = true;
        try {
            std::string name = "qvr-stop-" + step.name;
            for (char& c : name)
                if (c == ' ') c = '-';
            // Joined below when it ends in time; otherwise it is left behind on purpose (its
            // action may wait on something that can't be called off).
            std::thread t = spawn_named(name, [action = step.action, done] {
                if (action) action();
                done->set_value();
            });
            if (finished.wait_until(start + step.limit) == std::future_status::ready) {
                t.join();
            } else {
                t.detach();
                started = false;
            }
        } catch (const std::system_error&) {
            started = false;
        }
        const uint64_t ms = ms_since(start);
        if (started) {
            log::debug(kTarget, "stop: " + step.name + " in " + std::to_string(ms) + " ms");
        } else {
            all = false;
            log::warn(kTarget, "stop: " + step.name + " still running after " + std::to_string(ms) + " ms; moving on");
        }
    }
    return all;
}

std::unique_ptr<SignalWatch> SignalWatch::start(shell::MainLoop& loop, std::chrono::milliseconds grace) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Threads that the toolkit libraries start while loading (before this mask) would still take
    // these signals and end the program on the spot: a handler hands them to the same thread.
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC) == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            const unsigned char b = static_cast<unsigned char>(sig);
            [[maybe_unused]] auto n = ::write(signal_pipe[1], &b, 1);
        };
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    }
    std::unique_ptr<SignalWatch> w(new SignalWatch);
    shell::MainLoop* l = &loop;
    w->thread_ = std::jthread([l, stop, grace](std::stop_token finished) {
        set_thread_name("mondrel-signals");
        int sig = 0;
        if (signal_pipe[0] >= 0) {
            // The handler's byte, or a signal still pending for this thread.
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            unsigned char b = 0;
            while (::read(signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
            }
            sig = b;
        } else {
            sigwait(&stop, &sig);
        }
        if (sig == 0 || finished.stop_requested()) return;
        log::info(kTarget, "ending on signal " + std::to_string(sig));
        l->quit(0);
        if (wait_unless_stopped(real_clock(), grace, finished)) return;
        log::warn(kTarget, "still running " + std::to_string(grace.count() / 1000) + " s after the signal; ending now");
        fs::remove_run_files();
        log::shutdown();
        std::fflush(nullptr);
        std::_Exit(0);
    });
    return w;
}

void SignalWatch::finish() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // Wakes the wait for a signal (without a pipe the thread waits in sigwait: send it one).
    if (signal_pipe[1] >= 0) {
        const unsigned char b = 0;
        [[maybe_unused]] auto n = ::write(signal_pipe[1], &b, 1);
    } else {
        pthread_kill(thread_.native_handle(), SIGTERM);
    }
    thread_.join();
}

SignalWatch::~SignalWatch() { finish(); }

}  // namespace mondrel::lib
