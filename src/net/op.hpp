#pragma once
// Lazy network operations. An Op<T> describes work that yields one T; nothing happens until a
// runtime starts it. Once started, the work is owned by a Handle: dropping the handle cancels
// the work at once (an HTTP transfer in flight is aborted and its connection closed).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace mondrel::net {

class Runtime;

// Cancellation shared by one started operation and every step it starts.
class CancelToken {
public:
    bool cancelled() const { return cancelled_.load(); }
    // Runs `hook` on cancellation (at once when already cancelled). The id removes it again.
    uint64_t on_cancel(std::function<void()> hook) {
        std::unique_lock lk(m_);
        if (cancelled_) {
            lk.unlock();
            hook();
            return 0;
        }
        uint64_t id = ++next_;
        hooks_.emplace(id, std::move(hook));
        return id;
    }
    void remove(uint64_t id) {
        std::lock_guard lk(m_);
        hooks_.erase(id);
    }
    void cancel() {
        std::map<uint64_t, std::function<void()>> hooks;
        {
            std::lock_guard lk(m_);
            if (cancelled_) return;
            cancelled_ = true;
            hooks.swap(hooks_);
        }
        for (auto& [id, h] : hooks) h();
    }

private:
    std::mutex m_;
    std::atomic<bool> cancelled_{false};
    uint64_t next_ = 0;
    std::map<uint64_t, std::function<void()>> hooks_;
};
using CancelPtr = std::shared_ptr<CancelToken>;

template <class T>
class Op;

namespace detail {
template <class X>
struct is_op : std::false_type {};
template <class X>
struct is_op<Op<X>> : std::true_type {
    using value_type = X;
};
}  // namespace detail

template <class T>
class Op {
public:
    using value_type = T;
    using Done = std::function<void(T)>;
    // Called once, on a runtime thread, when the operation is first driven. It must call `done`
    // exactly once unless the token is cancelled first.
    using Start = std::function<void(Runtime&, const CancelPtr&, Done)>;

    Op() = default;
    explicit Op(Start start) : start_(std::move(start)) {}

    // An operation that yields `value` when driven.
    static Op ready(T value) {
        return Op([value = std::move(value)](Runtime&, const CancelPtr&, Done done) { done(value); });
    }

    bool valid() const { return static_cast<bool>(start_); }

    // Maps the result with `f` (run on the runtime thread that completes the work).
    template <class F>
    auto then(F f) && {
        using U = std::invoke_result_t<F, T>;
        return Op<U>([inner = std::move(start_), f = std::move(f)](Runtime& rt, const CancelPtr& c,
                                                                    typename Op<U>::Done done) {
            inner(rt, c, [f, done = std::move(done)](T v) { done(f(std::move(v))); });
        });
    }

    // Continues with the operation that `f` returns for the result.
    template <class F>
    auto and_then(F f) && {
        using Next = std::invoke_result_t<F, T>;
        static_assert(detail::is_op<Next>::value, "and_then needs a function returning an Op");
        using U = typename detail::is_op<Next>::value_type;
        return Op<U>([inner = std::move(start_), f = std::move(f)](Runtime& rt, const CancelPtr& c,
                                                                    typename Op<U>::Done done) {
            Runtime* rtp = &rt;
            CancelPtr cc = c;
            inner(rt, c, [f, done = std::move(done), rtp, cc](T v) {
                if (cc->cancelled()) return;
                Next next = f(std::move(v));
                std::move(next).run(*rtp, cc, done);
            });
        });
    }

    // Starts the work (runtimes and combinators only).
    void run(Runtime& rt, const CancelPtr& c, Done done) && {
        Start s = std::move(start_);
        start_ = nullptr;
        if (s && !c->cancelled()) s(rt, c, std::move(done));
    }

private:
    Start start_;
};

// A started operation. Dropping it (or calling cancel) aborts the work; detach() lets it run on.
template <class T>
class Handle {
public:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> value;
    };

    Handle() = default;
    Handle(std::shared_ptr<State> st, CancelPtr c) : st_(std::move(st)), cancel_(std::move(c)) {}
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            cancel();
            st_ = std::move(o.st_);
            cancel_ = std::move(o.cancel_);
        }
        return *this;
    }
    ~Handle() { cancel(); }

    void cancel() {
        if (cancel_) cancel_->cancel();
        cancel_.reset();
    }
    void detach() { cancel_.reset(); }

    bool ready() const {
        std::lock_guard lk(st_->m);
        return st_->value.has_value();
    }
    // Blocks until the result arrives. Callers on a runtime thread must not use it (see
    // Runtime::block_on, which checks).
    T wait() {
        std::unique_lock lk(st_->m);
        st_->cv.wait(lk, [&] { return st_->value.has_value(); });
        return std::move(*st_->value);
    }
    template <class Rep, class Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lk(st_->m);
        if (!st_->cv.wait_for(lk, limit, [&] { return st_->value.has_value(); })) return std::nullopt;
        return std::move(*st_->value);
    }

private:
    std::shared_ptr<State> st_;
    CancelPtr cancel_;
};

}  // namespace mondrel::net
