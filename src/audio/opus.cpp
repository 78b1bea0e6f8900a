#include "audio/opus.hpp"

#include <opus/opus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/fs.hpp"
#include "core/try.hpp"

namespace mondrel::audio::opus {

namespace {

constexpr std::size_t kSpoolReadBuffer = 64 * 1024;
constexpr std::size_t kWriteBuffer = 8 * 1024;
constexpr int kSpoolBitratePerChannel = 16000;
constexpr int kSpoolMaxPacket = 4000;
constexpr int kTakeBitrate = 16000;
constexpr int kTakeMaxPacket = 1500;
constexpr int kComplexity = 5;

std::string io_text() { return fs::os_error_text(errno); }

// A FILE* that is closed on every path.
struct File {
    std::FILE* f = nullptr;
    File() = default;
    explicit File(std::FILE* file) : f(file) {}
    File(File&& o) noexcept : f(std::exchange(o.f, nullptr)) {}
    File& operator=(File&& o) noexcept {
        std::swap(f, o.f);
        return *this;
    }
    ~File() {
        if (f) std::fclose(f);
    }
    // Flushes and closes; the error is the system's text.
    Status close() {
        std::FILE* file = std::exchange(f, nullptr);
        if (std::fclose(file) != 0) return err(io_text());
        return {};
    }
};

Result<File> open_buffered(const std::filesystem::path& path, const char* mode, std::size_t buffer) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return err(io_text());
    std::setvbuf(f, nullptr, _IOFBF, buffer);
    return File(f);
}

Status write_all(std::FILE* f, std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return err(io_text());
    return {};
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> head_packet(int channels, std::uint16_t pre_skip) {
    std::vector<std::uint8_t> b{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels)};
    put16(b, pre_skip);
    put32(b, kRate);
    put16(b, 0);  // output gain
    b.push_back(0);  // channel mapping family
    return b;
}

struct EncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

// Everything both writers share: the encoder settings, the header pages, one packet per 20 ms
// frame with its granule position, and a page closed every 50 packets and at the end.
// `fill` fills the interleaved frame of packet k (1-based); `emit` takes finished page bytes.
Status encode_stream(int channels, int bitrate, int max_packet, std::uint64_t samples,
                     const std::function<Status(std::uint64_t, std::span<std::int16_t>)>& fill,
                     const std::function<Status(std::span<const std::uint8_t>)>& emit) {
    int error = 0;
    Encoder enc(opus_encoder_create(static_cast<opus_int32>(kRate), channels, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK || !enc) return err("opus encoder: error " + std::to_string(error));
    opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(kComplexity));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
    const std::int64_t pre_skip = 3 * static_cast<std::int64_t>(std::max<opus_int32>(lookahead, 0));

    ogg::PageWriter pages(ogg::new_serial());
    pages.add_packet(head_packet(channels, static_cast<std::uint16_t>(pre_skip)), 0, true, false);
    if (auto st = emit(pages.close_page()); !st) return st;
    pages.add_packet(tags_header(), 0, false, false);
    if (auto st = emit(pages.close_page()); !st) return st;

    const std::uint64_t count = std::max<std::uint64_t>(1, (samples + kFrame - 1) / kFrame);
    std::vector<std::int16_t> frame(static_cast<std::size_t>(kFrame * channels));
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(max_packet));
    for (std::uint64_t k = 1; k <= count; ++k) {
        std::fill(frame.begin(), frame.end(), 0);
        if (auto st = fill(k, frame); !st) return st;
        const opus_int32 size = opus_encode(enc.get(), frame.data(), kFrame, packet.data(), max_packet);
        if (size < 0) return err("opus encode: error " + std::to_string(size));
        const bool last = k == count;
        const std::int64_t granule = last ? pre_skip + 3 * static_cast<std::int64_t>(samples)
                                          : pre_skip + 960 * static_cast<std::int64_t>(k);
        pages.add_packet(std::span(packet.data(), static_cast<std::size_t>(size)), granule, false, last);
        if (last || k % kPacketsPerPage == 0)
            if (auto st = emit(pages.close_page()); !st) return st;
    }
    return {};
}

}  // namespace

std::vector<std::uint8_t> tags_header() {
    std::vector<std::uint8_t> b{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const std::string vendor = kVendor;
    put32(b, static_cast<std::uint32_t>(vendor.size()));
    b.insert(b.end(), vendor.begin(), vendor.end());
    put32(b, 0);
    return b;
}

Result<std::uint64_t> write_spools(const std::vector<std::filesystem::path>& spools,
                                   const std::filesystem::path& out) {
    std::vector<File> inputs;
    std::uint64_t samples = 0;
    for (std::size_t i = 0; i < spools.size(); ++i) {
        auto f = open_buffered(spools[i], "rb", kSpoolReadBuffer);
        if (!f) return err("Couldn't read the recording: " + f.error().message);
        struct stat st {};
        if (::fstat(::fileno(f->f), &st) == 0) samples = std::max(samples, static_cast<std::uint64_t>(st.st_size) / 2);
        inputs.push_back(std::move(*f));
    }
    auto output = open_buffered(out, "wb", kWriteBuffer);
    if (!output) return err("Couldn't write the audio: " + output.error().message);

    const int channels = static_cast<int>(inputs.size());
    std::uint8_t bytes[kFrame * 2];
    auto fill = [&](std::uint64_t, std::span<std::int16_t> frame) -> Status {
        for (int c = 0; c < channels; ++c) {
            std::memset(bytes, 0, sizeof bytes);
            std::size_t have = 0;
            while (have < sizeof bytes) {
                const std::size_t got = std::fread(bytes + have, 1, sizeof bytes - have, inputs[c].f);
                if (got == 0) {
                    if (std::ferror(inputs[c].f)) return err(io_text());
                    break;
                }
                have += got;
            }
            for (int j = 0; j < kFrame; ++j)
                frame[static_cast<std::size_t>(j * channels + c)] =
                    static_cast<std::int16_t>(bytes[2 * j] | (bytes[2 * j + 1] << 8));
        }
        return {};
    };
    auto emit = [&](std::span<const std::uint8_t> page) { return write_all(output->f, page); };
    if (auto st = encode_stream(channels, channels * kSpoolBitratePerChannel, kSpoolMaxPacket, samples, fill, emit);
        !st)
        return std::move(st).error();
    TRY_OK(output->close());
    return samples * 1000 / kRate;
}

Result<std::vector<std::uint8_t>> encode_take(std::span<const float> samples) {
    std::vector<std::uint8_t> stream;
    auto fill = [&](std::uint64_t k, std::span<std::int16_t> frame) -> Status {
        const std::size_t from = static_cast<std::size_t>((k - 1) * kFrame);
        const std::size_t to = std::min(samples.size(), from + kFrame);
        for (std::size_t i = from; i < to; ++i) {
            const float x = samples[i];
            // NaN becomes silence; everything else is clamped to the 16-bit range and truncated.
            const float v = x != x ? 0.0f : std::clamp(std::clamp(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
            frame[i - from] = static_cast<std::int16_t>(v);
        }
        return {};
    };
    auto emit = [&](std::span<const std::uint8_t> page) -> Status {
        stream.insert(stream.end(), page.begin(), page.end());
        return {};
    };
    if (auto st = encode_stream(1, kTakeBitrate, kTakeMaxPacket, samples.size(), fill, emit); !st)
        return std::move(st).error();
    return stream;
}

// ---- reading --------------------------------------------------------------------------------

Decoding::Decoding(Decoding&& o) noexcept
    : packets_(std::move(o.packets_)),
      decoder_(std::exchange(o.decoder_, nullptr)),
      channels_(o.channels_),
      skip_left_(o.skip_left_),
      buffer_(std::move(o.buffer_)) {}

Decoding& Decoding::operator=(Decoding&& o) noexcept {
    std::swap(packets_, o.packets_);
    std::swap(decoder_, o.decoder_);
    std::swap(channels_, o.channels_);
    std::swap(skip_left_, o.skip_left_);
    std::swap(buffer_, o.buffer_);
    return *this;
}

Decoding::~Decoding() {
    if (decoder_) opus_decoder_destroy(decoder_);
}

Result<Decoding> Decoding::open(const std::filesystem::path& path) {
    auto source = ogg::open_file(path);
    if (!source) return err("The audio is gone");
    return start(std::move(*source));
}

Result<Decoding> Decoding::from_bytes(std::vector<std::uint8_t> bytes) {
    return start(ogg::from_bytes(std::move(bytes)));
}

Result<Decoding> Decoding::start(std::unique_ptr<ogg::Source> source) {
    Decoding d;
    d.packets_ = std::make_unique<ogg::PacketReader>(std::move(source));
    TRY(auto head, d.packets_->next());
    if (!head) return err("Empty audio file");
    const std::vector<std::uint8_t>& h = *head;
    if (h.size() < 19 || std::memcmp(h.data(), "OpusHead", 8) != 0) return err("Not an Opus file");
    const int channels = h[9];
    if (channels != 1 && channels != 2) return err(std::to_string(channels) + " channels");
    d.skip_left_ = static_cast<std::uint64_t>(h[10] | (h[11] << 8)) / 3;
    auto tags = d.packets_->next();  // the comment header: read and ignored
    if (!tags) return std::move(tags).error();

    int error = 0;
    d.decoder_ = opus_decoder_create(static_cast<opus_int32>(kRate), channels, &error);
    if (error != OPUS_OK || !d.decoder_) return err("opus decoder: error " + std::to_string(error));
    d.channels_ = channels;
    d.buffer_.resize(static_cast<std::size_t>(kDecodeCapacity * channels));
    return d;
}

Result<std::optional<std::span<const std::int16_t>>> Decoding::next() {
    using Block = std::optional<std::span<const std::int16_t>>;
    TRY(auto packet, packets_->next());
    if (!packet) return Block{};
    const std::vector<std::uint8_t>& p = *packet;
    const int n = opus_decode(decoder_, p.data(), static_cast<opus_int32>(p.size()), buffer_.data(), kDecodeCapacity, 0);
    if (n < 0) return err("opus decode: error " + std::to_string(n));
    const std::uint64_t drop = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), skip_left_);
    skip_left_ -= drop;
    const auto ch = static_cast<std::size_t>(channels_);
    return Block(std::span<const std::int16_t>(buffer_.data() + drop * ch, (static_cast<std::size_t>(n) - drop) * ch));
}

Result<int> split_channels(const std::filesystem::path& in, const std::vector<std::filesystem::path>& outs) {
    TRY(auto decoding, Decoding::open(in));
    const int channels = decoding.channels();
    std::vector<File> files;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        TRY(auto block, decoding.next());
        if (!block) break;
        const std::span<const std::int16_t> samples = *block;
        if (samples.empty()) continue;
        if (files.empty()) {
            if (outs.size() < static_cast<std::size_t>(channels)) return err(std::to_string(channels) + " channels");
            for (int c = 0; c < channels; ++c) {
                TRY(auto f, open_buffered(outs[static_cast<std::size_t>(c)], "wb", kWriteBuffer));
                files.push_back(std::move(f));
            }
        }
        for (int c = 0; c < channels; ++c) {
            bytes.clear();
            for (std::size_t i = static_cast<std::size_t>(c); i < samples.size(); i += static_cast<std::size_t>(channels))
                put16(bytes, static_cast<std::uint16_t>(samples[i]));
            TRY_OK(write_all(files[static_cast<std::size_t>(c)].f, bytes));
        }
    }
    for (File& f : files)
        TRY_OK(f.close());
    return channels;
}

Result<std::vector<float>> decode_mono(const std::filesystem::path& in) {
    TRY(auto decoding, Decoding::open(in));
    return decode_mono(decoding);
}

Result<std::vector<float>> decode_mono(Decoding& decoding) {
    const int channels = decoding.channels();
    const float scale = static_cast<float>(channels * 32768);
    std::vector<float> out;
    for (;;) {
        TRY(auto block, decoding.next());
        if (!block) break;
        const std::span<const std::int16_t> samples = *block;
        for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= samples.size();
             i += static_cast<std::size_t>(channels)) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += samples[i + static_cast<std::size_t>(c)];
            out.push_back(static_cast<float>(sum) / scale);
        }
    }
    return out;
}

}  // namespace mondrel::audio::opus
