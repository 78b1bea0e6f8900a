#pragma once
// A meeting recording's sound. Two threads per recording:
//
// - "notes-audio" (audio_thread) owns every capture stream: the microphone (`Mic`) and the
//   computer's sound (`Them`, the monitors of the outputs). Its stream callbacks mix each buffer
//   to mono and send it, at the device's rate, as a CaptureChunk. It keeps the recording alive
//   while the hardware changes: failed or silent sources are reopened, a new default microphone
//   is followed, and with `Them` on `Default` every output is listened to, each with a key of
//   its own.
// - "notes-writer" (writer_thread) turns the chunks into mic.pcm and them.pcm (16 kHz, signed
//   16-bit little-endian mono, no header) on the recording's clock: gaps become zeros, a paused
//   recording and (when asked) a dictation write zeros, and of several outputs only the one that
//   carries the sound is kept. It publishes levels, last-voice and last-chunk times, feeds each
//   side's live transcript with 100 ms blocks and keeps the echo spans. At the end both files
//   have one length, which it reports.
//
// The chunk channel closes when the capture thread and every stream callback have let go of
// their Sender copies; the writer then pads, flushes and reports. Starting both threads for a
// recording: spawn_writer and spawn_audio (through NotesEngine::spawn). Log target:
// mondrel_lib::notes::capture.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "platform/pulse_backend.hpp"

namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::notes::capture {

namespace stdfs = std::filesystem;

inline constexpr const char* kLogTarget = "mondrel_lib::notes::capture";
inline constexpr uint32_t kSpoolRate = 16000;
// Size of a side's write buffer in bytes.
inline constexpr size_t kSpoolBuffer = 65536;
// Live blocks hold at least this many samples (100 ms); the block buffer starts with room for 200 ms.
inline constexpr size_t kLiveBlock = 1600;
// Items a live channel holds; the writer never waits on it (a full channel drops the block).
inline constexpr size_t kLiveCapacity = 256;
// Chunks below this rate are dropped (a rate of 0 would keep the resampler from ever advancing).
inline constexpr uint32_t kLowestRate = 1000;

inline constexpr const char* kNothingToRecord = "Nothing to record: the microphone and computer audio are both off";
inline constexpr const char* kNoMicrophone = "No microphone found";
inline constexpr const char* kNoSpeakers = "No speakers or headset found";

using Instant = Clock::SteadyPoint;

// ---------------------------------------------------------------------------------------------
// Messages

// Mic = 0 (the microphone track), Them = 1 (the computer's sound). Texts "Mic" and "Them".
enum class CaptureSide : uint8_t { Mic = 0, Them = 1 };
const char* side_name(CaptureSide s);

// One buffer of a capture stream, mixed to mono at the stream's rate.
struct CaptureChunk {
    std::vector<float> samples;
    Instant at{};  // when the stream delivered it
    // 0 for the microphone and for a single computer-audio stream; with every output listened to,
    // the output's number (1-based, kept while a device comes and goes).
    uint32_t key = 0;
    uint32_t rate = 0;
    CaptureSide side = CaptureSide::Mic;
};

// One block of a side's live feed: 16 kHz mono, at least kLiveBlock samples.
struct LiveChunk {
    uint64_t start_ms = 0;  // recording time of the first sample
    std::vector<int16_t> samples;
};

// A side's live consumer: the channel the writer feeds with LiveChunks. Whoever starts a live
// transcript sets it; setting another closes the older channel. The writer drops the channel
// (closing it) when the consumer has closed its end, and closes it at the end of the recording,
// after which a new one is closed at once.
class LiveSlot {
public:
    void set(ChannelPtr<LiveChunk> ch);
    void clear();
    bool has_consumer() const;
    // The writer's side: tries to hand over one block; false when nothing took it.
    bool offer(LiveChunk chunk);
    // End of the recording: closes the channel and refuses later ones.
    void finish();

private:
    mutable std::mutex m_;
    ChannelPtr<LiveChunk> ch_;
    bool finished_ = false;
};

// An echo stretch in recording milliseconds, end exclusive.
struct EchoSpan {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    bool operator==(const EchoSpan&) const = default;
};

// Shared by the recording, the capture thread, the writer, the live merge and the bar. Times
// named _ms are milliseconds of recording time (a chunk's `at` minus the start, 0 when earlier).
struct CaptureStatus {
    // Where the microphone carries the computer's sound; the writer replaces the whole list.
    PoisonMutex<std::vector<EchoSpan>> echo_spans{"echo spans"};
    std::atomic<float> mic_level{0.0f};   // 0..1
    std::atomic<float> them_level{0.0f};  // 0..1
    std::atomic<uint64_t> last_voice_ms{0};
    std::atomic<uint64_t> mic_last_ms{0};   // also set by the capture thread when it reopens a silent microphone
    std::atomic<uint64_t> them_last_ms{0};
    std::atomic<bool> paused{false};
};

// Whether microphone audio captured during a dictation (and until 0.4 s after it) is written as
// silence. Set at every recording start from notes.keep_dictation_out.
extern std::atomic<bool> keep_dictation_out;

// What the writer reads of the dictation flow. The running program installs the dictation's own
// (core/installed.hpp); with none installed nobody dictates.
struct DictationMarks {
    std::function<bool()> dictating;
    std::function<std::optional<Instant>()> last_end;
};
const DictationMarks& dictation_marks();

// ---------------------------------------------------------------------------------------------
// Spool files and the writer

// Where a spool file's bytes go. The real one is a file descriptor; a short write or an error is
// reported as the system's error text.
class SpoolSink {
public:
    virtual ~SpoolSink() = default;
    // Writes some of the bytes (at least one unless it fails); how many.
    virtual Result<size_t> write_some(const uint8_t* data, size_t n) = 0;
};

// A spool file behind a 64 KiB buffer. `on_disk` counts the bytes the file has taken.
class SpoolFile {
public:
    explicit SpoolFile(std::unique_ptr<SpoolSink> sink);
    SpoolFile(SpoolFile&&) noexcept = default;
    SpoolFile& operator=(SpoolFile&&) noexcept = default;
    // Buffers samples; a full buffer is written out (an error loses the buffer's contents).
    Status put(int16_t sample);
    Status put_zeros(uint64_t n);
    Status flush();
    uint64_t on_disk_bytes() const { return disk_; }
    size_t buffered_bytes() const { return buf_.size(); }

private:
    Status drain();
    std::unique_ptr<SpoolSink> sink_;
    std::vector<uint8_t> buf_;
    uint64_t disk_ = 0;
};

// The resampler state of one side (source rate to 16 kHz, the filter carried across chunks).
struct StreamResampler {
    uint32_t rate = 0;
    std::vector<float> taps;  // odd count
    size_t half = 0;
    std::vector<float> history;
    double step = 1.0;
    double pos = 0.0;
};

// One side as the writer keeps it.
struct SpoolSide {
    explicit SpoolSide(SpoolFile f) : file(std::move(f)) {}
    SpoolFile file;
    std::vector<float> scratch;     // this chunk's 16 kHz output
    std::vector<int16_t> live_block;
    uint64_t live_block_start_ms = 0;
    std::shared_ptr<LiveSlot> live = std::make_shared<LiveSlot>();
    std::vector<float> levels;  // dB per 160 written samples
    uint32_t frame_count = 0;
    float frame_sum = 0.0f;
    std::optional<StreamResampler> resampler;
    uint64_t written = 0;  // samples handed to the file
    uint64_t flushed = 0;  // of those, the ones flushed out of the buffer
};

// Creates (truncating) folder/name behind the write buffer; the system's error text on failure.
Result<SpoolSide> open_spool(const stdfs::path& folder, const std::string& name);
// A side writing into any sink (tests give one that fails on demand).
SpoolSide spool_side(std::unique_ptr<SpoolSink> sink);

// The level track of a side: one value per 10 ms (160 samples), max(-75, 10·log10(mean square + 1e-10)).
namespace level_meter {
void add(SpoolSide& side, float x);
// The same track as `n` zeros added one by one.
void add_silence(SpoolSide& side, uint64_t n);
}  // namespace level_meter

// Body of "notes-writer". Writes every chunk until all senders of `chunks` are gone, then pads
// both files to one length, flushes them, closes the live channels and sends the longer file's
// length on disk in samples on `done`.
void writer_thread(ChannelPtr<CaptureChunk> chunks, OneshotSender<uint64_t> done, SpoolSide mic, SpoolSide them,
                   Instant start, std::shared_ptr<CaptureStatus> status);

// A spool file's samples as floats (each 16-bit value × 2^-15, a trailing odd byte left out);
// nothing when the file can't be read.
std::vector<float> read_spool(const stdfs::path& path);

// ---------------------------------------------------------------------------------------------
// Capture

// A side's device: none, the system default, or a "pulse:" device id.
struct SourceChoice {
    enum class Kind { Off, Default, Device };
    Kind kind = Kind::Off;
    std::string id;  // Device only
    static SourceChoice off() { return {}; }
    static SourceChoice system_default() { return {Kind::Default, {}}; }
    static SourceChoice device(std::string id) { return {Kind::Device, std::move(id)}; }
    // "off", "default" or a device id.
    static SourceChoice parse(const std::string& text);
    bool operator==(const SourceChoice&) const = default;
};

struct StopCapture {};
struct SetSources {
    SourceChoice mic;
    SourceChoice them;
};
using CaptureCommand = std::variant<StopCapture, SetSources>;

// The capture's start report: nothing when it runs, else the text to show.
using StartReport = std::optional<std::string>;

// Counters a stream's error callback shares with the capture thread.
struct StreamFlags {
    std::shared_ptr<std::atomic<uint64_t>> glitches = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
};

// An open capture stream of one side.
struct OpenStream {
    std::unique_ptr<platform::AudioStream> stream;
    std::optional<std::string> chosen_id;           // opened for Device(id), even when it fell back
    std::optional<std::string> default_id_at_open;  // opened as default: the default then
    std::shared_ptr<std::atomic<bool>> failed;
};

// The outputs listened to while `Them` is `Default`: one stream per output, numbered by the
// output's place in the list of outputs seen during the recording.
struct OutputSet {
    struct Entry {
        OpenStream stream;
        std::string device_id;
        uint32_t number = 0;  // >= 1
    };
    std::vector<Entry> entries;
    std::vector<std::string> seen;
};

// What the capture thread needs besides its arguments.
struct CaptureOptions {
    std::shared_ptr<platform::AudioBackend> backend;  // the process-wide one when null
    Clock* clock = nullptr;                           // the real clock when null
    // The wait between ticks (a tick also runs after every command).
    std::chrono::milliseconds tick{1000};
    // The test feed's folder; by default MONDREL_FAKE_NOTES.
    std::optional<stdfs::path> fake_folder;
};

// Body of "notes-audio": opens the sources, sends the start report, then serves commands and
// ticks until StopCapture, a closed command channel or the owner's stop. Lets go of every chunk
// sender before it returns.
void audio_thread(ChannelPtr<CaptureCommand> commands, Sender<CaptureChunk> chunks, OneshotSender<StartReport> report,
                  SourceChoice mic, SourceChoice them, Instant start, std::shared_ptr<CaptureStatus> status,
                  CaptureOptions opts = {});

// Opens one capture stream for a side (choice Default or Device) sending chunks with `key`.
Result<OpenStream, std::string> open_devices(platform::AudioBackend& backend, CaptureSide side,
                                             const SourceChoice& choice, uint32_t key, const Sender<CaptureChunk>& chunks,
                                             const StreamFlags& flags, Clock& clock);
// Brings the set in line with the outputs the server offers; the number of entries.
size_t refresh_outputs(platform::AudioBackend& backend, OutputSet& set, const Sender<CaptureChunk>& chunks,
                       const std::shared_ptr<std::atomic<uint64_t>>& glitches, Clock& clock);
// The "pulse:" id of the current default output (true) or microphone (false).
std::optional<std::string> default_device_id(platform::AudioBackend& backend, bool output);

// What a stream callback needs to send its chunks.
struct StreamTarget {
    Sender<CaptureChunk> chunks;
    uint16_t channels = 1;
    uint32_t key = 0;
    uint32_t rate = 0;
    CaptureSide side = CaptureSide::Mic;
    Clock* clock = nullptr;
};
// The converters: `count` interleaved samples of the stream's format, mixed to mono (a short last
// frame is still divided by the channel count) and sent.
void on_input_f32(const StreamTarget& t, const float* data, size_t count);
void on_input_i32(const StreamTarget& t, const int32_t* data, size_t count);
void on_input_i16(const StreamTarget& t, const int16_t* data, size_t count);
void on_input_u16(const StreamTarget& t, const uint16_t* data, size_t count);

// The error callback of every capture stream.
void on_stream_error(const StreamFlags& flags, platform::StreamProblem problem, const std::string& text);

// ---------------------------------------------------------------------------------------------
// Starting the threads of a recording through the engine's spawner

struct WriterStart {
    ChannelPtr<CaptureChunk> chunks;
    OneshotSender<uint64_t> done;
    SpoolSide mic;
    SpoolSide them;
    Instant start{};
    std::shared_ptr<CaptureStatus> status;
};
void spawn_writer(const NotesEngine& engine, WriterStart w);

struct AudioStart {
    ChannelPtr<CaptureCommand> commands;
    Sender<CaptureChunk> chunks;
    OneshotSender<StartReport> report;
    SourceChoice mic;
    SourceChoice them;
    Instant start{};
    std::shared_ptr<CaptureStatus> status;
    CaptureOptions opts;
};
void spawn_audio(const NotesEngine& engine, AudioStart a);

}  // namespace mondrel::notes::capture
