#pragma once
// A one-shot channel: one value from a worker to one waiter. When the sending end goes away
// without sending (the worker died or returned early), the waiter learns "channel closed".
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"

namespace mondrel {

inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {
template <class T>
struct OneshotState {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;
};
}  // namespace detail

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    ~OneshotSender() { close(); }
    void send(T v) {
        if (!s_) return;
        {
            std::lock_guard lk(s_->m);
            s_->value.emplace(std::move(v));
            s_->closed = true;
        }
        s_->cv.notify_all();
        s_.reset();
    }

private:
    void close() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->m);
            s_->closed = true;
        }
        s_->cv.notify_all();
        s_.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    // The value, or the error "channel closed" when the sender went away without one.
    Result<T> recv() {
        std::unique_lock lk(s_->m);
        s_->cv.wait(lk, [&] { return s_->closed; });
        std::optional<T> v = std::exchange(s_->value, std::nullopt);  // taken out: one value, one receipt
        if (!v) return Error(kChannelClosed);
        return std::move(*v);
    }
    // nullopt when the limit passed first.
    template <class Rep, class Period>
    std::optional<Result<T>> recv_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lk(s_->m);
        if (!s_->cv.wait_for(lk, limit, [&] { return s_->closed; })) return std::nullopt;
        if (!s_->value) return Result<T>(Error(kChannelClosed));
        return Result<T>(std::move(*s_->value));
    }

private:
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace mondrel
