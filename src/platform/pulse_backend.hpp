#pragma once
// The sound system as the audio code sees it: devices (sources and sinks), their defaults,
// formats and mute flags, running capture and playback streams, and a one-shot player.
// Linux: PulseAudio (PipeWire's pulse server too) through libpulse.
//
// Device ids here are the server's own names (a source or sink name), without any prefix.
// Stream callbacks run on the backend's own thread; never call into the backend from them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace mondrel::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// Short name: "i16", "u8", "f32", ...
const char* sample_format_name(SampleFormat f);
// Bytes of one sample.
size_t sample_format_bytes(SampleFormat f);

struct StreamFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct AudioDevice {
    std::string id;                    // source or sink name
    std::optional<std::string> name;   // a name for people (nothing when the server gives none)
    bool input = false;                // true: records (a source); false: plays (a sink)
    bool monitor = false;              // a source that records a sink's output
};

enum class MuteRead { Unmuted, Muted, NotFound, Unreadable };

// A program's capture stream (a source output): who records, and whether it records now.
struct CaptureStream {
    uint32_t index = 0;              // the server's stream index; a newer stream has a larger one
    std::optional<uint32_t> pid;     // the recording process, when the client says
    std::string binary;              // the client's program name, when it says ("" otherwise)
    bool monitor = false;            // records a sink's output rather than a microphone
    bool corked = false;             // held but paused
};

// A stream that has been built; start() connects it. Destroying it stops and releases it.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // On failure the error holds the system's description alone.
    virtual Status start() = 0;
};

// Interleaved samples of the stream's format; `count` counts samples, not frames or bytes.
using InputCallback = std::function<void(const void* data, size_t count)>;
// Fills `frames` frames of `channels` interleaved floats.
using OutputCallback = std::function<void(float* out, size_t frames, uint16_t channels)>;
// A stream failed after it started (device gone, server gone); the text describes it.
using StreamErrorCallback = std::function<void(const std::string& text)>;

// What can happen to a running capture stream: the server moved it to another device (it goes
// on), it lost audio because its buffer overflowed (it goes on), or it failed for good.
enum class StreamProblem { Moved, Glitch, Failed };
using StreamProblemCallback = std::function<void(StreamProblem problem, const std::string& text)>;

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Every device the server offers now, sources first; an error when the server can't be had.
    virtual Result<std::vector<AudioDevice>> devices() = 0;
    virtual std::optional<std::string> default_input() = 0;
    virtual std::optional<std::string> default_output() = 0;
    // PulseAudio has no separate default for calls: nothing there.
    virtual std::optional<std::string> default_call_output() = 0;
    // The format a shared stream on the device takes (the server converts to it).
    virtual Result<StreamFormat> stream_format(const std::string& id) = 0;
    virtual MuteRead mute(const std::string& id) = 0;
    // Builds a capture stream on a source; errors carry the system's text.
    virtual Result<std::unique_ptr<AudioStream>> open_input(const std::string& id, const StreamFormat& fmt,
                                                            InputCallback on_data,
                                                            StreamErrorCallback on_error) = 0;
    // Builds a capture stream that reports every problem, glitches and moves included. By default
    // an open_input stream whose failures are reported as Failed (it reports nothing else).
    virtual Result<std::unique_ptr<AudioStream>> open_capture(const std::string& id, const StreamFormat& fmt,
                                                              InputCallback on_data,
                                                              StreamProblemCallback on_problem) {
        return open_input(id, fmt, std::move(on_data), [on_problem = std::move(on_problem)](const std::string& text) {
            if (on_problem) on_problem(StreamProblem::Failed, text);
        });
    }
    // Builds a playback stream (32-bit float) on a sink.
    virtual Result<std::unique_ptr<AudioStream>> open_output(const std::string& id, const StreamFormat& fmt,
                                                             OutputCallback on_data,
                                                             StreamErrorCallback on_error) = 0;
    // Plays signed 16-bit mono samples on the default output and waits until they have played.
    virtual Status play_once(const int16_t* samples, size_t count, uint32_t rate) = 0;
    // Every program's capture stream, in the server's order; an error when the server can't be had.
    virtual Result<std::vector<CaptureStream>> capture_streams() { return std::vector<CaptureStream>{}; }
};

std::unique_ptr<AudioBackend> make_pulse_backend();

// The sound system of one run. One sound server serves the whole program, and the device lists,
// the tones, the capture and the mute check all reach it through audio_backend(). The App owns
// it; a test builds its own with a scripted backend (tests/testkit/fakes) or a private server.
struct AudioSystem {
    // null: PulseAudio, connected on first use.
    explicit AudioSystem(std::shared_ptr<AudioBackend> backend = nullptr) : backend(std::move(backend)) {}
    std::mutex m;
    std::shared_ptr<AudioBackend> backend;
};

// The installed sound system's backend (core/installed.hpp).
std::shared_ptr<AudioBackend> audio_backend();

}  // namespace mondrel::platform
