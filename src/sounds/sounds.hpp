#pragma once
// Short synthesised feedback tones (start, stop, cancel, error). A thread of their own,
// "qvr-tones", keeps the sound output open while tones are asked for and closes it 5 to 6 s
// after the last request; when the output can't be had, a tone plays through a one-shot
// player from a cached WAV file instead. Callers never wait on the sound server.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/thread.hpp"
#include "platform/pulse_backend.hpp"

namespace mondrel::sounds {

inline constexpr const char* kLogTarget = "mondrel_lib::sounds";
inline constexpr uint32_t kSynthRate = 44100;

enum class Tone : uint8_t { Start = 0, Stop = 1, Cancel = 2, Error = 3 };

// "Start", "Stop", "Cancel", "Error".
const char* tone_name(Tone t);

// The tone's samples, mono at 44,100 Hz, for a volume of 0 … 1 (clamped).
std::vector<float> synth(Tone tone, float volume);
// Linear interpolation from 44,100 Hz to `rate`.
std::vector<float> to_rate(const std::vector<float>& samples, uint32_t rate);
// The fallback's volume step: clamp(volume, 0, 1) × 20, rounded, 0 … 20.
int volume_step(float volume);
// The cached WAV file (44-byte header, 16-bit mono 44,100 Hz) for the tone at a volume step.
// The bytes stay alive for the life of the process.
const std::string& fallback_wav(Tone tone, int step);

// Queues a tone on the tone thread (started on first use). Volume 0 or less: nothing.
void play(Tone tone, float volume, const std::optional<std::string>& mic);
// Plays the tone from the cached WAV on a detached thread and returns at once.
void play_fallback(Tone tone, float volume);
// Opens the output ahead of the first tone (starts the thread on first use); a failed send
// is dropped.
void warm(const std::optional<std::string>& mic);
// Asks the tone thread, when it exists, to close the output and end; waits up to `limit` for
// its answer. False when there was no thread or no answer came.
bool shutdown(std::chrono::milliseconds limit);

enum class Role { Console, Communications };
// The default output for the role as "pulse:<sink>", or nothing (there is no separate
// default for calls on this sound server).
std::optional<std::string> default_render_id(Role role);

// What the tone code talks to; tests put in fakes.
struct Deps {
    std::shared_ptr<platform::AudioBackend> backend;  // the process-wide one when null
    Clock* clock = nullptr;                           // the real clock when null
    // The meeting applications holding the microphone now (default: the sound server's view).
    std::function<std::vector<std::string>()> mic_users;
    // Plays WAV bytes without waiting; a detached one-shot playback when null.
    std::function<void(const std::string& wav)> fallback_player;
};

struct Play {
    Tone tone = Tone::Start;
    float volume = 0;
    std::optional<std::string> mic;
    Clock::SteadyPoint requested;
};
struct Warm {
    std::optional<std::string> mic;
};
struct Shutdown {
    audio::capture::Reply<bool> reply;
};
using ToneMsg = std::variant<Play, Warm, Shutdown>;

// The tone player of one run: what the tone code talks to, and the tone thread with its sender
// (started on first use, from wherever a tone is asked for). The App owns it; a test builds its
// own with its sound system and clock. play(), warm(), shutdown() and default_render_id() reach
// the installed one (core/installed.hpp). Its end closes the tone thread's channel and joins it.
class Player {
public:
    explicit Player(Deps deps = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::mutex m;
    ChannelPtr<ToneMsg> tx;
    Deps deps;
    // The tone thread; it ends once its channel closes (a shutdown closes it).
    OwnedThreads threads;
};

// Samples waiting for the output, under the "tone queue" lock.
struct ToneQueue {
    std::mutex lock;
    std::deque<float> samples;
};

struct ToneOutput {
    std::string id;     // "pulse:<sink>"
    std::string label;  // "default" or "call"
    std::unique_ptr<platform::AudioStream> stream;
    std::shared_ptr<ToneQueue> queue;
    uint32_t rate = 0;
    uint16_t channels = 0;
    Clock::SteadyPoint opened;
};

struct OutputState {
    Deps deps;  // resolved: every member set
    std::optional<ToneOutput> out;
};

// Makes sure the right output is open for a tone asked with this microphone.
Status open_output(OutputState& state, const std::optional<std::string>& mic);

// The tone thread's state and steps; run_tones drives it from its channel.
class ToneThread {
public:
    explicit ToneThread(Deps deps);
    // Handles one request; false when the thread must end.
    bool handle(ToneMsg& msg);
    // One receive timeout (1 s) passed.
    void on_timeout();
    void close();
    OutputState& state() { return state_; }

private:
    OutputState state_;
    std::optional<Clock::SteadyPoint> last_activity_;
};

// Body of "qvr-tones".
void run_tones(ChannelPtr<ToneMsg> channel, Deps deps);

}  // namespace mondrel::sounds
