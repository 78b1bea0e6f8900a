// The dictation microphone's thread, its opening rules and its data path.
#include "audio/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"

namespace mondrel::audio::capture {

namespace {

using platform::AudioBackend;
using platform::SampleFormat;

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::shared_ptr<AudioBackend> backend_or_default(const std::shared_ptr<AudioBackend>& b) {
    return b ? b : platform::audio_backend();
}

template <class T>
float convert(T x);
template <>
float convert<int16_t>(int16_t x) { return static_cast<float>(x) / 32768.0f; }
template <>
float convert<int32_t>(int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
template <>
float convert<uint16_t>(uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
template <>
float convert<float>(float x) { return x; }

template <class T>
void mix(Shared& shared, uint16_t channels, const void* data, size_t count) {
    thread_local std::vector<float> mono;
    size_t ch = channels == 0 ? 1 : channels;
    mono.assign((count + ch - 1) / ch, 0.0f);
    const T* in = static_cast<const T*>(data);
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0f;
        size_t end = std::min(count, (i + 1) * ch);
        for (size_t k = i * ch; k < end; ++k) sum += convert<T>(in[k]);
        mono[i] = sum / static_cast<float>(ch);  // a short last frame is divided by the full count too
    }
    push_samples(shared, mono.data(), mono.size());
}

bool accepted(SampleFormat f) {
    return f == SampleFormat::I16 || f == SampleFormat::I32 || f == SampleFormat::U16 || f == SampleFormat::F32;
}

}  // namespace

std::optional<std::string> endpoint_of(const std::string& id) {
    auto colon = id.find(':');
    if (colon == std::string::npos) return std::nullopt;
    if (lower_ascii(id.substr(0, colon)) != kIdPrefix) return std::nullopt;
    return id.substr(colon + 1);
}

std::string device_id_of(const std::string& endpoint) { return std::string(kIdPrefix) + ":" + endpoint; }

DeviceId default_input_id(AudioBackend& backend) {
    auto def = backend.default_input();
    if (!def) return std::nullopt;
    auto list = backend.devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
        if (d.id == *def) {
            if (!d.input || d.monitor) return std::nullopt;  // a sink's monitor is no microphone
            return device_id_of(d.id);
        }
    return std::nullopt;
}

DeviceId default_input_id() { return default_input_id(*platform::audio_backend()); }

float level_of(const float* samples, size_t n) {
    if (n == 0) return 0.0f;
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(samples[i]) * samples[i];
    double v = std::sqrt(6.0 * std::sqrt(s / static_cast<double>(n)));
    return static_cast<float>(std::min(1.0, v));
}

void push_samples(Shared& shared, const float* samples, size_t n) {
    float level = level_of(samples, n);
    bool warn = false;
    {
        CaptureState& st = shared.state;
        std::lock_guard lk(st.lock);
        if (st.recording) {
            if (!st.first_sample) st.first_sample = std::chrono::steady_clock::now();
            size_t room = n;
            if (st.take_cap > 0) {
                uint64_t left = st.take.size() >= st.take_cap ? 0 : st.take_cap - st.take.size();
                if (left < n) {
                    room = static_cast<size_t>(left);
                    if (!st.cap_warned) st.cap_warned = warn = true;
                }
            }
            st.take.insert(st.take.end(), samples, samples + room);
        } else if (st.preroll_cap > 0) {
            st.preroll.insert(st.preroll.end(), samples, samples + n);
            while (st.preroll.size() > st.preroll_cap) st.preroll.pop_front();
        }
        shared.level->store(level);
    }
    if (warn)
        log::warn(kLogTarget, fmt::format("take reached its limit of {} s of audio; the rest is not recorded",
                                          shared.max_take_seconds));
}

void on_data(Shared& shared, SampleFormat format, uint16_t channels, const void* data, size_t count) {
    switch (format) {
        case SampleFormat::I16: mix<int16_t>(shared, channels, data, count); break;
        case SampleFormat::I32: mix<int32_t>(shared, channels, data, count); break;
        case SampleFormat::U16: mix<uint16_t>(shared, channels, data, count); break;
        case SampleFormat::F32: mix<float>(shared, channels, data, count); break;
        default: break;  // never opened in another format
    }
}

void on_error(Shared& shared, const std::string& text) {
    log::warn(kLogTarget, "audio stream error: " + text);
    shared.stream_failed.store(true);
}

Result<OpenInput, std::string> open_input(AudioBackend& backend, const DeviceId& device,
                                          const std::shared_ptr<Shared>& shared) {
    std::optional<platform::AudioDevice> endpoint;
    bool fell_back = false;
    if (device) {
        auto name = endpoint_of(*device);
        auto list = backend.devices();
        if (name && list)
            for (auto& d : *list)
                if (d.id == *name) {
                    endpoint = d;
                    break;
                }
        if (!endpoint) {
            log::warn(kLogTarget, "chosen microphone not found; using the system default");
            fell_back = true;
        }
    }
    if (!endpoint) {
        auto def = default_input_id(backend);
        if (!def) return std::string("No microphone found");
        auto list = backend.devices();
        if (list)
            for (auto& d : *list)
                if (device_id_of(d.id) == *def) endpoint = d;
        if (!endpoint) return std::string("No microphone found");
    }
    if (!endpoint->input) return std::string("Microphone unavailable: Device does not support input");
    auto fmt_r = backend.stream_format(endpoint->id);
    if (!fmt_r) return "Microphone unavailable: " + fmt_r.error().message;
    platform::StreamFormat fmt = *fmt_r;
    {
        std::lock_guard lk(shared->state.lock);
        shared->state.preroll_cap = fmt.rate / 5;
        shared->state.preroll.clear();
        shared->state.take_cap = static_cast<uint64_t>(fmt.rate) * shared->max_take_seconds;
    }
    if (!accepted(fmt.format)) return std::string("Unsupported microphone format ") + platform::sample_format_name(fmt.format);
    std::weak_ptr<Shared> weak = shared;
    auto stream = backend.open_input(
        endpoint->id, fmt,
        [weak, f = fmt.format, ch = fmt.channels](const void* data, size_t count) {
            if (auto s = weak.lock()) on_data(*s, f, ch, data, count);
        },
        [weak](const std::string& text) {
            if (auto s = weak.lock()) on_error(*s, text);
        });
    if (!stream) return "Couldn't open the microphone: " + stream.error().message;
    if (auto st = (*stream)->start(); !st) return "Couldn't start the microphone: " + st.error().message;
    shared->stream_failed.store(false);
    OpenInput out;
    out.stream = std::move(*stream);
    out.chosen = device;
    if (!device) out.default_id = default_input_id(backend);
    out.rate = fmt.rate;
    out.fell_back = fell_back;
    return out;
}

namespace {

class Thread {
public:
    Thread(std::shared_ptr<InputLevel> level, Options opts)
        : backend_(backend_or_default(opts.backend)), opts_(opts), shared_(std::make_shared<Shared>()) {
        shared_->level = std::move(level);
        shared_->max_take_seconds = opts.max_take_seconds;
    }

    void run(Channel<CaptureCmd>& ch) {
        for (;;) {
            CaptureCmd cmd;
            auto st = ch.recv_for(opts_.idle_wait, cmd);
            if (st == RecvStatus::Closed) {
                close();
                return;
            }
            if (st == RecvStatus::Timeout) {
                if (keep_ready_ && !recording_) idle_check();
                continue;
            }
            if (!std::visit([&](auto& c) { return handle(c); }, cmd)) return;
        }
    }

private:
    void close() { open_.reset(); }  // stops and releases the stream; never under the audio lock
    void zero_level() { shared_->level->store(0.0f); }

    Result<OpenInput, std::string> open(const DeviceId& device) { return open_input(*backend_, device, shared_); }

    bool handle(StartTake& c) {
        if (open_) {
            bool serves = false;
            if (!shared_->stream_failed.load()) {
                if (open_->chosen)
                    serves = c.device && *c.device == *open_->chosen && !open_->fell_back;
                else
                    serves = !c.device && default_input_id(*backend_) == open_->default_id;
            }
            if (!serves) close();
        }
        {
            CaptureState& st = shared_->state;
            std::lock_guard lk(st.lock);
            st.take.clear();
            bool moved = !st.preroll.empty();
            st.take.assign(st.preroll.begin(), st.preroll.end());
            st.preroll.clear();
            st.key_down = c.key_down;
            st.first_sample = moved ? std::optional<Instant>(std::chrono::steady_clock::now()) : std::nullopt;
            st.recording = true;
            st.cap_warned = false;
        }
        if (!open_) {
            auto r = open(c.device);
            if (!r) {
                {
                    std::lock_guard lk(shared_->state.lock);
                    shared_->state.recording = false;
                }
                c.reply.send(StartAnswer{r.error()});
                keep_ready_ = c.keep;
                return true;
            }
            open_ = std::move(*r);
        }
        recording_ = true;
        keep_ready_ = c.keep;
        if (!c.reply.send(StartAnswer{})) {
            // Nobody waits for this take any more and nobody will stop it: end it now.
            log::warn(kLogTarget, "the take's starter stopped waiting; take dropped");
            stop_take();
        }
        return true;
    }

    std::unique_ptr<RawTake> stop_take() {
        std::optional<uint64_t> lag;
        std::vector<float> samples;
        {
            CaptureState& st = shared_->state;
            std::lock_guard lk(st.lock);
            st.recording = false;
            if (st.key_down && st.first_sample) {
                auto d = *st.first_sample - *st.key_down;
                lag = d.count() <= 0 ? 0
                                     : static_cast<uint64_t>(
                                           std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            }
            samples.swap(st.take);
        }
        std::unique_ptr<RawTake> out;
        if (open_) out = std::make_unique<RawTake>(RawTake{lag, std::move(samples), open_->rate, open_->fell_back});
        zero_level();
        if (!keep_ready_ && !monitor_) close();
        recording_ = false;
        return out;
    }

    bool handle(StopTake& c) {
        auto take = stop_take();
        c.reply.send(StopAnswer{std::move(take)});
        return true;
    }

    // Opens anew for `device`, closing what was open; a failure leaves nothing open.
    void replace(const DeviceId& device) {
        auto r = open(device);
        close();
        if (r)
            open_ = std::move(*r);
        else
            log::warn(kLogTarget, r.error());
    }

    bool handle(Configure& c) {
        keep_ready_ = c.keep;
        if (c.keep && !recording_) {
            if (!open_) {
                auto r = open(c.device);
                if (r)
                    open_ = std::move(*r);
                else
                    log::warn(kLogTarget, r.error());
            } else if (open_->chosen != c.device) {
                replace(c.device);
            }
        } else if (!c.keep && !recording_ && !monitor_) {
            close();
        }
        return true;
    }

    bool handle(Monitor& c) {
        monitor_ = c.on;
        if (c.on && !recording_) {
            replace(c.device);
        } else if (!c.on && !recording_ && !keep_ready_) {
            close();
            zero_level();
        }
        return true;
    }

    bool handle(Release& c) {
        close();
        zero_level();
        c.reply.send(Done{});
        return false;
    }

    void idle_check() {
        if (!open_) return;
        bool reopen = false;
        if (!open_->chosen && default_input_id(*backend_) != open_->default_id)
            reopen = true;
        else if (shared_->stream_failed.load())
            reopen = true;
        if (!reopen) return;
        DeviceId chosen = open_->chosen;
        close();
        auto r = open(chosen);
        if (r)
            open_ = std::move(*r);
        else
            log::warn(kLogTarget, r.error());
    }

    std::shared_ptr<AudioBackend> backend_;
    Options opts_;
    std::shared_ptr<Shared> shared_;
    std::optional<OpenInput> open_;
    bool keep_ready_ = false;
    bool monitor_ = false;
    bool recording_ = false;
};

}  // namespace

void run(ChannelPtr<CaptureCmd> commands, std::shared_ptr<InputLevel> level, Options opts) {
    Thread t(std::move(level), std::move(opts));
    t.run(*commands);
    commands->close();  // later commands are refused, not left waiting
}

Result<RawTake> wav_file_take(const std::string& wav_path, const WavReader& read_wav) {
    auto bytes = fs::read_file(wav_path);
    if (!bytes) return err(bytes.error().message);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
    auto wav = read_wav(std::span<const uint8_t>(p, bytes->size()));
    if (!wav) return err("not a 16-bit PCM WAV file: " + wav_path);
    RawTake t;
    t.samples = std::move(wav->first);
    t.rate = wav->second;
    return t;
}

void start_thread(OwnedThreads& owner, ChannelPtr<CaptureCmd> commands, std::shared_ptr<InputLevel> level,
                  Options opts) {
    owner.start("mondrel-audio", [commands, level, opts] { run(commands, level, opts); });
}

}  // namespace mondrel::audio::capture
