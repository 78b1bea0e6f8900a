#pragma once
// The clipboard worker (mondrel-clipboard): one thread owns the clipboard and serves jobs sent
// over a channel, so that a stuck clipboard never holds a caller for more than 2 s.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "platform/clipboard.hpp"
#include "platform/wake_event.hpp"

namespace mondrel::insert::clipboard {

using platform::ClipboardEntry;

struct ClipboardSnapshot {
    std::vector<ClipboardEntry> entries;  // in the order the clipboard listed them
    uint64_t sequence = 0;                // read just before the snapshot was taken
};

struct SetTextAnswer {
    bool ok = false;
    uint64_t sequence = 0;  // right after writing; 0 when not ok
};

struct Ack {};

// The answer to Snapshot: none when the clipboard couldn't be read.
struct SnapshotAnswer {
    bool ok = false;
    ClipboardSnapshot snapshot;
};
struct Snapshot {
    ChannelPtr<SnapshotAnswer> reply;
};
// The clipboard's change count now, without reading the content.
struct Sequence {
    ChannelPtr<uint64_t> reply;
};
struct SetText {
    std::string text;
    bool private_marks = false;
    ChannelPtr<SetTextAnswer> reply;
};
struct Put {
    std::vector<ClipboardEntry> entries;
    ChannelPtr<bool> reply;
};
struct RestoreLater {
    std::vector<ClipboardEntry> entries;
    std::chrono::milliseconds delay{0};
    uint64_t sequence = 0;
};
struct Quit {
    ChannelPtr<Ack> ack;
};
using ClipboardJob = std::variant<Snapshot, Sequence, SetText, Put, RestoreLater, Quit>;

// Makes the clipboard backend, on the worker's own thread.
using BackendFactory = std::function<std::unique_ptr<platform::ClipboardBackend>()>;

// The handle held by a user. A restart replaces the job channel and the wake event inside it.
class ClipboardWorker {
public:
    ClipboardWorker(BackendFactory make_backend, Clock& clock) : make_backend_(std::move(make_backend)), clock_(clock) {}

private:
    friend std::shared_ptr<ClipboardWorker> spawn_worker(BackendFactory, Clock&);
    friend void request(ClipboardWorker&, ClipboardJob);
    friend void restart_worker(ClipboardWorker&);
    std::mutex lock_;  // "clipboard worker": held only to send or to replace
    ChannelPtr<ClipboardJob> jobs_;
    std::shared_ptr<platform::WakeEvent> wake_;
    BackendFactory make_backend_;
    Clock& clock_;
};

// Starts a worker thread; the X11 clipboard by default.
std::shared_ptr<ClipboardWorker> spawn_worker(BackendFactory make_backend = {}, Clock& clock = real_clock());
// Sends a job and wakes the worker; a job for an ended worker is dropped (its reply channel closed).
void request(ClipboardWorker& worker, ClipboardJob job);
// Logs the warning, starts a fresh worker and swaps it in. The old thread ends once it is free.
void restart_worker(ClipboardWorker& worker);

// The waiting jobs: at most 2 s, then the worker is restarted and the job counts as failed.
std::optional<ClipboardSnapshot> snapshot(ClipboardWorker& worker);
// The clipboard's change count (none when the worker didn't answer): cheap, the owner isn't asked.
std::optional<uint64_t> sequence(ClipboardWorker& worker);
SetTextAnswer set_text(ClipboardWorker& worker, const std::string& text, bool private_marks);
bool put(ClipboardWorker& worker, std::vector<ClipboardEntry> entries);
// Restores `entries` after `delay` unless the clipboard changed since `sequence`. Nobody waits.
void restore_later(ClipboardWorker& worker, std::vector<ClipboardEntry> entries, std::chrono::milliseconds delay,
                   uint64_t sequence);
// Asks the worker to end; waits at most 2 s for the acknowledgement (true when it came).
bool quit(ClipboardWorker& worker);

// The worker thread's body.
void worker(ChannelPtr<ClipboardJob> jobs, std::shared_ptr<platform::WakeEvent> wake, BackendFactory make_backend,
            Clock& clock);

inline constexpr std::chrono::milliseconds kAnswerLimit{2000};

}  // namespace mondrel::insert::clipboard
