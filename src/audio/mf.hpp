#pragma once
// Export of a note's Ogg Opus audio as M4A (AAC) or MP3: the decoded 16 kHz samples are raised to
// 48 kHz by linear interpolation and handed as 16-bit PCM to an encoded-file writer at
// 128 kbit/s.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/opus.hpp"
#include "core/result.hpp"
#include "platform/audio_writer.hpp"

namespace mondrel::audio::mf {

using platform::AudioContainer;

inline constexpr std::size_t kOutputCapacity = 3 * opus::kDecodeCapacity * 2;  // values of one 48 kHz block

// "{step}: {failure's text}".
std::string step_error(std::string_view step, const platform::MediaFailure& failure);

// The writer once made: frames written so far (at 48 kHz) and its channel count.
struct Writer {
    std::unique_ptr<platform::AudioWriter> sink;
    std::uint64_t frames_written = 0;
    int channels = 0;
};

// What one export works on; the caller owns all of it.
struct ExportJob {
    opus::Decoding& source;              // packets after the two headers, decoder, pre-skip left
    platform::AudioWriters& writers;
    std::filesystem::path out;
    AudioContainer container = AudioContainer::M4a;
    std::vector<std::int16_t> output;    // the 48 kHz block of one packet
    std::vector<std::int16_t> previous;  // the last frame, one value per channel
    std::optional<Writer> writer;        // filled at the first kept samples
};

// Decodes every remaining packet, drops the pre-skip, makes the writer at the first kept samples
// and writes one 48 kHz block per packet. Never finishes the writer: that is the caller's.
Status export_audio(ExportJob& job);

// Raises one block of interleaved 16 kHz frames to 48 kHz: for each frame c after the previous
// frame p, the three frames p + (c - p) / 3, p + 2 (c - p) / 3 and c (integer division toward
// zero). `previous` starts as the block's first frame when empty and ends as its last frame.
void upsample_3x(std::span<const std::int16_t> block, int channels, std::vector<std::int16_t>& previous,
                 std::vector<std::int16_t>& out);

// The whole export of one file, as note export calls it: reads the headers, runs the export,
// answers "The audio is empty" when no sample outlived the pre-skip (no file is made), and
// finishes the writer ("Couldn't finish the file: {}").
Status export_file(const std::filesystem::path& in, const std::filesystem::path& out, AudioContainer container,
                   platform::AudioWriters& writers);

}  // namespace mondrel::audio::mf
