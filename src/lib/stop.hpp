#pragma once
// The end of the desktop program: the signals that end it, and the ordered stop after the main
// loop, each step within its own time limit.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mondrel::shell {
class MainLoop;
}

namespace mondrel::lib {

// One step of the stop: what it stops (its name in the log), its limit and its action.
struct StopStep {
    std::string name;
    std::chrono::milliseconds limit;
    std::function<void()> action;
};

// Runs the steps in order, each on a thread of its own, waiting for each up to its limit. A step
// that overruns is logged by name and left behind (its action owns what it touches); the next
// step starts. True when every step finished within its limit.
bool run_stop_steps(const std::vector<StopStep>& steps);

// Set when a stop step or a thread was left behind: the process then ends without running the
// destructors of shared objects under it.
std::atomic<bool>& left_behind();

// Takes SIGINT, SIGTERM and SIGHUP on one thread: the first one quits the main loop; when the
// program has not finished `grace` later, it ends the process (code 0) with its run files
// removed. Signals are blocked in every thread started after this (and the toolkit's own
// threads hand theirs over through a handler).
class SignalWatch {
public:
    static std::unique_ptr<SignalWatch> start(shell::MainLoop& loop, std::chrono::milliseconds grace);
    ~SignalWatch();
    // The program has finished: the watch ends without ending the process.
    void finish();

private:
    SignalWatch() = default;
    std::jthread thread_;
};

}  // namespace mondrel::lib
