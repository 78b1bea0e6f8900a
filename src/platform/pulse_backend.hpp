#pragma once
// The sound system as the audio code sees it: devices (sources and sinks), their defaults,
// formats and mute flags, running capture and playback streams, and a one-shot player.
// Linux: PulseAudio (PipeWire's pulse server too) through libpulse. A scriptable fake
// stands in for tests.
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

// The process-wide backend (PulseAudio unless a test put in another one).
std::shared_ptr<AudioBackend> audio_backend();
void use_audio_backend_for_tests(std::shared_ptr<AudioBackend> backend);

// A scripted sound system for tests. Every field may be changed while streams run.
class FakeAudioBackend final : public AudioBackend {
public:
    struct Device {
        AudioDevice info;
        Result<StreamFormat> format = StreamFormat{48000, 2, SampleFormat::F32};
        MuteRead mute = MuteRead::Unmuted;
        std::chrono::milliseconds mute_delay{0};  // a slow mute read
    };
    struct Stream {
        int serial = 0;
        std::string device;
        StreamFormat format;
        bool input = true;
        bool started = false;
        bool closed = false;
        InputCallback on_input;
        OutputCallback on_output;
        StreamErrorCallback on_error;
    };

    Result<std::vector<AudioDevice>> devices() override;
    std::optional<std::string> default_input() override;
    std::optional<std::string> default_output() override;
    std::optional<std::string> default_call_output() override;
    Result<StreamFormat> stream_format(const std::string& id) override;
    MuteRead mute(const std::string& id) override;
    Result<std::unique_ptr<AudioStream>> open_input(const std::string& id, const StreamFormat& fmt,
                                                    InputCallback on_data, StreamErrorCallback on_error) override;
    Result<std::unique_ptr<AudioStream>> open_output(const std::string& id, const StreamFormat& fmt,
                                                     OutputCallback on_data, StreamErrorCallback on_error) override;
    Status play_once(const int16_t* samples, size_t count, uint32_t rate) override;
    Result<std::vector<CaptureStream>> capture_streams() override;

    // Script.
    void set_capture_streams(std::vector<CaptureStream> streams);
    void add(Device d);
    void remove(const std::string& id);
    void set_mute(const std::string& id, MuteRead m);
    void set_default_input(std::optional<std::string> id);
    void set_default_output(std::optional<std::string> id);
    void set_default_call_output(std::optional<std::string> id);
    void set_unreachable(bool down);  // the server can't be had: no devices, no defaults
    std::optional<std::string> fail_open;   // building a stream fails with this text
    std::optional<std::string> fail_start;  // starting a stream fails with this text
    std::chrono::milliseconds open_delay{0};

    // Streams.
    // The running input streams (started, not closed), oldest first.
    std::vector<int> live_inputs();
    std::vector<int> live_outputs();
    int opens();   // streams built so far
    int closes();  // streams released so far
    std::optional<Stream> stream(int serial);
    // Delivers one block to a running input stream; false when it is not running.
    bool deliver(int serial, const void* data, size_t count);
    // Delivers to the newest running input stream.
    bool deliver_f32(const std::vector<float>& interleaved);
    // Asks a running output stream for frames; empty when it is not running.
    std::vector<float> pull(int serial, size_t frames);
    void fail_stream(int serial, const std::string& text);
    // One-shot plays so far.
    std::vector<std::vector<int16_t>> played();

private:
    friend class FakeStream;
    // Registers a stream that passed the open checks and hands out its handle.
    Result<std::unique_ptr<AudioStream>> add_stream(Stream s);
    void closed(int serial);
    std::mutex m_;
    std::vector<Device> devices_;
    std::optional<std::string> def_in_, def_out_, def_call_;
    bool down_ = false;
    int next_serial_ = 1;
    int opens_ = 0, closes_ = 0;
    std::map<int, Stream> streams_;
    std::vector<std::vector<int16_t>> played_;
    std::vector<CaptureStream> captures_;
};

}  // namespace mondrel::platform
