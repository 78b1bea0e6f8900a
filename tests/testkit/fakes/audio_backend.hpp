#pragma once
// A scripted sound system for tests: devices, defaults, mute flags and streams the test drives.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse_backend.hpp"

namespace mondrel::platform {

// Every field may be changed while streams run.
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
        StreamProblemCallback on_problem;  // streams built with open_capture
    };

    Result<std::vector<AudioDevice>> devices() override;
    std::optional<std::string> default_input() override;
    std::optional<std::string> default_output() override;
    std::optional<std::string> default_call_output() override;
    Result<StreamFormat> stream_format(const std::string& id) override;
    MuteRead mute(const std::string& id) override;
    Result<std::unique_ptr<AudioStream>> open_input(const std::string& id, const StreamFormat& fmt,
                                                    InputCallback on_data, StreamErrorCallback on_error) override;
    Result<std::unique_ptr<AudioStream>> open_capture(const std::string& id, const StreamFormat& fmt,
                                                      InputCallback on_data, StreamProblemCallback on_problem) override;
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
    // A server that hangs: mute reads wait while held, then read the devices as they are then.
    void hold_mute(bool held);
    int mute_reads();  // mute reads begun so far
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
    // Reports a failure (or, for a stream built with open_capture, any problem) to a stream.
    void fail_stream(int serial, const std::string& text);
    void stream_problem(int serial, StreamProblem problem, const std::string& text);
    // The running input streams on a device, oldest first.
    std::vector<int> live_inputs_on(const std::string& device);
    // One-shot plays so far.
    std::vector<std::vector<int16_t>> played();

private:
    friend class FakeStream;
    // Registers a stream that passed the open checks and hands out its handle.
    Result<std::unique_ptr<AudioStream>> add_stream(Stream s);
    void closed(int serial);
    std::mutex m_;
    std::condition_variable mute_cv_;
    bool mute_held_ = false;
    int mute_reads_ = 0;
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
