#pragma once
// The dictation microphone. One thread, "mondrel-audio", owns it and obeys the commands below;
// the sound system's own thread delivers blocks through on_data, which keeps a 200 ms pre-roll
// while the microphone stays open between takes and the input level for the pill and the meter.
//
// Device ids are "pulse:" followed by the server's source name; no id means the system default.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/thread.hpp"
#include "platform/pulse_backend.hpp"

namespace mondrel::audio::capture {

inline constexpr const char* kLogTarget = "mondrel_lib::audio::capture";
// The prefix of device ids (compared without regard to case).
inline constexpr const char* kIdPrefix = "pulse";

using Instant = std::chrono::steady_clock::time_point;
using DeviceId = std::optional<std::string>;

// Splits "pulse:<name>" (prefix in any case); nothing when the text has another form.
std::optional<std::string> endpoint_of(const std::string& id);
// "pulse:" + the server's name.
std::string device_id_of(const std::string& endpoint);

// The answering end of a one-shot reply. send() is false when the asker no longer waits.
template <class T>
struct Reply {
    std::weak_ptr<Channel<T>> ch;
    bool send(T v) const {
        auto c = ch.lock();
        return c && c->send(std::move(v));
    }
};

// The asking end. Leaving (or giving up) closes it, so a late answer is refused.
template <class T>
class Waiter {
public:
    explicit Waiter(ChannelPtr<T> ch) : ch_(std::move(ch)) {}
    Waiter(Waiter&&) = default;
    ~Waiter() {
        if (ch_) ch_->close();
    }
    // The answer, or nothing after the limit (the waiter then stops listening).
    std::optional<T> wait_for(std::chrono::milliseconds limit) {
        T v;
        auto st = ch_->recv_for(limit, v);
        ch_->close();
        if (st != RecvStatus::Ok) return std::nullopt;
        return v;
    }

private:
    ChannelPtr<T> ch_;
};

template <class T>
std::pair<Reply<T>, Waiter<T>> oneshot() {
    auto ch = make_channel<T>();
    return {Reply<T>{ch}, Waiter<T>(ch)};
}

struct RawTake {
    std::optional<uint64_t> lag_ms;
    std::vector<float> samples;
    uint32_t rate = 0;
    bool fell_back = false;
};

// Answer of StartTake: nothing on success, else the error text.
struct StartAnswer {
    std::optional<std::string> error;
};
// Answer of StopTake: the take, or null.
struct StopAnswer {
    std::unique_ptr<RawTake> take;
};
struct Done {};

struct StartTake {
    Reply<StartAnswer> reply;
    DeviceId device;
    Instant key_down;
    bool keep = false;
};
struct StopTake {
    Reply<StopAnswer> reply;
};
struct Configure {
    DeviceId device;
    bool keep = false;
};
struct Monitor {
    DeviceId device;
    bool on = false;
};
struct Release {
    Reply<Done> reply;
};

using CaptureCmd = std::variant<StartTake, StopTake, Configure, Monitor, Release>;

// The level of the last block, 0 … 1; read without a lock.
using InputLevel = std::atomic<float>;

// The audio shared by the capture thread and the data callback, under the "audio lock".
struct CaptureState {
    std::mutex lock;
    std::vector<float> take;
    std::deque<float> preroll;
    uint64_t preroll_cap = 0;
    std::optional<Instant> key_down;
    std::optional<Instant> first_sample;
    bool recording = false;
    // Longest take in samples (0: none yet); what comes after is dropped with one warning.
    uint64_t take_cap = 0;
    bool cap_warned = false;
};

struct OpenInput {
    std::unique_ptr<platform::AudioStream> stream;
    DeviceId chosen;
    DeviceId default_id;
    uint32_t rate = 0;
    bool fell_back = false;
};

// What the thread needs besides its channel and level cell.
struct Options {
    std::shared_ptr<platform::AudioBackend> backend;  // the process-wide one when null
    std::chrono::milliseconds idle_wait{5000};        // a quiet spell after which the idle check runs
    uint64_t max_take_seconds = 60 * 60;              // a take never holds more than this
};

// The shared pieces the stream callbacks hold.
struct Shared {
    CaptureState state;
    std::shared_ptr<InputLevel> level;
    std::atomic<bool> stream_failed{false};
    uint64_t max_take_seconds = 60 * 60;
};

// Body of "mondrel-audio". Returns when the channel is closed or after Release.
void run(ChannelPtr<CaptureCmd> commands, std::shared_ptr<InputLevel> level, Options opts = {});
// Starts "mondrel-audio" on `owner` (throws std::system_error when the system refuses a thread).
void start_thread(OwnedThreads& owner, ChannelPtr<CaptureCmd> commands, std::shared_ptr<InputLevel> level,
                  Options opts = {});

Result<OpenInput, std::string> open_input(platform::AudioBackend& backend, const DeviceId& device,
                                          const std::shared_ptr<Shared>& shared);
// The server's default source as a device id, or nothing (none, a monitor, no server).
DeviceId default_input_id();
DeviceId default_input_id(platform::AudioBackend& backend);

void push_samples(Shared& shared, const float* samples, size_t n);
// Converts one block of interleaved samples of the given format, mixes it to mono and pushes it.
void on_data(Shared& shared, platform::SampleFormat format, uint16_t channels, const void* data, size_t count);
void on_error(Shared& shared, const std::string& text);

// min(1, sqrt(6 × sqrt(mean square))); 0 for no samples.
float level_of(const float* samples, size_t n);

// Reads WAV bytes into (mono samples, the file's rate); nothing when they are not usable.
using WavReader =
    std::function<std::optional<std::pair<std::vector<float>, uint32_t>>(std::span<const uint8_t> bytes)>;
// The take of a test copy (MONDREL_FAKE_MIC): the named 16-bit PCM WAV file, read whole with
// `read_wav` (the WAV reader of the signal routines), as a take without lag at the file's rate.
Result<RawTake> wav_file_take(const std::string& wav_path, const WavReader& read_wav);

}  // namespace mondrel::audio::capture
