// The capture thread, "notes-audio": opening the sources, following the hardware, the test feed.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stop_token>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "notes/capture/audio_loop.hpp"

namespace mondrel::notes::capture {

namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::StreamProblem;

constexpr uint64_t kSilentMicMs = 4000;
constexpr int kSilentReopens = 4;
constexpr auto kGlitchReport = 60s;
constexpr auto kRefreshEvery = 5s;
constexpr size_t kFeedBlock = 1600;  // samples per test-feed block (100 ms)

template <class T>
float convert(T x);
template <>
float convert<float>(float x) { return x; }
template <>
float convert<int32_t>(int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0)); }
template <>
float convert<int16_t>(int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
template <>
float convert<uint16_t>(uint16_t x) { return (static_cast<float>(x) - 32768.0f) * (1.0f / 32768.0f); }

template <class T>
void mix_and_send(const StreamTarget& t, const T* data, size_t count) {
    const size_t ch = t.channels == 0 ? 1 : t.channels;
    std::vector<float> mono((count + ch - 1) / ch);
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0f;
        const size_t end = std::min(count, (i + 1) * ch);
        for (size_t k = i * ch; k < end; ++k) sum += convert<T>(data[k]);
        mono[i] = sum / static_cast<float>(ch);  // a short last frame is divided by the full count too
    }
    Clock& clock = t.clock ? *t.clock : real_clock();
    t.chunks.send(CaptureChunk{std::move(mono), clock.now(), t.key, t.rate, t.side});  // a closed channel drops it
}

bool accepted(SampleFormat f) {
    return f == SampleFormat::F32 || f == SampleFormat::I32 || f == SampleFormat::I16 || f == SampleFormat::U16;
}

// The device with this server name, if the server lists it.
std::optional<platform::AudioDevice> find_device(platform::AudioBackend& backend, const std::string& name) {
    auto list = backend.devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
        if (d.id == name) return d;
    return std::nullopt;
}

// A sink's monitor: the source that records what the sink plays.
std::string monitor_of(const std::string& sink) { return sink + ".monitor"; }

}  // namespace

void on_input_f32(const StreamTarget& t, const float* data, size_t count) { mix_and_send(t, data, count); }
void on_input_i32(const StreamTarget& t, const int32_t* data, size_t count) { mix_and_send(t, data, count); }
void on_input_i16(const StreamTarget& t, const int16_t* data, size_t count) { mix_and_send(t, data, count); }
void on_input_u16(const StreamTarget& t, const uint16_t* data, size_t count) { mix_and_send(t, data, count); }

void on_stream_error(const StreamFlags& flags, StreamProblem problem, const std::string& text) {
    switch (problem) {
        case StreamProblem::Moved: log::info(kLogTarget, "notes audio stream followed a device change"); break;
        case StreamProblem::Glitch: flags.glitches->fetch_add(1); break;
        case StreamProblem::Failed:
            log::warn(kLogTarget, "notes audio stream error: " + text);
            flags.failed->store(true);
            break;
    }
}

std::optional<std::string> default_device_id(platform::AudioBackend& backend, bool output) {
    if (!output) return audio::capture::default_input_id(backend);
    auto def = backend.default_output();
    if (!def || def->empty()) return std::nullopt;
    return audio::capture::device_id_of(*def);
}

Result<OpenStream, std::string> open_devices(platform::AudioBackend& backend, CaptureSide side,
                                             const SourceChoice& choice, uint32_t key, const Sender<CaptureChunk>& chunks,
                                             const StreamFlags& flags, Clock& clock) {
    const bool them = side == CaptureSide::Them;
    std::optional<platform::AudioDevice> dev;
    // 1. A chosen device, looked up by its server name.
    if (choice.kind == SourceChoice::Kind::Device) {
        if (auto name = audio::capture::endpoint_of(choice.id)) dev = find_device(backend, *name);
        if (!dev) log::warn(kLogTarget, "chosen notes device not found; using the system default");
    }
    // 2. The default of the side's direction.
    if (!dev) {
        auto def = default_device_id(backend, them);
        std::optional<std::string> name = def ? audio::capture::endpoint_of(*def) : std::nullopt;
        if (name) dev = find_device(backend, *name);
        if (!dev) return std::string(them ? kNoSpeakers : kNoMicrophone);
    }
    // 3. The right direction: a sink for the computer's sound, a source for the microphone.
    if (them && dev->input) return std::string("Audio device unavailable: Device does not support output");
    if (!them && !dev->input) return std::string("Audio device unavailable: Device does not support input");
    // 4. What the device delivers.
    const std::string source = them ? monitor_of(dev->id) : dev->id;
    auto fmt = backend.stream_format(source);
    if (!fmt) return "Audio device unavailable: " + fmt.error().message;
    // 5.
    if (!accepted(fmt->format)) return std::string("Unsupported audio format ") + platform::sample_format_name(fmt->format);
    // 6. The stream, its converter and its error handler.
    StreamTarget target{chunks, fmt->channels, key, fmt->rate, side, &clock};
    platform::InputCallback on_data;
    switch (fmt->format) {
        case SampleFormat::F32:
            on_data = [target](const void* d, size_t n) { on_input_f32(target, static_cast<const float*>(d), n); };
            break;
        case SampleFormat::I32:
            on_data = [target](const void* d, size_t n) { on_input_i32(target, static_cast<const int32_t*>(d), n); };
            break;
        case SampleFormat::I16:
            on_data = [target](const void* d, size_t n) { on_input_i16(target, static_cast<const int16_t*>(d), n); };
            break;
        default:
            on_data = [target](const void* d, size_t n) { on_input_u16(target, static_cast<const uint16_t*>(d), n); };
            break;
    }
    auto stream = backend.open_capture(source, *fmt, std::move(on_data),
                                       [flags](StreamProblem p, const std::string& text) { on_stream_error(flags, p, text); });
    if (!stream) return "Couldn't open the audio device: " + stream.error().message;
    // 7.
    if (auto st = (*stream)->start(); !st) return "Couldn't start the audio device: " + st.error().message;
    // 8.
    flags.failed->store(false);
    OpenStream out;
    out.stream = std::move(*stream);
    out.failed = flags.failed;
    if (choice.kind == SourceChoice::Kind::Device)
        out.chosen_id = choice.id;
    else
        out.default_id_at_open = default_device_id(backend, them);
    return out;
}

size_t refresh_outputs(platform::AudioBackend& backend, OutputSet& set, const Sender<CaptureChunk>& chunks,
                       const std::shared_ptr<std::atomic<uint64_t>>& glitches, Clock& clock) {
    // 1. Failed streams go (and are opened again below while their device is listed).
    std::erase_if(set.entries, [](const OutputSet::Entry& e) { return e.stream.failed && e.stream.failed->load(); });
    const size_t before = set.entries.size();
    // 2. Outputs that went away.
    const auto outputs = audio::capture::list_outputs(backend);
    std::erase_if(set.entries, [&](const OutputSet::Entry& e) {
        return std::none_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.id == e.device_id; });
    });
    // 3. Outputs without a stream; an output keeps its number for the whole recording.
    for (const auto& o : outputs) {
        if (std::any_of(set.entries.begin(), set.entries.end(), [&](const auto& e) { return e.device_id == o.id; }))
            continue;
        auto seen = std::find(set.seen.begin(), set.seen.end(), o.id);
        if (seen == set.seen.end()) seen = set.seen.insert(set.seen.end(), o.id);
        const auto number = static_cast<uint32_t>(seen - set.seen.begin()) + 1;
        StreamFlags flags{glitches, std::make_shared<std::atomic<bool>>(false)};
        auto s = open_devices(backend, CaptureSide::Them, SourceChoice::device(o.id), number, chunks, flags, clock);
        if (!s) {
            log::debug(kLogTarget, "notes output not opened: " + s.error());
            continue;
        }
        set.entries.push_back(OutputSet::Entry{std::move(*s), o.id, number});
    }
    // 4.
    if (set.entries.size() != before)
        log::info(kLogTarget, fmt::format("notes Them: listening on {} outputs", set.entries.size()));
    return set.entries.size();
}

// ---------------------------------------------------------------------------------------------

AudioLoop::AudioLoop(Sender<CaptureChunk> chunks, SourceChoice mic, SourceChoice them, Instant start,
                     std::shared_ptr<CaptureStatus> status, CaptureOptions opts)
    : backend_(opts.backend ? opts.backend : platform::audio_backend()),
      clock_(opts.clock ? opts.clock : &real_clock()),
      chunks_(std::move(chunks)),
      mic_choice_(std::move(mic)),
      them_choice_(std::move(them)),
      start_(start),
      status_(std::move(status)) {
    mic_flags_.glitches = glitches_;
    them_flags_.glitches = glitches_;
}

AudioLoop::~AudioLoop() { stop(); }

uint64_t AudioLoop::now_ms() const {
    auto now = clock_->now();
    if (now <= start_) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
}

std::vector<uint32_t> AudioLoop::output_numbers() const {
    std::vector<uint32_t> out;
    for (auto& e : set_.entries) out.push_back(e.number);
    return out;
}

bool AudioLoop::single(CaptureSide s) {
    const SourceChoice& c = choice(s);
    if (c.kind == SourceChoice::Kind::Off) return false;
    return !(s == CaptureSide::Them && c.kind == SourceChoice::Kind::Default);
}

Result<OpenStream, std::string> AudioLoop::open(CaptureSide s) {
    return open_devices(*backend_, s, choice(s), 0, chunks_, flags(s), clock());
}

void AudioLoop::refresh() {
    last_refresh_ = clock_->now();
    refresh_outputs(*backend_, set_, chunks_, glitches_, clock());
}

StartReport AudioLoop::start() {
    last_glitch_report_ = last_refresh_ = clock_->now();
    if (them_choice_.kind == SourceChoice::Kind::Default) refresh();
    std::vector<std::string> errors;
    for (CaptureSide s : {CaptureSide::Mic, CaptureSide::Them}) {
        if (!single(s)) continue;
        auto o = open(s);
        if (!o) {
            log::warn(kLogTarget, fmt::format("notes {} not opened: {}", side_name(s), o.error()));
            errors.push_back(o.error());
            continue;
        }
        slot(s) = std::move(*o);
    }
    if (mic_ || them_ || !set_.entries.empty()) return std::nullopt;
    stop();
    return errors.empty() ? std::string(kNothingToRecord) : errors.front();
}

void AudioLoop::set_sources(const SetSources& next) {
    const bool was_default = them_choice_.kind == SourceChoice::Kind::Default;
    const bool now_default = next.them.kind == SourceChoice::Kind::Default;
    if (was_default != now_default) {
        set_.entries.clear();
        set_.seen.clear();
        if (now_default) refresh();
    }
    for (CaptureSide s : {CaptureSide::Mic, CaptureSide::Them}) {
        const SourceChoice& n = s == CaptureSide::Mic ? next.mic : next.them;
        if (n == choice(s)) continue;  // unchanged: the stream is left alone
        slot(s).reset();
        choice(s) = n;
        if (!single(s)) continue;
        auto o = open(s);
        if (!o) {
            log::warn(kLogTarget, fmt::format("notes {} switch failed: {}", side_name(s), o.error()));
            continue;
        }
        slot(s) = std::move(*o);
    }
}

void AudioLoop::tick() {
    const Instant now = clock_->now();
    // 1. Buffer glitches, once a minute.
    if (now - last_glitch_report_ >= kGlitchReport) {
        last_glitch_report_ = now;
        const uint64_t g = glitches_->load();
        if (g > glitches_reported_)
            log::info(kLogTarget, fmt::format("notes audio: {} buffer glitches in the last minute", g - glitches_reported_));
        glitches_reported_ = g;
    }
    // 2.
    const uint64_t ms = now_ms();
    // 3. Every output while `Them` is on Default.
    if (them_choice_.kind == SourceChoice::Kind::Default) {
        const bool failed = std::any_of(set_.entries.begin(), set_.entries.end(),
                                        [](const auto& e) { return e.stream.failed && e.stream.failed->load(); });
        if (failed || now - last_refresh_ >= kRefreshEvery) refresh();
    }
    // 4. Sources to open again.
    for (CaptureSide s : {CaptureSide::Mic, CaptureSide::Them}) {
        if (!single(s)) continue;
        auto& sl = slot(s);
        bool reopen = !sl.has_value();
        bool new_default = false, silent = false;
        if (sl && !sl->chosen_id) {
            const auto def = default_device_id(*backend_, s == CaptureSide::Them);
            new_default = def != sl->default_id_at_open;
        }
        if (sl && s == CaptureSide::Mic && silent_reopens_ < kSilentReopens) {
            const uint64_t last = status_->mic_last_ms.load();
            silent = (ms > last ? ms - last : 0) > kSilentMicMs;
        }
        const bool failed = sl && sl->failed && sl->failed->load();
        reopen = reopen || new_default || silent || failed;
        if (!reopen) continue;
        // 5.
        if (silent) {
            log::warn(kLogTarget, "notes mic delivered nothing for 4 s; reopening");
            ++silent_reopens_;
            status_->mic_last_ms.store(ms);
        }
        sl.reset();
        auto o = open(s);
        if (!o) {
            log::debug(kLogTarget, fmt::format("notes {} reopen: {}", side_name(s), o.error()));
            continue;
        }
        sl = std::move(*o);
        if (new_default) log::info(kLogTarget, fmt::format("notes {} followed the new default device", side_name(s)));
    }
}

void AudioLoop::stop() {
    mic_.reset();
    them_.reset();
    set_.entries.clear();
    chunks_.reset();
}

// ---------------------------------------------------------------------------------------------

namespace {

// The test feed: two spool files replayed on the recording's clock instead of any device.
void test_feed(Channel<CaptureCommand>& commands, Sender<CaptureChunk> chunks, OneshotSender<StartReport> report,
               const stdfs::path& folder, Clock& clock) {
    log::warn(kLogTarget, "test mode: MONDREL_FAKE_NOTES replaces the notes devices");
    const auto mic = read_spool(folder / "mic.pcm");
    const auto them = read_spool(folder / "them.pcm");
    report.send(std::nullopt);
    const Instant feed_start = clock.now();
    const std::stop_token stop = current_stop_token();
    auto block = [](const std::vector<float>& v, size_t p) {
        if (p >= v.size()) return std::vector<float>{};
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(p),
                                  v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), p + kFeedBlock)));
    };
    for (size_t p = 0;; p += kFeedBlock) {
        if (stop.stop_requested()) return;
        if (auto c = commands.try_recv(); c && std::holds_alternative<StopCapture>(*c)) return;
        if (commands.closed() && commands.size() == 0) return;
        const Instant due = feed_start + std::chrono::milliseconds(p / 16);
        if (auto now = clock.now(); due > now)
            clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        for (auto [samples, side] : {std::pair{&mic, CaptureSide::Mic}, std::pair{&them, CaptureSide::Them}}) {
            auto b = block(*samples, p);
            if (!b.empty()) chunks.send(CaptureChunk{std::move(b), clock.now(), 0, kSpoolRate, side});
        }
        if (p >= mic.size()) clock.sleep_for(200ms);
    }
}

}  // namespace

void audio_thread(ChannelPtr<CaptureCommand> commands, Sender<CaptureChunk> chunks, OneshotSender<StartReport> report,
                  SourceChoice mic, SourceChoice them, Instant start, std::shared_ptr<CaptureStatus> status,
                  CaptureOptions opts) {
    Clock& clock = opts.clock ? *opts.clock : real_clock();
    std::optional<stdfs::path> fake = opts.fake_folder;
    if (!fake)
        if (const char* v = std::getenv("MONDREL_FAKE_NOTES"); v && *v) fake = v;
    if (fake) return test_feed(*commands, std::move(chunks), std::move(report), *fake, clock);

    AudioLoop loop(std::move(chunks), std::move(mic), std::move(them), start, std::move(status), opts);
    if (auto err = loop.start()) {
        report.send(std::move(err));
        return;
    }
    report.send(std::nullopt);
    const std::stop_token stop = current_stop_token();
    for (;;) {
        CaptureCommand cmd;
        const auto st = commands->recv_for(opts.tick, cmd);
        if (st == RecvStatus::Closed || stop.stop_requested()) break;
        if (st == RecvStatus::Timeout) {
            loop.tick();
            continue;
        }
        if (std::holds_alternative<StopCapture>(cmd)) break;
        loop.set_sources(std::get<SetSources>(cmd));
    }
    loop.stop();
}

}  // namespace mondrel::notes::capture
