#include "net/runtime.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread.hpp"
#include "net/transfer.hpp"

namespace mondrel::net {

namespace {
thread_local bool t_worker = false;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

namespace detail {

struct RuntimeImpl {
    std::string name;
    CURLM* multi = nullptr;

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool driving = false;
    std::vector<std::shared_ptr<Transfer>> to_add;
    std::vector<uint64_t> to_abort;

    // Touched only by the thread that holds the driving role.
    std::map<CURL*, std::shared_ptr<Transfer>> active;

    // Timers by due time; a due timer's job joins the queue.
    using Steady = std::chrono::steady_clock;
    std::multimap<Steady::time_point, std::pair<uint64_t, std::function<void()>>> timers;
    uint64_t next_timer = 0;

    std::vector<std::thread> threads;
    // Workers whose loop has not ended (under m); `ended` is told when one ends.
    int loops = 0;
    std::condition_variable ended;
    bool finished = false;  // the transfers and timers are dropped (under m)

    void wake() {
        if (multi) curl_multi_wakeup(multi);
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lk(m);
            if (!stopping) {
                jobs.push_back(std::move(job));
                job = nullptr;
            }
        }
        if (job) {
            // The runtime is gone: the job still runs, here, so nobody waits for ever.
            job();
            return;
        }
        cv.notify_one();
        wake();
    }

    void drive(std::vector<std::shared_ptr<Transfer>> adds, std::vector<uint64_t> aborts) {
        for (auto& t : adds) {
            if (std::find(aborts.begin(), aborts.end(), t->id) != aborts.end()) {
                t->dropped();
                continue;
            }
            if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                t->finished(CURLE_FAILED_INIT);
                continue;
            }
            active.emplace(t->easy, t);
        }
        for (uint64_t id : aborts) {
            for (auto it = active.begin(); it != active.end(); ++it) {
                if (it->second->id == id) {
                    auto t = it->second;
                    curl_multi_remove_handle(multi, it->first);
                    active.erase(it);
                    t->dropped();
                    break;
                }
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            auto t = it->second;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, it->first);
            active.erase(it);
            t->finished(code);
        }
        int wait_ms = 1000;
        {
            std::lock_guard lk(m);
            if (!timers.empty()) {
                auto until = std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - Steady::now());
                wait_ms = int(std::clamp<int64_t>(until.count(), 0, 1000));
            }
        }
        if (wait_ms > 0) curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }

    // Moves the due timers' jobs to the queue (the lock held).
    void take_due_timers() {
        const auto now = Steady::now();
        while (!timers.empty() && timers.begin()->first <= now) {
            jobs.push_back(std::move(timers.begin()->second.second));
            timers.erase(timers.begin());
        }
    }

    uint64_t add_timer(Steady::time_point when, std::function<void()> job) {
        uint64_t id = 0;
        {
            std::lock_guard lk(m);
            if (stopping) return 0;
            id = ++next_timer;
            timers.emplace(when, std::make_pair(id, std::move(job)));
        }
        cv.notify_one();
        wake();
        return id;
    }

    void cancel_timer(uint64_t id) {
        std::function<void()> dropped;  // released outside the lock
        std::lock_guard lk(m);
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second.first == id) {
                dropped = std::move(it->second.second);
                timers.erase(it);
                break;
            }
        }
    }

    void loop() {
        t_worker = true;
        std::unique_lock lk(m);
        while (true) {
            take_due_timers();
            if (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lk.unlock();
                job();
                lk.lock();
                continue;
            }
            if (stopping) break;
            if (!driving) {
                driving = true;
                auto adds = std::move(to_add);
                to_add.clear();
                auto aborts = std::move(to_abort);
                to_abort.clear();
                lk.unlock();
                drive(std::move(adds), std::move(aborts));
                lk.lock();
                driving = false;
                continue;
            }
            cv.wait(lk);
        }
    }
};

void abort_transfer(const std::weak_ptr<RuntimeImpl>& rt, uint64_t id) {
    auto impl = rt.lock();
    if (!impl) return;
    {
        std::lock_guard lk(impl->m);
        if (impl->stopping) return;
        impl->to_abort.push_back(id);
    }
    impl->cv.notify_one();
    impl->wake();
}

void post(const std::weak_ptr<RuntimeImpl>& rt, std::function<void()> job) {
    if (auto impl = rt.lock()) {
        impl->post(std::move(job));
    } else {
        job();
    }
}

}  // namespace detail

Runtime::Runtime(std::string name, int threads) : impl_(std::make_shared<detail::RuntimeImpl>()) {
    global_init();
    impl_->name = std::move(name);
    impl_->multi = curl_multi_init();
    int n = std::max(1, threads);
    for (int i = 0; i < n; ++i) {
        {
            std::lock_guard lk(impl_->m);
            ++impl_->loops;
        }
        impl_->threads.push_back(spawn_named(impl_->name, [impl = impl_.get()] {
            impl->loop();
            {
                std::lock_guard lk(impl->m);
                --impl->loops;
            }
            impl->ended.notify_all();
        }));
    }
}

bool Runtime::stop(std::chrono::milliseconds limit) {
    std::unique_lock lk(impl_->m);
    impl_->stopping = true;
    lk.unlock();
    impl_->cv.notify_all();
    impl_->wake();
    lk.lock();
    if (!impl_->ended.wait_for(lk, limit, [&] { return impl_->loops == 0; })) {
        lk.unlock();
        // Left behind on purpose: a job that can't be called off (a keyring read) holds it; the
        // runtime itself lives on, so what the worker touches stays.
        for (auto& t : impl_->threads)
            if (t.joinable()) t.detach();
        return false;
    }
    lk.unlock();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    finish();
    return true;
}

void Runtime::finish() {
    {
        std::lock_guard lk(impl_->m);
        if (impl_->finished) return;
        impl_->finished = true;
    }
    // Nothing drives the multi handle any more: drop what is left.
    std::vector<std::shared_ptr<detail::Transfer>> left;
    {
        std::lock_guard lk(impl_->m);
        left = std::move(impl_->to_add);
        impl_->to_add.clear();
    }
    for (auto& [easy, t] : impl_->active) {
        curl_multi_remove_handle(impl_->multi, easy);
        left.push_back(t);
    }
    impl_->active.clear();
    for (auto& t : left) t->dropped();
    left.clear();
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lk(impl_->m);
        jobs.swap(impl_->jobs);
    }
    for (auto& j : jobs) j();
    decltype(impl_->timers) timers;  // dropped outside the lock
    {
        std::lock_guard lk(impl_->m);
        timers.swap(impl_->timers);
    }
    timers.clear();
    curl_multi_cleanup(impl_->multi);
    impl_->multi = nullptr;
}

Runtime::~Runtime() {
    {
        std::lock_guard lk(impl_->m);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->wake();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    {
        // Workers a stop left behind still use the runtime: wait for them.
        std::unique_lock lk(impl_->m);
        impl_->ended.wait(lk, [&] { return impl_->loops == 0; });
    }
    finish();
}

void Runtime::post(std::function<void()> job) { impl_->post(std::move(job)); }

uint64_t Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> job) {
    return impl_->add_timer(std::chrono::steady_clock::now() + delay, std::move(job));
}

void Runtime::cancel_timer(uint64_t id) {
    if (id) impl_->cancel_timer(id);
}

bool Runtime::stopping() const {
    std::lock_guard lk(impl_->m);
    return impl_->stopping;
}

bool Runtime::on_worker_thread() { return t_worker; }

const std::string& Runtime::name() const { return impl_->name; }

void Runtime::add_transfer(std::shared_ptr<detail::Transfer> t) {
    bool refused = false;
    {
        std::lock_guard lk(impl_->m);
        if (impl_->stopping) refused = true;
        else impl_->to_add.push_back(std::move(t));
    }
    if (refused) {
        // Outside the lock: the drop answers the waiter, and that answer is posted to this runtime.
        t->dropped();
        return;
    }
    impl_->cv.notify_one();
    impl_->wake();
}

void Runtime::abort_transfer(uint64_t id) { detail::abort_transfer(impl_, id); }

HttpError Runtime::busy_error() {
    return HttpError{HttpError::Kind::Busy, "a network thread can't wait for network work"};
}

HttpError Runtime::limit_error(std::chrono::milliseconds limit) {
    return HttpError{HttpError::Kind::Timeout, "the operation took longer than " + std::to_string(limit.count()) + " ms"};
}

Runtime& shared_runtime() {
    static Runtime* rt = new Runtime("mondrel-net", 2);  // lives for the whole process
    return *rt;
}

}  // namespace mondrel::net
