// Spool files: the buffered file of one side, its level track, the live slot and the reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/fs.hpp"
#include "core/installed.hpp"
#include "notes/capture/capture.hpp"

namespace mondrel::notes::capture {

std::atomic<bool> keep_dictation_out{false};

const DictationMarks& dictation_marks() { return Installed<DictationMarks>::get(); }

const char* side_name(CaptureSide s) { return s == CaptureSide::Mic ? "Mic" : "Them"; }

SourceChoice SourceChoice::parse(const std::string& text) {
    if (text == "off") return off();
    if (text == "default") return system_default();
    return device(text);
}

// ---------------------------------------------------------------------------------------------

void LiveSlot::set(ChannelPtr<LiveChunk> ch) {
    ChannelPtr<LiveChunk> old;
    {
        std::lock_guard lk(m_);
        if (finished_) {
            old = std::move(ch);
        } else {
            old = std::exchange(ch_, std::move(ch));
        }
    }
    if (old) old->close();
}

void LiveSlot::clear() { set(nullptr); }

bool LiveSlot::has_consumer() const {
    std::lock_guard lk(m_);
    return ch_ != nullptr;
}

bool LiveSlot::offer(LiveChunk chunk) {
    std::lock_guard lk(m_);
    if (!ch_) return false;
    switch (ch_->try_send(std::move(chunk))) {
        case TrySend::Sent: return true;
        case TrySend::Full: return false;
        case TrySend::Closed: ch_.reset(); return false;  // the consumer is gone: never fed again
    }
    return false;
}

void LiveSlot::finish() {
    ChannelPtr<LiveChunk> old;
    {
        std::lock_guard lk(m_);
        finished_ = true;
        old = std::move(ch_);
    }
    if (old) old->close();
}

// ---------------------------------------------------------------------------------------------

namespace {

class FdSink final : public SpoolSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    Result<size_t> write_some(const uint8_t* data, size_t n) override {
        for (;;) {
            ssize_t w = ::write(fd_, data, n);
            if (w > 0) return static_cast<size_t>(w);
            if (w < 0 && errno == EINTR) continue;
            if (w == 0) return Error("the spool file took no bytes");
            return Error(std::strerror(errno));
        }
    }

private:
    int fd_;
};

}  // namespace

SpoolFile::SpoolFile(std::unique_ptr<SpoolSink> sink) : sink_(std::move(sink)) { buf_.reserve(kSpoolBuffer); }

Status SpoolFile::drain() {
    size_t off = 0;
    // A write that failed after an odd number of bytes left half a sample in the file: the next
    // one completes it with a zero byte, so later samples stay aligned.
    if (disk_ % 2 == 1 && !buf_.empty()) buf_.insert(buf_.begin(), 0);
    while (off < buf_.size()) {
        auto w = sink_->write_some(buf_.data() + off, buf_.size() - off);
        if (!w) {
            disk_ += off;
            buf_.clear();
            return Error(w.error().message);
        }
        off += *w;
    }
    disk_ += off;
    buf_.clear();
    return {};
}

Status SpoolFile::put(int16_t sample) {
    auto u = static_cast<uint16_t>(sample);
    buf_.push_back(static_cast<uint8_t>(u & 0xff));
    buf_.push_back(static_cast<uint8_t>(u >> 8));
    if (buf_.size() >= kSpoolBuffer) return drain();
    return {};
}

Status SpoolFile::put_zeros(uint64_t n) {
    // Runs of silence go in pieces of at most 4096 bytes.
    constexpr uint64_t kPiece = 4096;
    uint64_t bytes = n * 2;
    while (bytes > 0) {
        uint64_t piece = std::min<uint64_t>(bytes, kPiece);
        piece = std::min<uint64_t>(piece, kSpoolBuffer - buf_.size());
        buf_.insert(buf_.end(), static_cast<size_t>(piece), 0);
        bytes -= piece;
        if (buf_.size() >= kSpoolBuffer)
            if (auto st = drain(); !st) return st;
    }
    return {};
}

Status SpoolFile::flush() {
    if (buf_.empty()) return {};
    return drain();
}

SpoolSide spool_side(std::unique_ptr<SpoolSink> sink) {
    SpoolSide s(SpoolFile(std::move(sink)));
    s.scratch.reserve(4096);
    s.live_block.reserve(2 * kLiveBlock);
    return s;
}

Result<SpoolSide> open_spool(const stdfs::path& folder, const std::string& name) {
    const stdfs::path p = folder / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error(std::strerror(errno));
    return spool_side(std::make_unique<FdSink>(fd));
}

std::vector<float> read_spool(const stdfs::path& path) {
    auto read = fs::read_file(path);
    if (!read) return {};
    const std::string& bytes = *read;
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        auto lo = static_cast<uint8_t>(bytes[2 * i]);
        auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace level_meter {

namespace {
constexpr uint32_t kFrame = 160;
constexpr float kFloorDb = -75.0f;

void push_frame(SpoolSide& side) {
    float db = 10.0f * std::log10(side.frame_sum / static_cast<float>(kFrame) + 1e-10f);
    side.levels.push_back(std::max(kFloorDb, db));
    side.frame_sum = 0.0f;
    side.frame_count = 0;
}
}  // namespace

void add(SpoolSide& side, float x) {
    side.frame_sum += x * x;
    if (++side.frame_count == kFrame) push_frame(side);
}

void add_silence(SpoolSide& side, uint64_t n) {
    if (n == 0) return;
    if (side.frame_count > 0) {
        uint64_t fill = std::min<uint64_t>(n, kFrame - side.frame_count);
        side.frame_count += static_cast<uint32_t>(fill);
        n -= fill;
        if (side.frame_count == kFrame) push_frame(side);
        if (n == 0) return;
    }
    // A whole frame of zeros is 10·log10(1e-10) = -100 dB, below the floor.
    side.levels.insert(side.levels.end(), static_cast<size_t>(n / kFrame), kFloorDb);
    side.frame_count = static_cast<uint32_t>(n % kFrame);
}

}  // namespace level_meter

}  // namespace mondrel::notes::capture
