// The hotkey thread on a real X server (a private Xvfb), with XTest standing in for the user and
// a second client for other applications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "hotkey/hotkey.hpp"
#include "hotkey/xtestkit.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::hotkey {
namespace {

using namespace std::chrono_literals;
using xtest::Client;
using xtest::Xvfb;

const Hotkey kDictation{"Ctrl+Shift+Space", MOD_CONTROL | MOD_SHIFT, 0x20};
const Hotkey kPasteLast{"Alt+Shift+V", MOD_ALT | MOD_SHIFT, 0x56};
const Hotkey kHandsFree{"Ctrl+Shift+J", MOD_CONTROL | MOD_SHIFT, 0x4A};
const Hotkey kRecord{"Ctrl+Alt+N", MOD_CONTROL | MOD_ALT, 0x4E};
const Hotkey kSnip{"Ctrl+Alt+S", MOD_CONTROL | MOD_ALT, 0x53};
const Hotkey kBar{"Ctrl+Alt+B", MOD_CONTROL | MOD_ALT, 0x42};
const HotkeyRequest kAll = {kDictation, kPasteLast, kHandsFree, kRecord, kSnip, kBar};

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb didn't start";
        started = start(events, real_clock(), [this] {
            auto b = platform::make_x11_hotkeys();
            backend = b.get();
            return b;
        });
        user = std::make_unique<Client>();
        ASSERT_TRUE(user->ok());
    }
    void TearDown() override { quit(); }
    void quit() {
        if (!started.thread.joinable()) return;
        auto ack = make_channel<Ack>();
        send_control(started.handle, Quit{ack});
        Ack a;
        EXPECT_EQ(ack->recv_for(2s, a), RecvStatus::Ok);
        started.thread.join();
    }
    RegistrationReply reg(const HotkeyRequest& r) { return request_registration(started.handle, r); }
    std::optional<KeyEvent> next(std::chrono::milliseconds limit = 1000ms) {
        KeyEvent e;
        if (events->recv_for(limit, e) != RecvStatus::Ok) return std::nullopt;
        return e;
    }

    Xvfb x;
    ChannelPtr<KeyEvent> events = make_channel<KeyEvent>();
    Started started;
    platform::HotkeyBackend* backend = nullptr;
    std::unique_ptr<Client> user;
};

// One scenario per row. Steps: "+key" presses, "-key" releases, "=N" expects the next event to be
// of kind N, "~" expects no event for 60 ms (several polling ticks).
struct Scenario {
    const char* name;
    std::vector<std::string> steps;
};

TEST_F(X11Hotkeys, KeyEventTable) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    const std::vector<Scenario> table = {
        {"dictation down and up", {"+Control_L", "+Shift_L", "+space", "=0", "~", "-space", "=1", "-Shift_L",
                                   "-Control_L", "~"}},
        {"extra modifier during the hold", {"+Control_L", "+Shift_L", "+space", "=0", "+Alt_L", "-Alt_L", "~",
                                            "-space", "=1", "-Shift_L", "-Control_L", "~"}},
        {"releasing a modifier of the key ends the hold", {"+Control_L", "+Shift_L", "+space", "=0", "-Shift_L",
                                                            "=1", "-space", "-Control_L", "~"}},
        {"dictation and hands-free held together", {"+Control_L", "+Shift_L", "+space", "=0", "+j", "=2", "~",
                                                    "-j", "=3", "~", "-space", "=1", "-Shift_L", "-Control_L", "~"}},
        {"hands-free held with repeats", {"+Control_L", "+Shift_L", "+j", "=2", "+j", "+j", "+j", "~", "-j", "=3",
                                          "-Shift_L", "-Control_L", "~"}},
        {"keys without a release", {"+Alt_L", "+Shift_L", "+v", "-v", "=5", "-Shift_L", "+Control_L", "+n", "-n",
                                    "=6", "+s", "-s", "=7", "+b", "-b", "=8", "-Control_L", "-Alt_L", "~"}},
        {"a release X never reports doesn't block the next press",
         {"+Control_L", "+Shift_L", "+space", "=0", "-Shift_L", "=1", "+Alt_L", "+n", "=6", "-space", "-n",
          "-Alt_L", "-Control_L", "~", "+Control_L", "+Alt_L", "+n", "=6", "-n", "-Alt_L", "-Control_L", "~"}},
        {"other keys are not ours", {"+Control_L", "+space", "-space", "+Shift_L", "+k", "-k", "-Shift_L",
                                     "-Control_L", "~"}},
    };
    for (const auto& sc : table) {
        SCOPED_TRACE(sc.name);
        for (const auto& step : sc.steps) {
            SCOPED_TRACE(step);
            std::string arg = step.substr(1);
            switch (step[0]) {
                case '+': user->press(arg); break;
                case '-': user->release(arg); break;
                case '=': {
                    auto e = next();
                    ASSERT_TRUE(e.has_value()) << "no event";
                    EXPECT_EQ(e->kind, static_cast<uint32_t>(std::stoi(arg)));
                    break;
                }
                case '~': {
                    auto e = next(60ms);
                    EXPECT_FALSE(e.has_value()) << "unexpected kind " << e->kind;
                    break;
                }
            }
        }
    }
}

TEST_F(X11Hotkeys, StillFiresWithNumLockAndCapsLockOn) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        user->tap(lock);
        for (const char* k : {"Control_L", "Shift_L", "space"}) user->press(k);
        auto down = next();
        ASSERT_TRUE(down);
        EXPECT_EQ(down->kind, DictationDown);
        for (const char* k : {"space", "Shift_L", "Control_L"}) user->release(k);
        auto up = next();
        ASSERT_TRUE(up);
        EXPECT_EQ(up->kind, DictationUp);
        user->tap(lock);
    }
}

TEST_F(X11Hotkeys, PollingTimerRunsOnlyWhileAChordIsWatched) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(backend->timer_ticks(), 0u);  // idle: no wake-ups at all
    for (const char* k : {"Control_L", "Shift_L", "space", "j"}) user->press(k);
    ASSERT_TRUE(next());
    ASSERT_TRUE(next());
    testkit::wait_for([&] { return backend->timer_ticks() > 0; }, 5s);
    EXPECT_GT(backend->timer_ticks(), 0u);
    user->release("j");
    ASSERT_EQ(next()->kind, HandsFreeUp);
    user->release("space");
    ASSERT_EQ(next()->kind, DictationUp);
    for (const char* k : {"Shift_L", "Control_L"}) user->release(k);
    // Once the releases are taken in, the count holds still (a running timer ticks every 8 ms,
    // more often than this wait looks).
    testkit::wait_for(
        [&, last = backend->timer_ticks()]() mutable {
            const uint64_t now = backend->timer_ticks();
            return std::exchange(last, now) == now;
        },
        5s);
    uint64_t after = backend->timer_ticks();
    std::this_thread::sleep_for(60ms);  // a quiet stretch of several ticks
    EXPECT_EQ(backend->timer_ticks(), after);
}

TEST_F(X11Hotkeys, ConflictsAreReportedAndTheRestRegistered) {
    HotkeyRequest r = {kDictation, kPasteLast, kPasteLast, kDictation, kSnip, kBar};
    auto reply = reg(r);
    RegistrationReply want;
    want[2] = "Same key as paste last transcription";
    want[3] = "Same key as dictation";
    EXPECT_EQ(reply, want);
    EXPECT_FALSE(user->can_grab("space", xtest::kControl | xtest::kShift));
    EXPECT_FALSE(user->can_grab("v", xtest::kAlt | xtest::kShift));
    EXPECT_FALSE(user->can_grab("s", xtest::kControl | xtest::kAlt));
    EXPECT_FALSE(user->can_grab("b", xtest::kControl | xtest::kAlt));
    EXPECT_TRUE(user->can_grab("j", xtest::kControl | xtest::kShift));
    EXPECT_TRUE(user->can_grab("n", xtest::kControl | xtest::kAlt));
}

TEST_F(X11Hotkeys, AllAbsentReleasesEveryKey) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    EXPECT_FALSE(user->can_grab("n", xtest::kControl | xtest::kAlt | xtest::kNumLock));
    EXPECT_EQ(reg(HotkeyRequest{}), RegistrationReply{});
    for (auto [key, mods] : std::vector<std::pair<const char*, unsigned>>{{"space", xtest::kControl | xtest::kShift},
                                                                          {"v", xtest::kAlt | xtest::kShift},
                                                                          {"j", xtest::kControl | xtest::kShift},
                                                                          {"n", xtest::kControl | xtest::kAlt},
                                                                          {"s", xtest::kControl | xtest::kAlt},
                                                                          {"b", xtest::kControl | xtest::kAlt}}) {
        EXPECT_TRUE(user->can_grab(key, mods)) << key;
        EXPECT_TRUE(user->can_grab(key, mods | xtest::kNumLock | xtest::kLock)) << key;
    }
}

TEST_F(X11Hotkeys, KeyTakenByAnotherAppIsReportedAndNothingOfItKept) {
    Client other;
    ASSERT_EQ(other.grab("space", xtest::kControl | xtest::kShift | xtest::kNumLock), 0);
    auto reply = reg(kAll);
    EXPECT_EQ(reply[0], "Ctrl+Shift+Space is in use by another app. Quit that app or choose another key.");
    for (size_t i = 1; i < 6; ++i) EXPECT_FALSE(reply[i]) << i;
    // The lock variants that did work were let go again.
    EXPECT_TRUE(user->can_grab("space", xtest::kControl | xtest::kShift));
    EXPECT_TRUE(user->can_grab("space", xtest::kControl | xtest::kShift | xtest::kLock));
}

TEST_F(X11Hotkeys, EscTakenByAnotherAppIsOnlyLogged) {
    Client other;
    ASSERT_EQ(other.grab("Escape", 0), 0);
    log::Capture cap;
    send_control(started.handle, SetEscape{true});
    reg(kAll);  // handled after SetEscape
    EXPECT_TRUE(cap.contains("Esc not available to cancel: Esc is in use by another app. Quit that app or choose "
                             "another key."));
    other.ungrab("Escape", 0);
    send_control(started.handle, SetEscape{true});
    reg(kAll);
    user->tap("Escape");
    auto e = next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, Escape);
    send_control(started.handle, SetEscape{false});
    reg(kAll);
    EXPECT_TRUE(user->can_grab("Escape", 0));
}

TEST_F(X11Hotkeys, QuitReleasesTheKeysAndEndsTheThread) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    auto ack = make_channel<Ack>();
    auto reply = make_channel<RegistrationReply>();
    started.handle.control->send(Quit{ack});
    started.handle.control->send(Register{kAll, reply});
    started.handle.waker->wake();
    Ack a;
    RegistrationReply r;
    EXPECT_EQ(ack->recv_for(2s, a), RecvStatus::Ok);
    EXPECT_EQ(reply->recv_for(2s, r), RecvStatus::Ok);
    started.thread.join();
    EXPECT_TRUE(events->closed());
    EXPECT_TRUE(user->can_grab("space", xtest::kControl | xtest::kShift));
    EXPECT_TRUE(user->can_grab("n", xtest::kControl | xtest::kAlt));
}

TEST_F(X11Hotkeys, KeyMissingFromTheKeyboardMapIsReported) {
    HotkeyRequest r;
    r[3] = Hotkey{"F13", 0, 0x7C};
    r[4] = kSnip;
    auto reply = reg(r);
    EXPECT_EQ(reply[3], "Couldn't register F13 (no such key on this keyboard)");
    EXPECT_FALSE(reply[4]);
}

TEST_F(X11Hotkeys, LosingTheServerNeitherEndsNorHangs) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    for (const char* k : {"Control_L", "Shift_L", "space"}) user->press(k);
    ASSERT_TRUE(next());
    user.reset();
    x.stop();
    auto start = std::chrono::steady_clock::now();
    auto reply = reg(kAll);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(reply[0], "Couldn't register Ctrl+Shift+Space (no display)");
    quit();
}

TEST_F(X11Hotkeys, ReleaseIsSeenWithinTwoTicks) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    user->press("Control_L");
    user->press("Shift_L");
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        user->press("space");
        auto down = next();
        ASSERT_TRUE(down);
        ASSERT_EQ(down->kind, DictationDown);
        user->release("space");  // synced with the server
        auto t0 = std::chrono::steady_clock::now();
        auto up = next();
        ASSERT_TRUE(up);
        ASSERT_EQ(up->kind, DictationUp);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    user->release("Shift_L");
    user->release("Control_L");
    std::sort(ms.begin(), ms.end());
    double p50 = ms[ms.size() / 2], p95 = ms[ms.size() * 95 / 100];
    RecordProperty("p50_ms", std::to_string(p50));
    RecordProperty("p95_ms", std::to_string(p95));
    std::printf("release to DictationUp over 200 holds: p50 %.2f ms, p95 %.2f ms\n", p50, p95);
    EXPECT_LE(p50, 8.0);
    EXPECT_LE(p95, 16.0);
}

TEST_F(X11Hotkeys, ReleaseThatXDoesNotReportIsFoundByPolling) {
    // Once the dictation key is up its grab ends, so the later release of the hands-free key
    // reaches nobody: only the 8 ms polling sees it.
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    std::vector<double> ms;
    for (int i = 0; i < 25; ++i) {
        for (const char* k : {"Control_L", "Shift_L", "space", "j"}) user->press(k);
        ASSERT_EQ(next()->kind, DictationDown);
        ASSERT_EQ(next()->kind, HandsFreeDown);
        user->release("space");
        ASSERT_EQ(next()->kind, DictationUp);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 9));  // any phase of the tick
        user->release("j");
        auto t0 = std::chrono::steady_clock::now();
        auto up = next();
        ASSERT_TRUE(up);
        ASSERT_EQ(up->kind, HandsFreeUp);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        for (const char* k : {"Shift_L", "Control_L"}) user->release(k);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("polled release to HandsFreeUp: p50 %.2f ms, max %.2f ms\n", ms[ms.size() / 2], ms.back());
    EXPECT_LE(ms[ms.size() / 2], 8.0);
    EXPECT_LE(ms[ms.size() * 9 / 10], 16.0);
}

TEST(X11HotkeysNoDisplay, ThreadRunsAndReportsEveryKey) {
    testkit::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto events = make_channel<KeyEvent>();
    auto s = start(events, real_clock());
    HotkeyRequest r;
    r[0] = Hotkey{"Ctrl+Space", MOD_CONTROL, 0x20};
    auto reply = request_registration(s.handle, r);
    EXPECT_EQ(reply[0], "Couldn't register Ctrl+Space (no display)");
    auto ack = make_channel<Ack>();
    send_control(s.handle, Quit{ack});
    Ack a;
    EXPECT_EQ(ack->recv_for(2s, a), RecvStatus::Ok);
    s.thread.join();
}

// Auto-repeat presses of a held key that reach us after the key map already shows it up are not
// new presses. MONDREL_TEST_HOLDS sets the number of holds (150 for the long run by hand).
TEST_F(X11Hotkeys, ReleaseAfterAutoRepeatUnderLoadIsNoNewPress) {
    ASSERT_EQ(reg(kAll), RegistrationReply{});
    const char* n = std::getenv("MONDREL_TEST_HOLDS");
    const int holds = n ? std::atoi(n) : 60;
    user->set_auto_repeat(5, 2);  // a repeat every 2 ms once a key is held for 5 ms
    std::vector<uint32_t> kinds;
    {
        xtest::OneBusyCpu busy(3);
        for (int i = 0; i < holds; ++i) {
            user->press("Control_L");
            user->press("Shift_L");
            user->press("space");
            std::this_thread::sleep_for(25ms);  // the hold: many repeats
            user->release("space");
            user->release("Shift_L");
            user->release("Control_L");
            std::this_thread::sleep_for(25ms);  // between holds
        }
        KeyEvent e;
        while (events->recv_for(500ms, e) == RecvStatus::Ok) kinds.push_back(e.kind);
    }
    const auto count = [&](uint32_t k) { return std::count(kinds.begin(), kinds.end(), k); };
    EXPECT_EQ(count(DictationDown), holds);
    EXPECT_EQ(count(DictationUp), holds);
    EXPECT_EQ(kinds.size(), static_cast<size_t>(2 * holds));
}

}  // namespace
}  // namespace mondrel::hotkey
