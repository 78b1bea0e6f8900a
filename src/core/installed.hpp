#pragma once
// A process-wide service that code deep in the libraries reaches through free functions (the key
// store, the model-list cache, the notices list, ...). Its owner builds one and installs it for
// as long as it lives: the program's App for the whole run, a test for its own scope, so a test
// starts from a fresh service and nothing needs resetting. While none is installed, the free
// functions use a default one, built on first use and never destroyed (a thread left behind at
// the end of the program may still reach it).
//
// Installing is meant for the start of the owner's life, before the threads that use the service
// run; an installation ends in the reverse order of the starts (the one before comes back).
#include <atomic>
#include <utility>

namespace mondrel {

template <class T>
class Installed {
public:
    // The installed service, else the default one.
    static T& get() {
        if (T* t = slot().load(std::memory_order_acquire)) return *t;
        static T* fallback = new T();
        return *fallback;
    }

    // Builds the service from the arguments and installs it in place of the current one.
    template <class... A>
    explicit Installed(A&&... args)
        : service_(std::forward<A>(args)...), previous_(slot().exchange(&service_, std::memory_order_acq_rel)) {}
    // The service before this one is installed again; then this one is destroyed.
    ~Installed() { slot().store(previous_, std::memory_order_release); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    T& operator*() { return service_; }
    T* operator->() { return &service_; }

private:
    static std::atomic<T*>& slot() {
        static std::atomic<T*> s{nullptr};
        return s;
    }
    T service_;
    T* previous_;
};

}  // namespace mondrel
