#pragma once
// Named locks that remember a failed holder. A holder that leaves its section by an exception
// marks the lock poisoned; every later user sees that and reacts as its module decides: end
// the program with the lock's text, skip the work, or answer kPoisonedText.
#include <atomic>
#include <exception>
#include <utility>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace mondrel {

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

// Ends the program after writing "<lock name>: poisoned lock: another task failed inside".
[[noreturn]] void die_poisoned(const std::string& lock_name);

// What every poisoning lock shares: its name, its poisoned mark, and the three ways to take it.
class PoisonState {
public:
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }
    const std::string& name() const { return name_; }

protected:
    explicit PoisonState(std::string name) : name_(std::move(name)) {}

    // Locks; nullopt (lock released) when poisoned.
    template <class G, class Owner>
    static std::optional<G> take(Owner& owner) {
        G g(owner);
        if (owner.poisoned()) return std::nullopt;
        return std::optional<G>(std::move(g));
    }
    // Locks, or ends the program when poisoned.
    template <class G, class Owner>
    static G take_or_die(Owner& owner) {
        auto g = take<G>(owner);
        if (!g) die_poisoned(owner.name());
        return std::move(*g);
    }

private:
    std::string name_;
    std::atomic<bool> poisoned_{false};
};

// Holds one lock of kind Lock (unique or shared) on a poisoning lock and gives access to its
// value as V (T, or const T for readers). Poisons the lock when left by an exception.
template <class Owner, class Lock, class V>
class PoisonGuard {
public:
    explicit PoisonGuard(Owner& p) : p_(&p), lk_(p.m_), exc_(std::uncaught_exceptions()) {}
    PoisonGuard(PoisonGuard&& o) noexcept : p_(std::exchange(o.p_, nullptr)), lk_(std::move(o.lk_)), exc_(o.exc_) {}
    PoisonGuard& operator=(PoisonGuard&&) = delete;
    ~PoisonGuard() {
        if (p_ && std::uncaught_exceptions() > exc_) p_->poison();
    }
    V& operator*() const { return p_->v_; }
    V* operator->() const { return &p_->v_; }

private:
    Owner* p_;
    Lock lk_;
    int exc_;
};

template <class T>
class PoisonMutex : public PoisonState {
public:
    using Guard = PoisonGuard<PoisonMutex, std::unique_lock<std::mutex>, T>;

    explicit PoisonMutex(std::string name, T value = T()) : PoisonState(std::move(name)), v_(std::move(value)) {}

    // Locks; nullopt (lock released) when poisoned.
    std::optional<Guard> lock() { return take<Guard>(*this); }
    // Locks, or ends the program when poisoned.
    Guard lock_or_die() { return take_or_die<Guard>(*this); }

private:
    friend Guard;
    std::mutex m_;
    T v_;
};

template <class T>
class PoisonRwLock : public PoisonState {
public:
    using ReadGuard = PoisonGuard<PoisonRwLock, std::shared_lock<std::shared_mutex>, const T>;
    using WriteGuard = PoisonGuard<PoisonRwLock, std::unique_lock<std::shared_mutex>, T>;

    explicit PoisonRwLock(std::string name, T value = T()) : PoisonState(std::move(name)), v_(std::move(value)) {}

    std::optional<ReadGuard> read() { return take<ReadGuard>(*this); }
    std::optional<WriteGuard> write() { return take<WriteGuard>(*this); }
    ReadGuard read_or_die() { return take_or_die<ReadGuard>(*this); }
    WriteGuard write_or_die() { return take_or_die<WriteGuard>(*this); }

private:
    friend ReadGuard;
    friend WriteGuard;
    std::shared_mutex m_;
    T v_;
};

}  // namespace mondrel
