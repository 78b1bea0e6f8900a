#pragma once
// A multi-producer channel with blocking and timed receive. Closing it wakes every receiver;
// what was sent before the close is still delivered. A channel made with a capacity is fed with
// try_send, which never waits: a full channel refuses the value (send ignores the capacity).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace mondrel {

enum class RecvStatus { Ok, Timeout, Closed };
enum class TrySend { Sent, Full, Closed };

template <class T>
class Channel {
public:
    // capacity 0: unbounded.
    explicit Channel(size_t capacity = 0) : cap_(capacity) {}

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
    // Queues the value unless the channel is closed or holds its capacity already; never waits.
    // A refused value is dropped.
    TrySend try_send(T value) {
        {
            std::lock_guard lk(m_);
            if (closed_) return TrySend::Closed;
            if (cap_ > 0 && q_.size() >= cap_) return TrySend::Full;
            q_.push_back(std::move(value));
        }
        cv_.notify_one();
        return TrySend::Sent;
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
    const size_t cap_;
    bool closed_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

template <class T>
ChannelPtr<T> make_channel() { return std::make_shared<Channel<T>>(); }

// A channel that holds at most `capacity` values (fed with try_send).
template <class T>
ChannelPtr<T> make_bounded_channel(size_t capacity) { return std::make_shared<Channel<T>>(capacity); }

// A sending end shared by several producers: copies share it, and the channel closes when the
// last copy goes, so a receiver learns that every producer is done without anyone closing by
// hand. An empty Sender (default-built) refuses every value.
template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(ChannelPtr<T> ch) : end_(std::make_shared<End>(std::move(ch))) {}

    bool send(T value) const { return end_ && end_->ch->send(std::move(value)); }
    TrySend try_send(T value) const { return end_ ? end_->ch->try_send(std::move(value)) : TrySend::Closed; }
    explicit operator bool() const { return end_ != nullptr; }
    // Lets go of this copy (the channel closes if it was the last).
    void reset() { end_.reset(); }

private:
    struct End {
        explicit End(ChannelPtr<T> c) : ch(std::move(c)) {}
        End(const End&) = delete;
        End& operator=(const End&) = delete;
        ~End() {
            if (ch) ch->close();
        }
        ChannelPtr<T> ch;
    };
    std::shared_ptr<End> end_;
};

}  // namespace mondrel
