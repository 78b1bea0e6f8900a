#pragma once
// Pictures copied while a meeting records: the thread "notes-clipboard" watches the clipboard's
// owner changes and adds every new image to the running recording's note at its moment, with a
// toast on the recording bar.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/engine.hpp"

namespace mondrel::platform {
class ClipboardBackend;
}

namespace mondrel::notes {

// How often the clipboard's owner count is read, and how long a new owner gets to finish
// writing before its image is read.
inline constexpr std::chrono::milliseconds kClipboardPoll{500};
inline constexpr std::chrono::milliseconds kClipboardSettle{150};

// The clipboard's image as PNG bytes: its "image/png" offer when that starts with the PNG
// signature, else its "image/bmp" offer turned into a PNG; none otherwise.
std::optional<std::vector<uint8_t>> clipboard_read_image(platform::ClipboardBackend& clipboard);

// A 64-bit hash of an image: SipHash-1-3 (zero keys) over the byte count as 8 little-endian
// bytes followed by the bytes. Only compared with the previous image's; never stored.
uint64_t image_hash(std::string_view bytes);

// A recording offset as the toast writes it: "03:07" below an hour, "1:02:05" from one on.
std::string recording_time_text(uint64_t offset_ms);

// One recording's watcher. `wait` sleeps for the given time and answers false when the watcher
// is to stop (the program's thread does this on the stop flag and its owner's stop token).
class ClipboardWatcher {
public:
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    ClipboardWatcher(platform::ClipboardBackend& clipboard, std::weak_ptr<NotesCore> core, NotesServices services,
                     std::shared_ptr<std::atomic<bool>> stop, Wait wait);

    // Remembers the clipboard as it is now; an image already there is never added.
    void begin();
    // One poll: waits, and when the owner changed, waits for it to settle and takes its image.
    // False once the watcher is to stop.
    bool poll();
    // begin(), then poll() until it answers false.
    void run();

private:
    void take();
    bool stopped() const;

    platform::ClipboardBackend& clipboard_;
    std::weak_ptr<NotesCore> core_;
    NotesServices services_;
    std::shared_ptr<std::atomic<bool>> stop_;
    Wait wait_;
    uint64_t sequence_ = 0;
    std::optional<uint64_t> last_hash_;
};

// Starts "notes-clipboard" for the running recording through the engine's thread owner; it ends
// when `stop` is set (noticed within the poll time) or the owner stops it.
void start_clipboard_watcher(NotesEngine& engine, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace mondrel::notes
