#include "notes/clipboard_watcher.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/hash.hpp"
#include "notes/images.hpp"
#include "notes/recording.hpp"
#include "notes/snips.hpp"
#include "platform/clipboard.hpp"

namespace mondrel::notes {

namespace {

constexpr std::string_view kPngStart("\x89PNG", 4);

std::string_view as_text(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::vector<uint8_t>> clipboard_read_image(platform::ClipboardBackend& clipboard) {
    if (auto png = clipboard_bytes(clipboard, ClipFormat::Png); png && as_text(*png).starts_with(kPngStart))
        return png;
    // One bitmap offer stands for both device-independent bitmap formats.
    auto dib = clipboard_bytes(clipboard, ClipFormat::DibV5);
    if (!dib) return std::nullopt;
    return snips::dib_to_png(as_text(*dib));
}

uint64_t image_hash(std::string_view bytes) {
    std::string buf;
    buf.reserve(8 + bytes.size());
    const uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) buf.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    buf.append(bytes);
    return hash::siphash13(buf);
}

std::string recording_time_text(uint64_t offset_ms) {
    const uint64_t secs = offset_ms / 1000;
    char out[40];
    if (secs < 3600)
        std::snprintf(out, sizeof out, "%02u:%02u", static_cast<unsigned>(secs / 60), static_cast<unsigned>(secs % 60));
    else
        std::snprintf(out, sizeof out, "%llu:%02u:%02u", static_cast<unsigned long long>(secs / 3600),
                      static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60));
    return out;
}

ClipboardWatcher::ClipboardWatcher(platform::ClipboardBackend& clipboard, std::weak_ptr<NotesCore> core,
                                   NotesServices services, std::shared_ptr<std::atomic<bool>> stop, Wait wait)
    : clipboard_(clipboard), core_(std::move(core)), services_(std::move(services)), stop_(std::move(stop)),
      wait_(std::move(wait)) {}

bool ClipboardWatcher::stopped() const { return stop_ && stop_->load(); }

void ClipboardWatcher::begin() {
    sequence_ = clipboard_.sequence();
    if (auto image = clipboard_read_image(clipboard_)) last_hash_ = image_hash(as_text(*image));
}

bool ClipboardWatcher::poll() {
    if (!wait_(kClipboardPoll) || stopped()) return false;
    const uint64_t seq = clipboard_.sequence();
    if (seq == sequence_) return true;
    // The new owner may still be putting its data together.
    if (!wait_(kClipboardSettle) || stopped()) return false;
    sequence_ = seq;
    take();
    return !stopped();
}

void ClipboardWatcher::run() {
    begin();
    while (poll()) {
    }
}

void ClipboardWatcher::take() {
    const auto image = clipboard_read_image(clipboard_);
    if (!image) return;
    const std::string_view bytes = as_text(*image);
    const uint64_t h = image_hash(bytes);
    if (last_hash_ == h) return;
    last_hash_ = h;
    if (stopped()) return;
    const std::shared_ptr<NotesCore> core = core_.lock();
    if (!core) return;

    int64_t id = 0;
    uint64_t offset_ms = 0;
    {
        auto g = core->recording.lock();
        if (!g || !**g) return;
        const RecordingSession& r = ***g;
        id = r.note_id;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(core->clock->now() - r.started).count();
        offset_ms = ms > 0 ? static_cast<uint64_t>(ms) : 0;
    }
    NotesEngine engine(core, services_);
    auto name = add_image(engine, id, bytes, offset_ms, "clipboard");
    if (!name) return;  // add_image has logged why
    {
        auto g = core->recording.lock();
        if (g && **g) (***g).last_image = std::make_pair(*name, core->clock->now());
    }
    toast(engine, Toast{"image", "Saved to note at " + recording_time_text(offset_ms), "images/" + *name, id, *name},
          kToastSeconds);
}

void start_clipboard_watcher(NotesEngine& engine, std::shared_ptr<std::atomic<bool>> stop) {
    std::weak_ptr<NotesCore> core = engine.core;
    engine.spawn_stoppable("notes-clipboard", [core = std::move(core), services = engine.services,
                                               stop = std::move(stop)](std::stop_token owner) mutable {
        // The backend belongs to the thread that makes it.
        auto clipboard = platform::make_x11_clipboard();
        if (!clipboard || clipboard->fd() < 0) return;  // no display: nothing to watch
        std::mutex m;
        std::condition_variable_any cv;
        auto wait = [&](std::chrono::milliseconds d) {
            std::unique_lock lock(m);
            cv.wait_for(lock, owner, d, [&] { return stop->load(); });
            return !owner.stop_requested() && !stop->load();
        };
        ClipboardWatcher watcher(*clipboard, std::move(core), std::move(services), stop, wait);
        watcher.run();
        clipboard->close();
    });
}

}  // namespace mondrel::notes
