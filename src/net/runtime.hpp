#pragma once
// The network runtime: a few named worker threads that run operations and drive every HTTP
// transfer of the runtime through one libcurl multi handle (so connections to one host are
// reused). Plain threads block on it; a worker thread that tries to block gets an error.
#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "net/error.hpp"
#include "net/op.hpp"

namespace mondrel::net {

namespace detail {
struct RuntimeImpl;
class Transfer;
}  // namespace detail

class Runtime {
public:
    // Starts `threads` workers named `name` (at least one).
    Runtime(std::string name, int threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `job` on a worker thread.
    void post(std::function<void()> job);

    // Runs `job` on a worker thread once `delay` has passed (never earlier). Returns the timer's
    // id for cancel_timer; 0 when the runtime is stopping (the job never runs). Timers left when
    // the runtime ends are dropped.
    uint64_t after(std::chrono::steady_clock::duration delay, std::function<void()> job);
    // Drops a timer that has not run yet; a timer already due or run is left alone.
    void cancel_timer(uint64_t id);

    // Starts the operation on a worker; dropping the handle cancels it.
    template <class T>
    Handle<T> start(Op<T> op) {
        auto st = std::make_shared<typename Handle<T>::State>();
        auto cancel = std::make_shared<CancelToken>();
        post([this, op = std::move(op), st, cancel]() mutable {
            std::move(op).run(*this, cancel, [st, cancel](T v) {
                if (cancel->cancelled()) return;
                {
                    std::lock_guard lk(st->m);
                    if (st->value) return;
                    st->value.emplace(std::move(v));
                }
                st->cv.notify_all();
            });
        });
        return Handle<T>(st, cancel);
    }

    // Starts the operation and lets it run to its end; the result is dropped.
    template <class T>
    void spawn(Op<T> op) {
        // Not a thread: the handle lets go of the operation, which the runtime's workers finish.
        start(std::move(op)).detach();
    }

    // Runs the operation and waits for its result. On a worker thread of any runtime this
    // refuses (kind Busy) instead of blocking. With `limit`, the operation is dropped (and its
    // transfer aborted) when the limit passes first, giving kind Timeout.
    template <class T>
    Result<T, HttpError> block_on(Op<T> op, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        if (on_worker_thread()) return busy_error();
        Handle<T> h = start(std::move(op));
        if (!limit) return h.wait();
        auto v = h.wait_for(*limit);
        if (!v) return limit_error(*limit);
        return std::move(*v);
    }

    // The end of the program: takes no more work (later jobs run on the caller, later transfers
    // and timers are dropped), lets the workers finish the jobs queued and waits up to `limit`
    // for them; then drops the transfers still open. False when a worker is still busy (it is
    // left behind, and the transfers stay).
    bool stop(std::chrono::milliseconds limit);

    // True once stop() was called (or the runtime is being destroyed): open transfers are being
    // dropped and new ones fail at once, which is the program's end, not a failed network.
    bool stopping() const;

    // True on a worker thread of any runtime.
    static bool on_worker_thread();
    const std::string& name() const;

    // Transfers (HTTP client only).
    void add_transfer(std::shared_ptr<detail::Transfer> t);
    void abort_transfer(uint64_t id);
    std::weak_ptr<detail::RuntimeImpl> weak_impl() const { return impl_; }

private:
    // Drops the transfers, jobs and timers left once the workers have ended (once).
    void finish();
    static HttpError busy_error();
    static HttpError limit_error(std::chrono::milliseconds limit);
    std::shared_ptr<detail::RuntimeImpl> impl_;
};

// The operation with a time limit counted from its start: when `limit` passes first, the work in
// flight is cancelled (an HTTP transfer is aborted) and the operation yields `on_timeout()`,
// called on a runtime thread. The limit runs on the runtime's timers.
template <class T>
Op<T> with_time_limit(Op<T> op, std::chrono::milliseconds limit, std::function<T()> on_timeout) {
    return Op<T>([op = std::move(op), limit, on_timeout = std::move(on_timeout)](
                     Runtime& rt, const CancelPtr& cancel, typename Op<T>::Done done) mutable {
        struct Race {
            std::mutex m;
            bool settled = false;
            uint64_t timer = 0;
            typename Op<T>::Done done;
            CancelPtr work = std::make_shared<CancelToken>();
            // True for the first caller only.
            bool settle() {
                std::lock_guard lk(m);
                if (settled) return false;
                settled = true;
                return true;
            }
            uint64_t timer_id() {
                std::lock_guard lk(m);
                return timer;
            }
        };
        auto race = std::make_shared<Race>();
        race->done = std::move(done);
        Runtime* rtp = &rt;
        // Dropping the whole operation drops the work and its timer.
        const uint64_t hook = cancel->on_cancel([race, rtp] {
            if (!race->settle()) return;
            race->work->cancel();
            rtp->cancel_timer(race->timer_id());
        });
        const uint64_t timer = rt.after(limit, [race, hook, cancel, on_timeout = std::move(on_timeout)] {
            if (!race->settle()) return;
            cancel->remove(hook);
            race->work->cancel();
            race->done(on_timeout());
        });
        {
            std::lock_guard lk(race->m);
            race->timer = timer;
        }
        std::move(op).run(rt, race->work, [race, rtp, hook, cancel](T v) {
            if (!race->settle()) return;
            cancel->remove(hook);
            rtp->cancel_timer(race->timer_id());
            race->done(std::move(v));
        });
    });
}

// The process-wide network runtime: two workers named "mondrel-net", made on first use.
Runtime& shared_runtime();

}  // namespace mondrel::net
