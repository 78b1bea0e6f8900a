#pragma once
// One finished recording on its way from the key thread to the processing thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "insert/clipboard.hpp"

namespace mondrel::dictation {

// The clipboard snapshot taken on its own thread while the user speaks. The thread fills it in
// and marks it finished; a reader that gives up simply drops its handle.
class SnapshotTask {
public:
    // Starts the thread (detached) that asks the worker for a snapshot.
    static std::shared_ptr<SnapshotTask> start(std::shared_ptr<insert::clipboard::ClipboardWorker> worker);
    // A task finished already (for tests).
    static std::shared_ptr<SnapshotTask> ready(std::optional<insert::clipboard::ClipboardSnapshot> snapshot);
    SnapshotTask() = default;
    bool finished() const { return finished_.load(); }
    void finish(std::optional<insert::clipboard::ClipboardSnapshot> snapshot);
    // The snapshot once finished (none when the worker couldn't read the clipboard).
    std::optional<insert::clipboard::ClipboardSnapshot> take();

private:
    std::atomic<bool> finished_{false};
    std::mutex lock_;
    std::optional<insert::clipboard::ClipboardSnapshot> snapshot_;
};

struct Take {
    std::optional<uint64_t> start_lag_ms;
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    bool mic_fallback = false;
    Clock::SteadyPoint released_at{};
    Clock::SteadyPoint captured_at{};
    std::shared_ptr<SnapshotTask> clipboard_snapshot;
    uint64_t target_window_id = 0;
    bool is_short = false;  // under 1.5 s, held (not hands-free), taps not making hands-free
};

}  // namespace mondrel::dictation
