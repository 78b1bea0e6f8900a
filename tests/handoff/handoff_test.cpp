#include "handoff/handoff.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using testkit::ScopedEnv;

namespace {

struct Recorder {
    std::mutex m;
    std::vector<std::string> calls;
    void add(const std::string& s) {
        std::lock_guard lk(m);
        calls.push_back(s);
    }
    std::vector<std::string> get() {
        std::lock_guard lk(m);
        return calls;
    }
};

handoff::Targets recording_targets(Recorder& r, bool recording = false) {
    handoff::Targets t;
    t.release_single_instance = [&r] { r.add("lock"); };
    t.recording = [recording] { return recording; };
    t.stop_recording = [&r] { r.add("stop recording"); };
    t.release_capture = [&r] { r.add("capture"); };
    t.shutdown_tones = [&r] { r.add("tones"); };
    t.quit_hotkeys = [&r] { r.add("hotkeys"); };
    t.quit_clipboard = [&r] { r.add("clipboard"); };
    t.destroy_windows = [&r] { r.add("windows"); };
    return t;
}

uint64_t number_after(const std::string& text, const std::string& lead) {
    auto p = text.find(lead);
    if (p == std::string::npos) return UINT64_MAX;
    return std::stoull(text.substr(p + lead.size()));
}

std::vector<std::string> messages(const log::Capture& c) {
    std::vector<std::string> out;
    for (auto& l : c.lines())
        if (l.target == "mondrel_lib::handoff") out.push_back(l.message);
    return out;
}

}  // namespace

TEST(HandOff, AllResponsiveStepsStopInOrder) {
    ScopedEnv hang("MONDREL_TEST_HANG_STEP", std::nullopt);
    log::Capture logs;
    Recorder r;
    handoff::hand_off(recording_targets(r), std::chrono::milliseconds(60000));
    handoff::exit_cancel().store(true);
    EXPECT_TRUE(handoff::handing_off().load());
    EXPECT_EQ(r.get(), (std::vector<std::string>{"lock", "capture", "tones", "hotkeys", "clipboard", "windows"}));
    auto lines = messages(logs);
    const char* names[] = {"single instance", "notes capture", "dictation capture", "audio output",
                           "hotkeys",         "clipboard",     "windows"};
    ASSERT_EQ(lines.size(), 16u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[2 * i], std::string("update hand-off: stopping ") + names[i]);
        EXPECT_EQ(lines[2 * i + 1].rfind(std::string("update hand-off: ") + names[i] + " stopped in ", 0), 0u)
            << lines[2 * i + 1];
    }
    EXPECT_EQ(lines[14].rfind("update hand-off: 7 steps in ", 0), 0u);
    EXPECT_NE(lines[14].find(" ms, 0 still running"), std::string::npos);
    EXPECT_EQ(lines[15], "handing off to the installer (pid " + std::to_string(::getpid()) + ")");
}

TEST(HandOff, HangingClipboardCostsItsLimitAndTheWindowsStepStillRuns) {
    ScopedEnv data("MONDREL_DATA_DIR", "/nonexistent");
    ScopedEnv hang("MONDREL_TEST_HANG_STEP", "clipboard");
    log::Capture logs;
    Recorder r;
    handoff::hand_off(recording_targets(r), std::chrono::milliseconds(60000));
    handoff::exit_cancel().store(true);
    auto calls = r.get();
    EXPECT_EQ(calls.back(), "windows");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clipboard"), 0);
    std::string still;
    for (auto& m : messages(logs))
        if (m.find("clipboard still running after") != std::string::npos) still = m;
    uint64_t ms = number_after(still, "update hand-off: clipboard still running after ");
    EXPECT_GE(ms, 1500u);
    EXPECT_LT(ms, 1800u);
    EXPECT_NE(still.find(" ms; moving on"), std::string::npos);
    EXPECT_TRUE(logs.contains("update hand-off: windows stopped in "));
    EXPECT_TRUE(logs.contains(" ms, 1 still running"));
}

TEST(HandOff, HangHookNeedsTheDataDirAndTheExactName) {
    struct Case {
        std::optional<std::string> data, hang;
        std::string step;
        bool hangs;
    } cases[] = {
        {"", "clipboard", "clipboard", true},
        {"/d", "single instance", "single instance", true},
        {"/d", "Clipboard", "clipboard", false},
        {std::nullopt, "clipboard", "clipboard", false},
        {"/d", std::nullopt, "clipboard", false},
        {"/d", "clipboard ", "clipboard", false},
    };
    for (auto& c : cases) {
        ScopedEnv d("MONDREL_DATA_DIR", c.data);
        ScopedEnv h("MONDREL_TEST_HANG_STEP", c.hang);
        EXPECT_EQ(handoff::hang_requested(c.step), c.hangs) << c.hang.value_or("(unset)");
    }
}

TEST(HandOff, RecordingIsSavedAfterTheWarning) {
    ScopedEnv hang("MONDREL_TEST_HANG_STEP", std::nullopt);
    log::Capture logs;
    Recorder r;
    auto t = recording_targets(r, true);
    bool warned_first = false;
    t.stop_recording = [&] {
        warned_first = logs.contains("update hand-off: a note was recording; saving it");
        r.add("stop recording");
    };
    auto results = handoff::run_steps(handoff::steps(t));
    EXPECT_TRUE(warned_first);
    EXPECT_EQ(r.get()[1], "stop recording");
    ASSERT_EQ(results.size(), 7u);
    for (auto& res : results) EXPECT_TRUE(res.finished) << res.name;
}

TEST(HandOff, MissingPartsFinishAtOnce) {
    auto results = handoff::run_steps(handoff::steps(handoff::Targets{}));
    for (auto& res : results) {
        EXPECT_TRUE(res.finished);
        EXPECT_LT(res.elapsed_ms, 500u);
    }
}

TEST(HandOff, EveryStepHangingIsBoundedBySevenLimits) {
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto block = [open] { open.wait(); };
    handoff::Targets t{block, [] { return false; }, block, block, block, block, block, block};
    const auto start = std::chrono::steady_clock::now();
    auto results = handoff::run_steps(handoff::steps(t), std::chrono::milliseconds(80));
    auto took = std::chrono::steady_clock::now() - start;
    gate->set_value();
    size_t running = 0;
    for (auto& res : results) running += res.finished ? 0 : 1;
    EXPECT_EQ(running, 6u);  // the notes step has nothing to do
    EXPECT_LT(took, std::chrono::milliseconds(7 * 80 + 400));
}

namespace {
// Runs `child` in a forked process; returns its exit status (or -1) and how long it lived.
std::pair<int, std::chrono::milliseconds> in_child(const std::function<void()>& child) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(7);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
}
}  // namespace

TEST(HandOff, DrillEndsTheProcessTwoSecondsAfterTheHandOff) {
    testkit::TempDir dir;
    auto [code, took] = in_child([&] {
        log::Config cfg;
        cfg.logs_dir = dir.path();
        cfg.to_stdout = false;
        log::init(cfg);
        handoff::drill(handoff::Targets{}, 0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_GE(took, std::chrono::milliseconds(2000));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    auto text = testkit::read_text(dir / "mondrel.log");
    EXPECT_NE(text.find("exit watchdog fired after 2"), std::string::npos) << text;
    EXPECT_LT(text.find("hand-off drill: starting"), text.find("handing off to the installer (pid "));
    EXPECT_NE(text.find("handing off to the installer (pid "), std::string::npos);
}

TEST(HandOff, CancelledExitKeepsTheProcessAlive) {
    auto [code, took] = in_child([] {
        handoff::hand_off(handoff::Targets{}, std::chrono::milliseconds(300));
        handoff::exit_cancel().store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    });
    EXPECT_EQ(code, 7);
}

TEST(HandOff, DrillDelay) {
    struct Case {
        std::optional<std::string> data, value;
        std::optional<int> want;
    } cases[] = {{"/d", "5", 5}, {std::nullopt, "5", std::nullopt}, {"/d", "5s", std::nullopt},
                 {"/d", "", std::nullopt}, {"/d", std::nullopt, std::nullopt}, {"", "0", 0}};
    for (auto& c : cases) {
        ScopedEnv d("MONDREL_DATA_DIR", c.data);
        ScopedEnv h("MONDREL_TEST_HANDOFF", c.value);
        EXPECT_EQ(handoff::drill_delay(), c.want) << c.value.value_or("(unset)");
    }
}
