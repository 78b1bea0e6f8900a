#pragma once
// The network runtime: a few named worker threads that run operations and drive every HTTP
// transfer of the runtime through one libcurl multi handle (so connections to one host are
// reused). Plain threads block on it; a worker thread that tries to block gets an error.
#include <chrono>
#include <functional>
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

    // True on a worker thread of any runtime.
    static bool on_worker_thread();
    const std::string& name() const;

    // Transfers (HTTP client only).
    void add_transfer(std::shared_ptr<detail::Transfer> t);
    void abort_transfer(uint64_t id);
    std::weak_ptr<detail::RuntimeImpl> weak_impl() const { return impl_; }

private:
    static HttpError busy_error();
    static HttpError limit_error(std::chrono::milliseconds limit);
    std::shared_ptr<detail::RuntimeImpl> impl_;
};

// The process-wide network runtime: two workers named "mondrel-net", made on first use.
Runtime& shared_runtime();

}  // namespace mondrel::net
