#pragma once
// An in-memory hotkey backend for tests: the test presses keys, fires ticks, holds chords and
// marks keys as taken by another app; the thread under test sees them through wait().
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "core/channel.hpp"
#include "platform/hotkeys.hpp"

namespace mondrel::platform {

class FakeHotkeys final : public HotkeyBackend {
public:
    FakeHotkeys();

    // Test side (any thread).
    void press(int id);
    void tick();
    void set_held(uint32_t modifiers, uint32_t vk, bool held);
    // Grabbing `label` fails with the in-use sentence while it is taken.
    void take(const std::string& label, bool taken);
    std::map<int, std::string> grabbed();
    bool timer_on();
    int timer_starts();
    // Waits (at most 2 s) until the thread has handled every press, tick and wake-up so far.
    void settle();

    // Backend side (the thread under test).
    std::optional<std::string> grab(int id, uint32_t modifiers, uint32_t vk, const std::string& label) override;
    void ungrab(int id) override;
    bool held(uint32_t modifiers, uint32_t vk) override;
    void set_timer(bool on) override;
    std::vector<KeyWake> wait() override;
    std::shared_ptr<Waker> waker() override;
    uint64_t timer_ticks() const override;

private:
    void push(KeyWake w);

    struct FakeWaker;
    mutable std::mutex m_;
    std::condition_variable handled_;
    std::map<int, std::string> grabbed_;
    std::set<std::string> taken_;
    std::set<std::pair<uint32_t, uint32_t>> held_;
    bool timer_on_ = false;
    int timer_starts_ = 0;
    uint64_t ticks_ = 0;
    size_t pushed_ = 0, handed_ = 0, done_ = 0;
    ChannelPtr<KeyWake> wakes_ = make_channel<KeyWake>();
    std::shared_ptr<Waker> waker_;
};

}  // namespace mondrel::platform
