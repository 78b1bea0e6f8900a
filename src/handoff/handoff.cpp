#include "handoff/handoff.hpp"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::handoff {

namespace {

constexpr const char* kLogTarget = "mondrel_lib::handoff";

using Steady = std::chrono::steady_clock;

uint64_t ms_since(Steady::time_point start) {
    auto d = Steady::now() - start;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

std::atomic<bool>& handing_off() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& exit_cancel() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool hang_requested(std::string_view step) {
    if (std::getenv("MONDREL_DATA_DIR") == nullptr) return false;
    const char* hang = std::getenv("MONDREL_TEST_HANG_STEP");
    return hang != nullptr && step == hang;
}

std::vector<Step> steps(const Targets& t) {
    std::vector<Step> out;
    out.push_back({"single instance", [t] { call(t.release_single_instance); }});
    out.push_back({"notes capture", [t] {
                       if (t.recording && t.recording()) {
                           log::warn(kLogTarget, "update hand-off: a note was recording; saving it");
                           call(t.stop_recording);
                       }
                   }});
    out.push_back({"dictation capture", [t] { call(t.release_capture); }});
    out.push_back({"audio output", [t] { call(t.shutdown_tones); }});
    out.push_back({"hotkeys", [t] { call(t.quit_hotkeys); }});
    out.push_back({"clipboard", [t] { call(t.quit_clipboard); }});
    out.push_back({"windows", [t] { call(t.destroy_windows); }});
    return out;
}

std::vector<StepResult> run_steps(const std::vector<Step>& list, std::chrono::milliseconds limit) {
    std::vector<StepResult> results;
    for (const Step& step : list) {
        log::info(kLogTarget, "update hand-off: stopping " + step.name);
        const auto start = Steady::now();
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> signal = done->get_future();
        std::string thread_name = "qvr-handoff-" + step.name;
        for (char& c : thread_name)
            if (c == ' ') c = '-';
        bool started = false;
        try {
            // Detached on purpose: a step may wait on something that can't be called off, and
            // the hand-off ends the process through its exit watchdog, so nothing is left to join
            // it. It owns what it touches (its copy of the action, the shared promise).
            spawn_named(thread_name, [action = step.action, name = step.name, done] {
                if (hang_requested(name)) sleep_forever();
                if (action) action();
                done->set_value();
            }).detach();
            started = true;
        } catch (...) {
            started = false;
        }
        bool in_time = started && signal.wait_until(start + limit) == std::future_status::ready;
        const uint64_t ms = ms_since(start);
        if (in_time) {
            log::info(kLogTarget, "update hand-off: " + step.name + " stopped in " + std::to_string(ms) + " ms");
        } else {
            log::info(kLogTarget, "update hand-off: " + step.name + " still running after " + std::to_string(ms) +
                                      " ms; moving on");
        }
        results.push_back({step.name, ms, in_time});
    }
    return results;
}

void hand_off(const Targets& t, std::chrono::milliseconds watchdog_delay) {
    const auto start = Steady::now();
    handing_off().store(true);
    exit_cancel().store(false);
    auto results = run_steps(steps(t));
    size_t running = 0;
    for (const auto& r : results)
        if (!r.finished) ++running;
    log::info(kLogTarget, "update hand-off: " + std::to_string(results.size()) + " steps in " +
                              std::to_string(ms_since(start)) + " ms, " + std::to_string(running) + " still running");
    log::info(kLogTarget, "handing off to the installer (pid " + std::to_string(::getpid()) + ")");
    const auto armed = Steady::now();
    // Detached on purpose: the watchdog ends the process when the installer hasn't, so it never
    // returns to be joined.
    spawn_named("qvr-exit-watchdog", [armed, watchdog_delay] { exit_watchdog(armed, watchdog_delay); }).detach();
}

void exit_watchdog(Steady::time_point armed, std::chrono::milliseconds delay) {
    std::this_thread::sleep_until(armed + delay);
    if (exit_cancel().load()) return;
    log::warn(kLogTarget, "exit watchdog fired after " + std::to_string(ms_since(armed)) + " ms");
    fs::remove_run_files();
    log::shutdown();  // closes (and so flushes) the log file
    std::fflush(stdout);
    ::_exit(0);
}

void drill(const Targets& t, int delay_s) {
    std::this_thread::sleep_for(std::chrono::seconds(delay_s));
    log::info(kLogTarget, "hand-off drill: starting");
    hand_off(t);
    sleep_forever();
}

std::optional<int> drill_delay() {
    if (std::getenv("MONDREL_DATA_DIR") == nullptr) return std::nullopt;
    const char* v = std::getenv("MONDREL_TEST_HANDOFF");
    if (v == nullptr || *v == '\0') return std::nullopt;
    int n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000) return std::nullopt;
        n = n * 10 + (*p - '0');
    }
    return n;
}

}  // namespace mondrel::handoff
