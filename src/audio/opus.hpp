#pragma once
// Recordings as Ogg Opus files: 16 kHz input, one or two channels, 20 ms packets, a page closed
// every second of audio. Written from raw spool files (signed 16-bit little-endian mono at
// 16 kHz, no header) or from a take in memory; read back into per-channel PCM files or mono
// samples. Errors are the sentences the user sees; nothing here logs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/ogg.hpp"
#include "core/result.hpp"

struct OpusDecoder;

namespace mondrel::audio::opus {

inline constexpr std::uint32_t kRate = 16000;
inline constexpr int kFrame = 320;          // samples per channel in one packet (20 ms)
inline constexpr int kPacketsPerPage = 50;  // one second of audio
inline constexpr int kDecodeCapacity = 5760;  // samples per channel one packet can hold
inline constexpr const char* kVendor = "Quevra Voice 0.7.8";

// Encodes one or two spool files (list position = channel) into an Ogg Opus file, created or
// truncated. Returns the duration in ms of the longest input.
Result<std::uint64_t> write_spools(const std::vector<std::filesystem::path>& spools,
                                   const std::filesystem::path& out);

// A saved take: 16 kHz mono float samples encoded as a one-channel Ogg Opus stream in memory
// (16 kbit/s, packets of at most 1,500 bytes).
Result<std::vector<std::uint8_t>> encode_take(std::span<const float> samples);

// The comment header packet: "OpusTags", the vendor string, no user comments.
std::vector<std::uint8_t> tags_header();

// Decodes an Ogg Opus file into one raw PCM file per channel (output i receives channel i).
// Returns the file's channel count. Nothing is created when no sample outlives the pre-skip.
Result<int> split_channels(const std::filesystem::path& in, const std::vector<std::filesystem::path>& outs);

// Decodes an Ogg Opus file into mono samples at 16 kHz (the channels averaged).
Result<std::vector<float>> decode_mono(const std::filesystem::path& in);

class Decoding;
// The same over a stream already opened (for instance an upload held in memory).
Result<std::vector<float>> decode_mono(Decoding& decoding);

// The one decoding loop every reader shares: the packet reader standing after the two header
// packets, a decoder at 16 kHz and the pre-skip still to drop.
class Decoding {
public:
    // Opens a file: "The audio is gone", the Ogg reader's texts, "Empty audio file", "Not an Opus
    // file", "{} channels", "opus decoder: error {}".
    static Result<Decoding> open(const std::filesystem::path& path);
    // The same over a stream held in memory.
    static Result<Decoding> from_bytes(std::vector<std::uint8_t> bytes);

    Decoding(Decoding&&) noexcept;
    Decoding& operator=(Decoding&&) noexcept;
    ~Decoding();

    int channels() const { return channels_; }
    // The next packet's samples (interleaved) that outlive the pre-skip: possibly none. Nothing
    // at the end of the stream. Errors: the Ogg reader's texts, "opus decode: error {}".
    Result<std::optional<std::span<const std::int16_t>>> next();

private:
    Decoding() = default;
    static Result<Decoding> start(std::unique_ptr<ogg::Source> source);

    std::unique_ptr<ogg::PacketReader> packets_;
    OpusDecoder* decoder_ = nullptr;
    int channels_ = 0;
    std::uint64_t skip_left_ = 0;
    std::vector<std::int16_t> buffer_;
};

}  // namespace mondrel::audio::opus
