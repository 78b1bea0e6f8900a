#include "audio/ogg.hpp"

#include <ogg/ogg.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/fs.hpp"
#include "core/try.hpp"

namespace mondrel::audio::ogg {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
const char* const kNoCapture = "No Ogg capture pattern found";
const char* const kVersion = "A non zero stream structure version was passed";
const char* const kCrc = "CRC32 hash mismatch";
const char* const kIo = "I/O error";
const char* const kConstraint = "Constraint violated";

class FileSource final : public Source {
public:
    explicit FileSource(std::FILE* f) : f_(f) { std::setvbuf(f_, nullptr, _IOFBF, kReadBuffer); }
    ~FileSource() override { std::fclose(f_); }
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t got = std::fread(out.data(), 1, out.size(), f_);
        if (got == 0 && std::ferror(f_)) return err(fs::os_error_text(errno));
        return got;
    }

private:
    std::FILE* f_;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        std::memcpy(out.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Result<std::unique_ptr<Source>> open_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return err(fs::os_error_text(errno));
    return std::unique_ptr<Source>(std::make_unique<FileSource>(f));
}

std::unique_ptr<Source> from_bytes(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// Fills `out` completely. False when the input ended before the first byte of a page; a page
// cut short, or a failed read, is an I/O error.
Result<bool> PageReader::fill(std::span<std::uint8_t> out, bool at_page_start) {
    std::size_t have = 0;
    while (have < out.size()) {
        auto got = source_->read(out.subspan(have));
        if (!got) return err(kIo);
        if (*got == 0) {
            if (have == 0 && at_page_start) return false;
            return err(kIo);
        }
        have += *got;
    }
    return true;
}

Result<std::optional<Page>> PageReader::next() {
    std::uint8_t header[27 + 255];
    TRY(auto started, fill(std::span(header, 27), true));
    if (!started) return std::optional<Page>{};
    if (std::memcmp(header, "OggS", 4) != 0) return err(kNoCapture);
    if (header[4] != 0) return err(kVersion);
    const std::size_t segments = header[26];
    auto lacing = fill(std::span(header + 27, segments), false);
    if (!lacing) return std::move(lacing).error();

    Page page;
    page.flags = header[5];
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | header[6 + i];
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = le32(header + 14);
    page.sequence = le32(header + 18);
    page.lacing.assign(header + 27, header + 27 + segments);
    std::size_t body_size = 0;
    for (std::uint8_t v : page.lacing) body_size += v;
    page.body.resize(body_size);
    auto body = fill(page.body, false);
    if (!body) return std::move(body).error();

    // The checksum is libogg's, over the page with its checksum field zeroed.
    const std::uint32_t stored = le32(header + 22);
    ogg_page og{header, static_cast<long>(27 + segments), page.body.data(), static_cast<long>(body_size)};
    ogg_page_checksum_set(&og);
    if (le32(header + 22) != stored) return err(kCrc);
    return std::optional<Page>(std::move(page));
}

Result<std::optional<std::vector<std::uint8_t>>> PacketReader::next() {
    using Packet = std::optional<std::vector<std::uint8_t>>;
    for (;;) {
        if (page_ && segment_ < page_->lacing.size()) {
            const std::uint8_t v = page_->lacing[segment_++];
            packet_.insert(packet_.end(), page_->body.begin() + static_cast<std::ptrdiff_t>(offset_),
                           page_->body.begin() + static_cast<std::ptrdiff_t>(offset_ + v));
            offset_ += v;
            if (v < 255) {
                partial_ = false;
                Packet out(std::move(packet_));
                packet_.clear();
                return out;
            }
            partial_ = true;
            continue;
        }
        if (page_ && (page_->flags & kEndOfStream)) ended_ = true;
        if (ended_) return Packet{};
        auto page = pages_.next();
        if (!page) return std::move(page).error();
        if (!*page) {
            ended_ = true;  // the input ended; a packet left unfinished is dropped
            return Packet{};
        }
        if (!serial_) serial_ = (*page)->serial;
        if ((*page)->serial != *serial_) continue;  // another logical stream
        // A continued page must carry the rest of an unfinished packet, and only then.
        const bool continued = ((*page)->flags & kContinued) != 0;
        if (continued != partial_) return err(kConstraint);
        page_ = std::move(**page);
        segment_ = 0;
        offset_ = 0;
    }
}

struct PageWriter::State {
    ogg_stream_state stream;
};

PageWriter::PageWriter(std::uint32_t serial) : state_(std::make_unique<State>()) {
    ogg_stream_init(&state_->stream, static_cast<int>(serial));
}

PageWriter::~PageWriter() { ogg_stream_clear(&state_->stream); }

void PageWriter::add_packet(std::span<const std::uint8_t> packet, std::int64_t granule, bool begin, bool end) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packet.data());
    op.bytes = static_cast<long>(packet.size());
    op.b_o_s = begin ? 1 : 0;
    op.e_o_s = end ? 1 : 0;
    op.granulepos = granule;
    op.packetno = packet_no_++;
    ogg_stream_packetin(&state_->stream, &op);
}

std::vector<std::uint8_t> PageWriter::close_page() {
    std::vector<std::uint8_t> out;
    ogg_page og;
    // A fill limit above any page size: pages end only at 255 lacing values or here.
    while (ogg_stream_flush_fill(&state_->stream, &og, INT_MAX) != 0) {
        out.insert(out.end(), og.header, og.header + og.header_len);
        out.insert(out.end(), og.body, og.body + og.body_len);
    }
    return out;
}

std::uint32_t new_serial() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 1;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return static_cast<std::uint32_t>(ns % 1'000'000'000);
}

}  // namespace mondrel::audio::ogg
