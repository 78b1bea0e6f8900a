#pragma once
// A secret store that holds every call, as a locked keyring does while its unlock prompt waits,
// until the test lets it go. Holds no secrets: once let go, reads find none.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/secrets.hpp"

namespace mondrel::testkit {

class HeldSecretStore final : public platform::SecretStore {
public:
    std::optional<std::string> get(const std::string&) override {
        hold();
        return std::nullopt;
    }
    Status put(const std::string&, const std::string&, const std::string&) override {
        hold();
        return {};
    }
    Status remove(const std::string&) override {
        hold();
        return {};
    }
    void let_go() {
        {
            std::lock_guard lk(m_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // Calls that have reached the store (waiting or done).
    int calls() const { return calls_.load(); }
    // A call let go may not have woken yet when the test ends: the store goes only once no call is
    // still inside it (a waiter would wake on a mutex that is gone).
    ~HeldSecretStore() override {
        std::unique_lock lk(m_);
        held_ = false;
        cv_.notify_all();
        cv_.wait(lk, [&] { return inside_ == 0; });
    }

private:
    void hold() {
        ++calls_;
        std::unique_lock lk(m_);
        ++inside_;
        cv_.wait(lk, [&] { return !held_; });
        if (--inside_ == 0) cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = true;
    int inside_ = 0;
    std::atomic<int> calls_{0};
};

}  // namespace mondrel::testkit
