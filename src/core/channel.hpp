#pragma once
// A multi-producer channel with blocking and timed receive. Closing it wakes every receiver;
// what was sent before the close is still delivered.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace mondrel {

enum class RecvStatus { Ok, Timeout, Closed };

template <class T>
class Channel {
public:
    // Returns false when the channel is closed (the value is dropped).
    bool send(T value) {
        {
            std::lock_guard lk(m_);
            if (closed_) return false;
            q_.push_back(std::move(value));
        }
        cv_.notify_one();
        return true;
    }
    // Blocks until a value arrives; nullopt once closed and drained.
    std::optional<T> recv() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !q_.empty() || closed_; });
        return pop_locked();
    }
    template <class Rep, class Period>
    RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, T& out) {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, timeout, [&] { return !q_.empty() || closed_; })) return RecvStatus::Timeout;
        auto v = pop_locked();
        if (!v) return RecvStatus::Closed;
        out = std::move(*v);
        return RecvStatus::Ok;
    }
    std::optional<T> try_recv() {
        std::lock_guard lk(m_);
        return pop_locked();
    }
    void close() {
        {
            std::lock_guard lk(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    bool closed() const {
        std::lock_guard lk(m_);
        return closed_;
    }
    size_t size() const {
        std::lock_guard lk(m_);
        return q_.size();
    }

private:
    std::optional<T> pop_locked() {
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    bool closed_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

template <class T>
ChannelPtr<T> make_channel() { return std::make_shared<Channel<T>>(); }

}  // namespace mondrel
