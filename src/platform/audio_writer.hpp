#pragma once
// Writers of encoded audio files (M4A: AAC in MPEG-4; MP3). The Linux implementation uses the
// FFmpeg libraries.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mondrel::platform {

enum class AudioContainer { M4a, Mp3 };

// A failure of the media library: its code and its message (empty when it has none).
struct MediaFailure {
    std::int64_t code = 0;
    std::string message;
    // The message, a blank and the code as "(0x" + eight upper-case hex digits + ")"; the code
    // alone, without parentheses, when there is no message.
    std::string text() const;
    bool operator==(const MediaFailure&) const = default;
};

// A failure while setting a writer up, with the name of the step that failed.
struct StepFailure {
    std::string step;
    MediaFailure failure;
};

// One file being written: 16-bit interleaved PCM at 48 kHz goes in, encoded at 128 kbit/s.
class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    // `time` and `duration` are in 100 ns units.
    virtual Result<void, MediaFailure> write(std::span<const std::int16_t> samples, std::int64_t time,
                                             std::int64_t duration) = 0;
    // Drains the encoder and completes the file. A writer dropped without it leaves the file
    // as far as it was written.
    virtual Result<void, MediaFailure> finish() = 0;
};

class AudioWriters {
public:
    virtual ~AudioWriters() = default;
    // Creates (or truncates) the file and readies the encoder. Step names: "container",
    // "Couldn't create the file", "This encoder isn't available on this PC", "The encoder
    // refused the audio format", "begin".
    virtual Result<std::unique_ptr<AudioWriter>, StepFailure> create(const std::filesystem::path& path,
                                                                      AudioContainer container, int channels) = 0;
};

// FFmpeg: the MPEG-4 audio muxer with the given AAC encoder, or the MP3 muxer with the given MP3
// encoder (a test may name one that does not exist).
class FfmpegAudioWriters final : public AudioWriters {
public:
    explicit FfmpegAudioWriters(std::string aac_encoder = "aac", std::string mp3_encoder = "libmp3lame");
    Result<std::unique_ptr<AudioWriter>, StepFailure> create(const std::filesystem::path& path,
                                                              AudioContainer container, int channels) override;

private:
    std::string aac_encoder_;
    std::string mp3_encoder_;
};

}  // namespace mondrel::platform
