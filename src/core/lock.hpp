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

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(PoisonMutex& p) : p_(&p), lk_(p.m_), exc_(std::uncaught_exceptions()) {}
        Guard(Guard&& o) noexcept : p_(std::exchange(o.p_, nullptr)), lk_(std::move(o.lk_)), exc_(o.exc_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (p_ && std::uncaught_exceptions() > exc_) p_->poisoned_ = true;
        }
        T& operator*() { return p_->v_; }
        T* operator->() { return &p_->v_; }

    private:
        PoisonMutex* p_;
        std::unique_lock<std::mutex> lk_;
        int exc_;
    };

    explicit PoisonMutex(std::string name, T value = T()) : name_(std::move(name)), v_(std::move(value)) {}

    // Locks; nullopt (lock released) when poisoned.
    std::optional<Guard> lock() {
        Guard g(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(g));
    }
    // Locks, or ends the program when poisoned.
    Guard lock_or_die() {
        auto g = lock();
        if (!g) die_poisoned(name_);
        return std::move(*g);
    }
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::mutex m_;
    T v_;
    std::atomic<bool> poisoned_{false};
};

template <class T>
class PoisonRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(PoisonRwLock& p) : p_(&p), lk_(p.m_), exc_(std::uncaught_exceptions()) {}
        ReadGuard(ReadGuard&& o) noexcept : p_(std::exchange(o.p_, nullptr)), lk_(std::move(o.lk_)), exc_(o.exc_) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (p_ && std::uncaught_exceptions() > exc_) p_->poisoned_ = true;
        }
        const T& operator*() const { return p_->v_; }
        const T* operator->() const { return &p_->v_; }

    private:
        PoisonRwLock* p_;
        std::shared_lock<std::shared_mutex> lk_;
        int exc_;
    };
    class WriteGuard {
    public:
        WriteGuard(PoisonRwLock& p) : p_(&p), lk_(p.m_), exc_(std::uncaught_exceptions()) {}
        WriteGuard(WriteGuard&& o) noexcept : p_(std::exchange(o.p_, nullptr)), lk_(std::move(o.lk_)), exc_(o.exc_) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (p_ && std::uncaught_exceptions() > exc_) p_->poisoned_ = true;
        }
        T& operator*() { return p_->v_; }
        T* operator->() { return &p_->v_; }

    private:
        PoisonRwLock* p_;
        std::unique_lock<std::shared_mutex> lk_;
        int exc_;
    };

    explicit PoisonRwLock(std::string name, T value = T()) : name_(std::move(name)), v_(std::move(value)) {}

    std::optional<ReadGuard> read() {
        ReadGuard g(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<ReadGuard>(std::move(g));
    }
    std::optional<WriteGuard> write() {
        WriteGuard g(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<WriteGuard>(std::move(g));
    }
    ReadGuard read_or_die() {
        auto g = read();
        if (!g) die_poisoned(name_);
        return std::move(*g);
    }
    WriteGuard write_or_die() {
        auto g = write();
        if (!g) die_poisoned(name_);
        return std::move(*g);
    }
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_mutex m_;
    T v_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace mondrel
