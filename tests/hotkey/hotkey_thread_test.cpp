// The hotkey thread's rules, driven through a scripted backend.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>

#include "core/log.hpp"
#include "hotkey/hotkey.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/hotkeys.hpp"

namespace mondrel::hotkey {
namespace {

using namespace std::chrono_literals;

class HotkeyThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto thread_id = make_channel<std::shared_ptr<platform::Waker>>();
        control = make_channel<HotkeyControl>();
        thread = std::thread([this, thread_id] { run_thread(keys, thread_id, control, events, clock); });
        auto w = thread_id->recv();
        handle = ControlHandle{control, *w};
    }
    void TearDown() override {
        if (thread.joinable()) {
            send_control(handle, Quit{make_channel<Ack>()});
            thread.join();
        }
    }
    // Registers the current keys and waits until the thread has handled everything sent so far.
    void settle() {
        request_registration(handle, current);
        keys.settle();
    }
    std::vector<uint32_t> kinds() {
        settle();
        std::vector<uint32_t> out;
        while (auto e = events->try_recv()) out.push_back(e->kind);
        return out;
    }
    void press(int id) { keys.press(id); }
    void tick() { keys.tick(); }
    void set_down(const Hotkey& k, bool d) { keys.set_held(k.modifiers, k.vk, d); }

    platform::FakeHotkeys keys;
    FakeClock clock;
    ChannelPtr<KeyEvent> events = make_channel<KeyEvent>();
    ChannelPtr<HotkeyControl> control;
    ControlHandle handle;
    std::thread thread;
    HotkeyRequest current;
    const Hotkey dict{"Ctrl+Space", MOD_CONTROL, 0x20};
    const Hotkey free{"Ctrl+Shift+Space", MOD_CONTROL | MOD_SHIFT, 0x20};
};

TEST_F(HotkeyThreadTest, DownEventsCarryTheTimeAndRepeatedDictationPressesAreIgnoredWhileWatched) {
    current = {dict, std::nullopt, free, std::nullopt, std::nullopt, std::nullopt};
    settle();
    set_down(dict, true);
    auto t0 = clock.now();
    press(1);
    settle();
    clock.advance(30ms);
    press(1);  // still watched: nothing
    tick();
    settle();
    set_down(dict, false);
    tick();
    settle();
    std::vector<KeyEvent> got;
    while (auto e = events->try_recv()) got.push_back(*e);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (KeyEvent{DictationDown, t0}));
    EXPECT_EQ(got[1], (KeyEvent{DictationUp, t0 + 30ms}));
    EXPECT_FALSE(keys.timer_on());
    EXPECT_EQ(keys.timer_starts(), 1);
}

TEST_F(HotkeyThreadTest, EveryHandsFreePressGivesADownAndOtherIdsMapToTheirKinds) {
    current = {dict, std::nullopt, free, std::nullopt, std::nullopt, std::nullopt};
    settle();
    set_down(free, true);
    for (int id : {4, 4, 2, 3, 5, 6, 7, 0, 8, 99}) press(id);
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{HandsFreeDown, HandsFreeDown, PasteLast, Escape, Record, Snip, Bar}));
    set_down(free, false);
    tick();
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{HandsFreeUp}));
}

TEST_F(HotkeyThreadTest, QuitThenRegisterInOneWakeUpHandlesBothThenEnds) {
    current = {dict, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    settle();
    auto ack = make_channel<Ack>();
    auto reply = make_channel<RegistrationReply>();
    control->send(Quit{ack});
    control->send(Register{{free, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, reply});
    handle.waker->wake();
    Ack a;
    RegistrationReply r;
    EXPECT_EQ(ack->recv_for(2s, a), RecvStatus::Ok);
    EXPECT_EQ(reply->recv_for(2s, r), RecvStatus::Ok);
    thread.join();
    EXPECT_TRUE(events->closed());
    EXPECT_TRUE(control->closed());
    // A message after the end is dropped without waiting.
    EXPECT_EQ(request_registration(handle, current), RegistrationReply{});
}

TEST_F(HotkeyThreadTest, EscapeThatCantBeRegisteredIsLogged) {
    log::Capture cap;
    keys.take("Esc", true);
    send_control(handle, SetEscape{true});
    settle();
    EXPECT_TRUE(cap.contains("Esc not available to cancel: Esc is in use by another app. Quit that app or choose "
                             "another key."));
    keys.take("Esc", false);
    send_control(handle, SetEscape{true});
    settle();
    EXPECT_EQ(keys.grabbed().count(kIdEscape), 1u);
    // A new set of keys leaves Esc alone; turning it off releases it.
    current = {dict, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    settle();
    EXPECT_EQ(keys.grabbed().count(kIdEscape), 1u);
    send_control(handle, SetEscape{false});
    settle();
    EXPECT_EQ(keys.grabbed().count(kIdEscape), 0u);
}

TEST(HotkeyControl, SilentThreadGivesSixNoneWithinTwoSeconds) {
    struct NoWake final : platform::Waker {
        bool wake() override { return true; }
    };
    ControlHandle silent{make_channel<HotkeyControl>(), std::make_shared<NoWake>()};
    HotkeyRequest req;
    req[0] = Hotkey{"Ctrl+Space", MOD_CONTROL, 0x20};
    auto start = std::chrono::steady_clock::now();
    auto reply = request_registration(silent, req);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, RegistrationReply{});
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2500ms);
}

TEST(HotkeyControl, FailingWakeUpIsRetriedFiftyTimesThenGivenUp) {
    struct Failing final : platform::Waker {
        std::atomic<int> tries{0};
        bool wake() override {
            ++tries;
            return false;
        }
    };
    auto w = std::make_shared<Failing>();
    ControlHandle h{make_channel<HotkeyControl>(), w};
    send_control(h, SetEscape{true});
    EXPECT_EQ(w->tries.load(), 50);
    EXPECT_EQ(h.control->size(), 1u);  // the message stays queued
}

TEST(HotkeyControl, WithoutTheProcessWideHandleNothingIsSentAndRepliesAreNone) {
    // The handle is set once per process and never cleared: once another test in this executable
    // has set it, the state this test needs can't come back.
    if (control_handle())
        GTEST_SKIP() << "another test in this process has already set the process-wide control handle";
    send_control(SetEscape{true});
    EXPECT_EQ(request_registration(HotkeyRequest{}), RegistrationReply{});
}

}  // namespace
}  // namespace mondrel::hotkey
