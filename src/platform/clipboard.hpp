#pragma once
// The system clipboard as seen by one clipboard worker thread. A backend belongs to the thread
// that made it; it owns the clipboard in that thread's name and answers other applications while
// the thread pumps it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::platform {

// One format of the clipboard's content. On X11 the format is the target atom, and `type` and
// `bits` say how the owner labelled the bytes (0 = the target itself, 8 bits).
struct ClipboardEntry {
    uint64_t format = 0;
    std::string data;
    uint64_t type = 0;
    int bits = 8;
    bool operator==(const ClipboardEntry&) const = default;
};

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // A descriptor that becomes readable when pump() has work; -1 when there is none.
    virtual int fd() const = 0;
    // Answers other applications' requests and notes owner changes; never blocks.
    virtual void pump() = 0;
    // Counts every change of the clipboard's owner (ours included), up to date with the server.
    virtual uint64_t sequence() = 0;
    // Every format of the current content (none when the owner didn't answer in time).
    virtual std::optional<std::vector<ClipboardEntry>> snapshot() = 0;
    // Takes the clipboard with exactly these entries, plus the private mark when asked; true when
    // every entry was set.
    virtual bool write(const std::vector<ClipboardEntry>& entries, bool private_marks) = 0;
    // The format of UTF-8 text, and the format of the private mark.
    virtual uint64_t text_format() = 0;
    virtual uint64_t private_mark_format() = 0;
    // Gives up the window; nothing works afterwards.
    virtual void close() = 0;
};

// Snapshots keep at most this many bytes.
inline constexpr size_t kClipboardSnapshotLimit = 0x4000000;

// The X11 clipboard (CLIPBOARD selection) on a connection of its own. `snapshot_limit` is for tests.
std::unique_ptr<ClipboardBackend> make_x11_clipboard(size_t snapshot_limit = kClipboardSnapshotLimit);

}  // namespace mondrel::platform
