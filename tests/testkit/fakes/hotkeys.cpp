#include "testkit/fakes/hotkeys.hpp"

#include <chrono>

namespace mondrel::platform {

struct FakeHotkeys::FakeWaker final : Waker {
    explicit FakeWaker(FakeHotkeys* o) : owner(o) {}
    FakeHotkeys* owner;
    bool wake() override {
        owner->push({KeyWake::Control, 0});
        return true;
    }
};

FakeHotkeys::FakeHotkeys() : waker_(std::make_shared<FakeWaker>(this)) {}

void FakeHotkeys::push(KeyWake w) {
    {
        std::lock_guard lk(m_);
        ++pushed_;
    }
    wakes_->send(w);
}

void FakeHotkeys::press(int id) { push({KeyWake::Hotkey, id}); }

void FakeHotkeys::tick() {
    {
        std::lock_guard lk(m_);
        ++ticks_;
    }
    push({KeyWake::Timer, 0});
}

void FakeHotkeys::set_held(uint32_t modifiers, uint32_t vk, bool held) {
    std::lock_guard lk(m_);
    if (held) held_.insert({modifiers, vk});
    else held_.erase({modifiers, vk});
}

void FakeHotkeys::take(const std::string& label, bool taken) {
    std::lock_guard lk(m_);
    if (taken) taken_.insert(label);
    else taken_.erase(label);
}

std::map<int, std::string> FakeHotkeys::grabbed() {
    std::lock_guard lk(m_);
    return grabbed_;
}

bool FakeHotkeys::timer_on() {
    std::lock_guard lk(m_);
    return timer_on_;
}

int FakeHotkeys::timer_starts() {
    std::lock_guard lk(m_);
    return timer_starts_;
}

void FakeHotkeys::settle() {
    std::unique_lock lk(m_);
    handled_.wait_for(lk, std::chrono::seconds(2), [&] { return done_ == pushed_; });
}

std::optional<std::string> FakeHotkeys::grab(int id, uint32_t, uint32_t, const std::string& label) {
    std::lock_guard lk(m_);
    grabbed_.erase(id);
    if (taken_.count(label)) return label + " is in use by another app. Quit that app or choose another key.";
    grabbed_[id] = label;
    return std::nullopt;
}

void FakeHotkeys::ungrab(int id) {
    std::lock_guard lk(m_);
    grabbed_.erase(id);
}

bool FakeHotkeys::held(uint32_t modifiers, uint32_t vk) {
    std::lock_guard lk(m_);
    return held_.count({modifiers, vk}) > 0;
}

void FakeHotkeys::set_timer(bool on) {
    std::lock_guard lk(m_);
    if (on && !timer_on_) ++timer_starts_;
    timer_on_ = on;
}

std::vector<KeyWake> FakeHotkeys::wait() {
    {
        std::lock_guard lk(m_);
        done_ = handed_;  // everything handed out before has been handled
    }
    handled_.notify_all();
    auto w = wakes_->recv();
    if (!w) return {{KeyWake::Control, 0}};
    std::vector<KeyWake> out = {*w};
    while (auto more = wakes_->try_recv()) out.push_back(*more);
    std::lock_guard lk(m_);
    handed_ += out.size();
    return out;
}

std::shared_ptr<Waker> FakeHotkeys::waker() { return waker_; }

uint64_t FakeHotkeys::timer_ticks() const {
    std::lock_guard lk(m_);
    return ticks_;
}

}  // namespace mondrel::platform
