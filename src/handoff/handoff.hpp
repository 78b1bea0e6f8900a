#pragma once
// Letting go before an update installer runs: the single-instance lock, a meeting being
// recorded, the microphone, the audio output, the global hotkeys, the clipboard worker and the
// windows, in that order, each step on its own thread with 1.5 s to finish. Then a watchdog ends
// the process 2 s later unless the updater cancels the exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mondrel::handoff {

// What the steps act on. An empty function makes its step do nothing (that part never started).
// Each function does its own bounded wait for the answer of the part it stops.
struct Targets {
    std::function<void()> release_single_instance;  // on the main loop; waits up to 1 s
    std::function<bool()> recording;                // a meeting note is being recorded
    std::function<void()> stop_recording;           // stops it the ordinary way (saved and queued)
    std::function<void()> release_capture;          // dictation microphone; up to 1 s
    std::function<void()> shutdown_tones;           // audio output; up to 1 s
    std::function<void()> quit_hotkeys;             // global hotkeys; up to 1 s
    std::function<void()> quit_clipboard;           // clipboard worker; up to 2 s
    std::function<void()> destroy_windows;          // every window, then the shell's clean-up
};

struct Step {
    std::string name;
    std::function<void()> action;
};

struct StepResult {
    std::string name;
    uint64_t elapsed_ms = 0;
    bool finished = false;
};

// The seven steps in order: "single instance", "notes capture", "dictation capture",
// "audio output", "hotkeys", "clipboard", "windows".
std::vector<Step> steps(const Targets& t);

// True from the start of a hand-off; the exit handling keeps the process on while it is set.
std::atomic<bool>& handing_off();
// Set by the updater when the installer failed to start; the watchdog then does nothing.
std::atomic<bool>& exit_cancel();

// The test hang hook: MONDREL_DATA_DIR present and MONDREL_TEST_HANG_STEP exactly `step`.
bool hang_requested(std::string_view step);

// Runs each step on thread "qvr-handoff-<name>" (blanks as "-") and waits for it up to `limit`;
// a step still running is left behind. Logs each step.
std::vector<StepResult> run_steps(const std::vector<Step>& steps,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

// The whole hand-off: flags, steps, summary, "handing off to the installer (pid P)", then arms
// the exit watchdog on its own thread and returns.
void hand_off(const Targets& t, std::chrono::milliseconds watchdog_delay = std::chrono::seconds(2));

// Body of "qvr-exit-watchdog": after `delay`, unless the exit was cancelled, logs
// "exit watchdog fired after N ms", flushes the log and ends the process with code 0.
void exit_watchdog(std::chrono::steady_clock::time_point armed,
                   std::chrono::milliseconds delay = std::chrono::seconds(2));

// Body of "qvr-handoff-drill" (test copies): waits `delay_s` seconds, runs the hand-off and then
// waits for the watchdog.
void drill(const Targets& t, int delay_s);

// The drill's delay from MONDREL_TEST_HANDOFF (whole seconds) when MONDREL_DATA_DIR is present.
std::optional<int> drill_delay();

}  // namespace mondrel::handoff
