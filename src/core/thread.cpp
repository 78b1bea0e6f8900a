#include "core/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>

#include "core/clock.hpp"
#include "core/log.hpp"

namespace mondrel {

namespace {
thread_local std::string t_name;
thread_local std::stop_token t_stop;
}

void set_thread_name(const std::string& name) {
    t_name = name;
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

const std::string& current_thread_name() { return t_name; }

std::stop_token current_stop_token() { return t_stop; }

std::thread spawn_named(const std::string& name, std::function<void()> body) {
    return std::thread([name, body = std::move(body)] {
        set_thread_name(name);
        log::debug("mondrel_lib", "thread " + name + " started");
        body();
    });
}

bool wait_unless_stopped(Clock& clock, std::chrono::milliseconds d, std::stop_token stop) {
    if (stop.stop_requested()) return true;
    if (dynamic_cast<RealClock*>(&clock) == nullptr) {
        clock.sleep_for(d);
        return stop.stop_requested();
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    return cv.wait_for(lk, stop, d, [] { return false; }) || stop.stop_requested();
}

struct OwnedThreads::Entry {
    std::string name;
    std::thread thread;
    std::optional<pthread_t> raw;  // a thread started with a stack size of its own
    bool ended = false;            // under Shared::m

    bool joinable() const { return thread.joinable() || raw.has_value(); }
    void join() {
        if (thread.joinable()) thread.join();
        if (raw) pthread_join(*std::exchange(raw, std::nullopt), nullptr);
    }
    void detach() {
        if (thread.joinable()) thread.detach();
        if (raw) pthread_detach(*std::exchange(raw, std::nullopt));
    }
};

struct OwnedThreads::Shared {
    mutable std::mutex m;
    std::condition_variable cv;
    std::stop_source stop;
    std::vector<std::shared_ptr<Entry>> entries;

    // Joins the ended threads and drops them from the list (the lock held).
    void reap() {
        auto it = std::remove_if(entries.begin(), entries.end(), [](const std::shared_ptr<Entry>& e) {
            if (!e->ended) return false;
            e->join();
            return true;
        });
        entries.erase(it, entries.end());
    }
};

OwnedThreads::OwnedThreads() : shared_(std::make_shared<Shared>()) {}

OwnedThreads::~OwnedThreads() {
    request_stop();
    for (const auto& name : join_for(kDefaultLimit))
        log::warn("mondrel_lib", "thread " + name + " still running when its owner ended; left behind");
}

bool OwnedThreads::start(const std::string& name, Body body) { return start(name, std::move(body), 0); }

namespace {
// A joinable POSIX thread with its own stack size, running `run` (named when `name` isn't empty).
pthread_t start_with_stack(const std::string& name, size_t stack_bytes, std::function<void()> run) {
    std::function<void()> body = std::move(run);
    if (!name.empty())
        body = [name, inner = std::move(body)] {
            set_thread_name(name);
            log::debug("mondrel_lib", "thread " + name + " started");
            inner();
        };
    auto job = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t t{};
    if (rc == 0)
        rc = pthread_create(
            &t, &attr,
            [](void* p) -> void* {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return nullptr;
            },
            job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    (void)job.release();  // the thread owns it now
    return t;
}
}  // namespace

bool OwnedThreads::start(const std::string& name, Body body, size_t stack_bytes) {
    auto entry = std::make_shared<Entry>();
    entry->name = name.empty() ? std::string("(unnamed)") : name;
    std::lock_guard lk(shared_->m);
    shared_->reap();
    if (shared_->stop.stop_requested()) {
        log::info("mondrel_lib", "thread " + entry->name + " not started: its owner is stopping");
        return false;
    }
    std::stop_token token = shared_->stop.get_token();
    // The thread keeps the shared part alive: it may outlive its owner when left behind.
    auto run = [shared = shared_, entry, token, body = std::move(body)] {
        t_stop = token;
        body(token);
        {
            std::lock_guard lk(shared->m);
            entry->ended = true;
        }
        shared->cv.notify_all();
    };
    if (stack_bytes > 0)
        entry->raw = start_with_stack(name, stack_bytes, std::move(run));
    else
        entry->thread = name.empty() ? std::thread(std::move(run)) : spawn_named(name, std::move(run));
    shared_->entries.push_back(std::move(entry));
    return true;
}

bool OwnedThreads::start(const std::string& name, std::function<void()> body) {
    return start(name, Body([body = std::move(body)](std::stop_token) { body(); }));
}

void OwnedThreads::request_stop() { shared_->stop.request_stop(); }

std::stop_token OwnedThreads::token() const { return shared_->stop.get_token(); }

std::vector<std::string> OwnedThreads::join_for(std::chrono::milliseconds limit) {
    std::unique_lock lk(shared_->m);
    shared_->cv.wait_for(lk, limit, [&] {
        return std::all_of(shared_->entries.begin(), shared_->entries.end(),
                           [](const std::shared_ptr<Entry>& e) { return e->ended; });
    });
    shared_->reap();
    std::vector<std::string> left;
    for (auto& e : shared_->entries) {
        left.push_back(e->name);
        // Detached on purpose: still running past the limit (a call that can't be called off);
        // its body holds the shared part, and the caller names it. It ends with the process.
        e->detach();
    }
    shared_->entries.clear();
    return left;
}

OwnedThreads& background_jobs() {
    // Never destroyed: a job left behind by the stop may still reach its owner's shared part.
    static auto* owner = [] {
        auto* o = new OwnedThreads();
        // A process that never ran the program's stop (a test) joins its finished jobs at its end.
        std::atexit([] { (void)background_jobs().join_for(std::chrono::milliseconds(0)); });
        return o;
    }();
    return *owner;
}

bool start_background(const std::string& name, OwnedThreads::Body body) {
    try {
        return background_jobs().start(name, std::move(body));
    } catch (const std::system_error&) {
        log::warn("mondrel_lib", "a thread did not start" + (name.empty() ? std::string() : ": " + name));
        return false;
    }
}

bool start_background(const std::string& name, std::function<void()> body) {
    return start_background(name, OwnedThreads::Body([body = std::move(body)](std::stop_token) { body(); }));
}

size_t OwnedThreads::running() const {
    std::lock_guard lk(shared_->m);
    return size_t(std::count_if(shared_->entries.begin(), shared_->entries.end(),
                                [](const std::shared_ptr<Entry>& e) { return !e->ended; }));
}

}  // namespace mondrel
