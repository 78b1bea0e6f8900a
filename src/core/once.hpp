#pragma once
// A cell that takes one value for the life of the process: a second value is dropped,
// never swapped in. Readers may wait for the value.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace mondrel {

template <class T>
class OnceCell {
public:
    // Stores the value when the cell is empty; returns false (and drops the value) otherwise.
    bool set(T value) {
        std::lock_guard lk(m_);
        if (v_) return false;
        v_.emplace(std::move(value));
        cv_.notify_all();
        return true;
    }
    // The value, or nullptr while unset. The pointer stays valid for the cell's life.
    const T* get() const {
        std::lock_guard lk(m_);
        return v_ ? &*v_ : nullptr;
    }
    bool is_set() const { return get() != nullptr; }
    // Waits without a limit for the value.
    const T& wait() const {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return v_.has_value(); });
        return *v_;
    }
    // Waits up to `timeout`; nullptr when it passes.
    template <class Rep, class Period>
    const T* wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, timeout, [&] { return v_.has_value(); })) return nullptr;
        return &*v_;
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::optional<T> v_;
};

}  // namespace mondrel
