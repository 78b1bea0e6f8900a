// Feedback tones: synthesis, the tone thread with its output, and the fallback player.
#include "sounds/sounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"
#include "platform/meeting_apps.hpp"

namespace mondrel::sounds {

namespace {

struct Note {
    double freq;  // 0: a rest
    double ms;
};

std::vector<Note> notes_of(Tone t) {
    switch (t) {
        case Tone::Start: return {{660, 45}, {990, 60}};
        case Tone::Stop: return {{990, 45}, {660, 60}};
        case Tone::Cancel: return {{440, 40}, {0, 30}, {440, 40}};
        case Tone::Error: return {{330, 90}, {262, 120}};
    }
    return {};
}

float clamp_volume(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    return std::min(v, 1.0f);
}

Deps resolve(Deps d) {
    if (!d.backend) d.backend = platform::audio_backend();
    if (!d.clock) d.clock = &real_clock();
    if (!d.mic_users) {
        std::weak_ptr<platform::AudioBackend> weak = d.backend;
        d.mic_users = [weak] {
            std::vector<std::string> names;
            if (auto b = weak.lock())
                for (const auto& use : platform::mic_users({}, *b)) names.emplace_back(platform::app_kind_name(use.kind));
            return names;
        };
    }
    if (!d.fallback_player) {
        std::weak_ptr<platform::AudioBackend> weak = d.backend;
        d.fallback_player = [weak](const std::string& wav) {
            // The bytes live in the cache for the life of the process.
            const std::string* bytes = &wav;
            (void)start_background("qvr-tone-once", [weak, bytes] {
                auto b = weak.lock();
                if (!b || bytes->size() < 44) return;
                const auto* pcm = reinterpret_cast<const int16_t*>(bytes->data() + 44);
                (void)b->play_once(pcm, (bytes->size() - 44) / 2, kSynthRate);
            });
        };
    }
    return d;
}

Player& global() { return Installed<Player>::get(); }

Deps current_deps() {
    auto& g = global();
    std::lock_guard lk(g.m);
    return resolve(g.deps);
}

// The channel of the tone thread, started on first use. Called with the global lock held.
ChannelPtr<ToneMsg> sender_locked(Player& g) {
    if (!g.tx) {
        g.tx = make_channel<ToneMsg>();
        auto tx = g.tx;
        Deps d = resolve(g.deps);
        try {
            g.threads.start("qvr-tones", [tx, d] { run_tones(tx, d); });
        } catch (const std::exception&) {
            tx->close();  // no thread: every request takes the fallback
        }
    }
    return g.tx;
}

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

std::optional<platform::AudioDevice> find_device(platform::AudioBackend& b, const std::string& name) {
    auto list = b.devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
        if (d.id == name) return d;
    return std::nullopt;
}

}  // namespace

const char* tone_name(Tone t) {
    switch (t) {
        case Tone::Start: return "Start";
        case Tone::Stop: return "Stop";
        case Tone::Cancel: return "Cancel";
        case Tone::Error: return "Error";
    }
    return "?";
}

std::vector<float> synth(Tone tone, float volume) {
    const double g = 0.22 * clamp_volume(volume);
    std::vector<float> out;
    for (const Note& note : notes_of(tone)) {
        double d = note.ms;
        if (d * kSynthRate < 1000) continue;
        auto n = std::max<size_t>(1, static_cast<size_t>(std::floor(d * kSynthRate / 1000)));
        for (size_t k = 0; k < n; ++k) {
            if (note.freq == 0) {
                out.push_back(0.0f);
                continue;
            }
            double t = static_cast<double>(k) / kSynthRate;
            double attack = std::min(t / 0.004, 1.0);
            double env = std::exp(-1000.0 * t / (0.45 * d));
            out.push_back(static_cast<float>(env * attack * std::sin(2 * std::numbers::pi * note.freq * t) * g));
        }
    }
    return out;
}

std::vector<float> to_rate(const std::vector<float>& s, uint32_t rate) {
    std::vector<float> out;
    if (rate == 0) return out;
    uint64_t n = s.size();
    if (n * rate < kSynthRate) return out;
    uint64_t len = n * rate / kSynthRate;
    out.reserve(len);
    auto at = [&](uint64_t k) -> double { return k < n ? s[k] : 0.0; };
    for (uint64_t i = 0; i < len; ++i) {
        double p = static_cast<double>(i) * kSynthRate / rate;
        auto k = static_cast<uint64_t>(std::floor(p));
        out.push_back(static_cast<float>(at(k) + (at(k + 1) - at(k)) * (p - static_cast<double>(k))));
    }
    return out;
}

int volume_step(float volume) { return static_cast<int>(std::lround(clamp_volume(volume) * 20.0f)); }

const std::string& fallback_wav(Tone tone, int step) {
    static std::mutex* m = new std::mutex();  // the "sound cache" lock
    static auto* cache = new std::map<std::pair<int, int>, std::string>();
    std::lock_guard lk(*m);
    auto key = std::make_pair(static_cast<int>(tone), step);
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
    auto samples = synth(tone, static_cast<float>(step) / 20.0f);
    std::string data;
    data.reserve(samples.size() * 2);
    for (float x : samples) {
        double v = std::clamp(static_cast<double>(x) * 32767.0, -32768.0, 32767.0);
        put_u16(data, static_cast<uint16_t>(static_cast<int16_t>(std::trunc(v))));
    }
    std::string wav;
    wav += "RIFF";
    put_u32(wav, static_cast<uint32_t>(data.size() + 36));
    wav += "WAVE";
    wav += "fmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, 1);  // mono
    put_u32(wav, kSynthRate);
    put_u32(wav, kSynthRate * 2);
    put_u16(wav, 2);
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, static_cast<uint32_t>(data.size()));
    wav += data;
    return cache->emplace(key, std::move(wav)).first->second;
}

void play_fallback(Tone tone, float volume) {
    const std::string& wav = fallback_wav(tone, volume_step(volume));
    current_deps().fallback_player(wav);
}

void play(Tone tone, float volume, const std::optional<std::string>& mic) {
    if (!(volume > 0.0f)) return;
    bool sent;
    {
        auto& g = global();
        std::lock_guard lk(g.m);
        Clock* clock = g.deps.clock ? g.deps.clock : &real_clock();
        sent = sender_locked(g)->send(Play{tone, volume, mic, clock->now()});
    }
    if (!sent) {
        log::warn(kLogTarget, fmt::format("tone {}: the tone thread is gone; playing it the old way", tone_name(tone)));
        play_fallback(tone, volume);
    }
}

void warm(const std::optional<std::string>& mic) {
    auto& g = global();
    std::lock_guard lk(g.m);
    (void)sender_locked(g)->send(Warm{mic});
}

bool shutdown(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto [reply, waiter] = audio::capture::oneshot<bool>();
    auto& g = global();
    bool sent = false;
    {
        std::lock_guard lk(g.m);
        sent = g.tx && g.tx->send(Shutdown{reply});
    }
    const bool answered = sent && waiter.wait_for(limit).has_value();
    // The thread answers just before it ends: join it within what is left of the limit.
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    for (const auto& name : g.threads.join_for(std::max(rest, std::chrono::milliseconds(0))))
        log::warn(kLogTarget, "thread " + name + " still running after the tones' shutdown");
    return answered;
}

Player::Player(Deps d) : deps(std::move(d)) {}

Player::~Player() {
    {
        std::lock_guard lk(m);
        if (tx) tx->close();
        tx.reset();
    }
    // The tone thread ends once its channel has closed (outside the lock: it may take it).
    for (const auto& name : threads.join_for(OwnedThreads::kDefaultLimit))
        log::warn(kLogTarget, "thread " + name + " still running at the tone player's end");
}

std::optional<std::string> default_render_id(Role role) {
    auto d = current_deps();
    auto name = role == Role::Console ? d.backend->default_output() : d.backend->default_call_output();
    if (!name) return std::nullopt;
    return audio::capture::device_id_of(*name);
}

Status open_output(OutputState& state, const std::optional<std::string>& mic) {
    platform::AudioBackend& b = *state.deps.backend;
    auto console_name = b.default_output();
    std::optional<std::string> console;
    if (console_name) console = audio::capture::device_id_of(*console_name);
    bool users = !state.deps.mic_users().empty();

    std::optional<platform::AudioDevice> microphone;
    std::optional<std::string> mic_name = mic ? audio::capture::endpoint_of(*mic) : std::nullopt;
    if (mic_name)
        microphone = find_device(b, *mic_name);
    else if (auto def = b.default_input())
        microphone = find_device(b, *def);
    bool hands_free = false;
    if (microphone) {
        std::string lower = text::to_lower(microphone->name.value_or(microphone->id));
        hands_free = lower.find("hands-free") != std::string::npos || lower.find("handsfree") != std::string::npos;
    }
    std::optional<std::string> call;
    if (auto c = b.default_call_output()) call = audio::capture::device_id_of(*c);

    std::string target, label;
    if ((users || hands_free) && call && call != console) {
        target = *call;
        label = "call";
    } else {
        if (!console) {
            state.out.reset();
            return err("no output device");
        }
        target = *console;
        label = "default";
    }
    if (state.out && state.out->id == target) return {};
    state.out.reset();

    auto name = audio::capture::endpoint_of(target);
    if (!name) return err("bad device id");
    if (!find_device(b, *name)) return err("the output is gone");
    TRY(auto fmt_r, b.stream_format(*name));
    platform::StreamFormat fmt = fmt_r;
    if (fmt.format != platform::SampleFormat::F32)
        return err(std::string("the output takes ") + platform::sample_format_name(fmt.format));
    auto queue = std::make_shared<ToneQueue>();
    auto stream = b.open_output(
        *name, fmt,
        [queue](float* out, size_t frames, uint16_t channels) {
            std::lock_guard lk(queue->lock);
            for (size_t f = 0; f < frames; ++f) {
                float v = 0.0f;
                if (!queue->samples.empty()) {
                    v = queue->samples.front();
                    queue->samples.pop_front();
                }
                for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = v;
            }
        },
        [](const std::string& text) { log::warn(kLogTarget, "tone output: " + text); });
    if (!stream) return stream.error();
    if (auto st = (*stream)->start(); !st) return st;
    ToneOutput o;
    o.id = target;
    o.label = label;
    o.stream = std::move(*stream);
    o.queue = std::move(queue);
    o.rate = fmt.rate;
    o.channels = fmt.channels;
    o.opened = state.deps.clock->now();
    state.out = std::move(o);
    return {};
}

ToneThread::ToneThread(Deps deps) { state_.deps = resolve(std::move(deps)); }

void ToneThread::close() { state_.out.reset(); }

void ToneThread::on_timeout() {
    if (!state_.out) return;
    bool empty;
    {
        std::lock_guard lk(state_.out->queue->lock);
        empty = state_.out->queue->samples.empty();
    }
    auto now = state_.deps.clock->now();
    if (empty && (!last_activity_ || now - *last_activity_ >= std::chrono::seconds(5))) close();
}

bool ToneThread::handle(ToneMsg& msg) {
    Clock& clock = *state_.deps.clock;
    if (auto* w = std::get_if<Warm>(&msg)) {
        last_activity_ = clock.now();
        if (auto st = open_output(state_, w->mic); !st) log::info(kLogTarget, "tone output not warmed: " + st.error().message);
        return true;
    }
    if (auto* p = std::get_if<Play>(&msg)) {
        last_activity_ = clock.now();
        if (auto st = open_output(state_, p->mic); !st) {
            log::info(kLogTarget,
                      fmt::format("tone {}: {}; playing it the old way", tone_name(p->tone), st.error().message));
            state_.deps.fallback_player(fallback_wav(p->tone, volume_step(p->volume)));
            return true;
        }
        ToneOutput& out = *state_.out;
        auto samples = to_rate(synth(p->tone, p->volume), out.rate);
        if (std::getenv("MONDREL_TONES_SILENT")) std::fill(samples.begin(), samples.end(), 0.0f);
        {
            std::lock_guard lk(out.queue->lock);
            out.queue->samples.insert(out.queue->samples.end(), samples.begin(), samples.end());
        }
        auto now = clock.now();
        auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        log::info(kLogTarget, fmt::format("tone {}: queued on the {} output {} ms after the request; output awake {} ms",
                                          tone_name(p->tone), out.label, std::max<int64_t>(0, ms(now - p->requested)),
                                          ms(now - out.opened)));
        return true;
    }
    auto& s = std::get<Shutdown>(msg);
    close();
    s.reply.send(true);
    return false;
}

void run_tones(ChannelPtr<ToneMsg> channel, Deps deps) {
    ToneThread t(std::move(deps));
    for (;;) {
        ToneMsg msg;
        auto st = channel->recv_for(std::chrono::seconds(1), msg);
        if (st == RecvStatus::Closed) break;
        if (st == RecvStatus::Timeout) {
            t.on_timeout();
            continue;
        }
        // Close the channel before answering a shutdown, so that whoever hears the answer
        // finds the thread gone.
        if (std::holds_alternative<Shutdown>(msg)) channel->close();
        if (!t.handle(msg)) break;
    }
    t.close();
    channel->close();  // later requests find the thread gone
    // Requests that arrived after the shutdown still sound, the old way.
    while (auto left = channel->try_recv()) {
        if (auto* p = std::get_if<Play>(&*left)) {
            log::warn(kLogTarget,
                      fmt::format("tone {}: the tone thread is gone; playing it the old way", tone_name(p->tone)));
            t.state().deps.fallback_player(fallback_wav(p->tone, volume_step(p->volume)));
        } else if (auto* s = std::get_if<Shutdown>(&*left)) {
            s->reply.send(true);
        }
    }
}

}  // namespace mondrel::sounds
