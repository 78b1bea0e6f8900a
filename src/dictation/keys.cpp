#include "dictation/keys.hpp"

#include <cmath>
#include <mutex>

#include "audio/dsp.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "dictation/process.hpp"
#include "history/rows.hpp"
#include "hotkey/parse.hpp"
#include "insert/target.hpp"
#include "local/models.hpp"
#include "local_provider/provider.hpp"
#include "stt/provider.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";

std::atomic<bool> g_dictating{false};
std::mutex g_end_lock;
std::optional<Clock::SteadyPoint> g_end;

uint64_t ms_of(std::chrono::steady_clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

bool dictating() { return g_dictating.load(); }

std::optional<Clock::SteadyPoint> last_dictation_end() {
    std::lock_guard g(g_end_lock);
    return g_end;
}

void mark_dictation_end(Clock& clock) {
    g_dictating = false;
    std::lock_guard g(g_end_lock);
    g_end = clock.now();
}

std::optional<std::string> finish_key_label(const settings::Settings& s) {
    std::optional<std::string> raw = s.dictation.hands_free == settings::HandsFreeMode::Key
                                         ? s.dictation.hands_free_hotkey
                                         : std::optional<std::string>(s.dictation.hotkey);
    if (!raw) return std::nullopt;
    auto parsed = hotkey::parse(*raw);
    if (!parsed) return raw;
    return parsed->label;
}

void warm_up(DictationEngine& engine, uint64_t window_secs) {
    const settings::Settings s = engine.settings->snapshot();
    const std::string& id = s.speech.primary;
    if (id.rfind("local:", 0) == 0) {
        // A local model is loaded into the local engine's cache on a thread of its own, in the
        // language the take will ask for, so the take finds it loaded.
        if (!engine.warmth.is_cold(id, window_secs)) return;
        engine.warmth.touch(id);
        stt::local::warm_up(id.substr(6), stt::request_options(s, {}, id).language);
        return;
    }
    auto provider = stt::provider_for(id, s.speech.custom);
    if (!provider) return;
    const std::string name = provider->name();
    if (!engine.warmth.is_cold(name, window_secs)) return;
    auto key = stt::key_for(name);
    if (!key) return;
    engine.warmth.touch(name);
    engine.net.spawn(provider->warm(engine.http, std::move(*key)));
}

void keep_warm(DictationEngine& engine, std::stop_token stop) {
    do {
        warm_up(engine, 240);
    } while (!wait_unless_stopped(engine.clock(), std::chrono::seconds(60), stop));
}

namespace {

class SystemKeyDeps final : public KeyDeps {
public:
    explicit SystemKeyDeps(std::shared_ptr<DictationEngine> engine)
        : engine_(std::move(engine)), test_mode_(engine_->fake_mic.has_value()) {}
    bool provider_ready(const settings::Settings& s) override {
        if (stt::is_ready(s.speech.primary, s.speech.custom)) return true;
        if (s.speech.fallback && stt::is_ready(*s.speech.fallback, s.speech.custom)) return true;
        if (local::pick_for_language(s.dictation.language)) return true;
        return test_mode_;
    }
    void escape_key(bool on) override { hotkey::send_control(hotkey::SetEscape{on}); }
    uint64_t foreground_window() override { return insert::foreground_target().window_id; }
    void warm_up(uint64_t secs) override { dictation::warm_up(*engine_, secs); }
    std::optional<std::string> last_ok_text() override {
        auto g = engine_->history->lock();
        if (!g || !**g) return std::nullopt;
        auto row = history::last_ok(***g);
        if (!row || !*row) return std::nullopt;
        return (*row)->text;
    }
    void paste_last(const std::string& text, const settings::Settings& s) override {
        dictation::paste_last(*engine_, text, s, insert::system_probe(), insert::system_keys());
    }
    std::shared_ptr<SnapshotTask> start_snapshot() override {
        std::shared_ptr<insert::clipboard::ClipboardWorker> worker;
        if (auto g = engine_->clipboard.lock()) worker = **g;
        return SnapshotTask::start(std::move(worker));
    }

private:
    std::shared_ptr<DictationEngine> engine_;
    bool test_mode_;
};

}  // namespace

std::unique_ptr<KeyDeps> default_key_deps(std::shared_ptr<DictationEngine> engine) {
    return std::make_unique<SystemKeyDeps>(std::move(engine));
}

KeyMachine::KeyMachine(DictationEngine& engine, ChannelPtr<Take> takes, std::unique_ptr<KeyDeps> deps)
    : engine_(engine), takes_(std::move(takes)), deps_(std::move(deps)) {}

KeyMachine::~KeyMachine() = default;

pill::Recording KeyMachine::recording_state(const settings::Settings& s, uint64_t elapsed_ms, float level,
                                            std::optional<uint64_t> cap_warning) const {
    pill::Recording r;
    r.hands_free = rec_ && rec_->hands_free;
    r.elapsed_ms = elapsed_ms;
    r.level = level;
    r.cap_warning = cap_warning;
    if (r.hands_free) r.finish_key = finish_key_label(s);
    return r;
}

void KeyMachine::handle(const hotkey::KeyEvent& ev) {
    Clock& clock = engine_.clock();
    const settings::Settings s = engine_.settings->snapshot();
    if (!rec_) {
        if (ev.kind == hotkey::DictationDown) {
            start(ev.time, false);
        } else if (ev.kind == hotkey::HandsFreeDown && s.dictation.hands_free == settings::HandsFreeMode::Key) {
            start(ev.time, true);
        } else if (ev.kind == hotkey::PasteLast) {
            paste_last();
        }
        return;
    }
    const auto held = ev.time - rec_->key_down;
    if (ev.kind == hotkey::Escape || ev.kind == kKindCancel) {
        cancel();
    } else if (ev.kind == kKindStop) {
        stop(clock.now());
    } else if (!rec_->hands_free) {
        if (ev.kind != hotkey::DictationUp) return;
        if (held >= kTapLimit) {
            stop(ev.time);
        } else if (s.dictation.hands_free == settings::HandsFreeMode::Tap) {
            rec_->hands_free = true;
            log::info(kTarget, "tap: hands-free");
        } else {
            dropped_tap(ev.time);
        }
    } else {
        if (ev.kind == hotkey::DictationDown || ev.kind == hotkey::HandsFreeDown) {
            stop(ev.time);
        } else if (ev.kind == hotkey::HandsFreeUp && held >= kHandsFreeHold) {
            stop(ev.time);
        }
    }
}

void KeyMachine::tick() {
    if (!rec_) return;
    Clock& clock = engine_.clock();
    const auto now = clock.now();
    const uint64_t elapsed = ms_of(now - rec_->key_down);
    const settings::Settings s = engine_.settings->snapshot();
    if (!rec_->start_tone_played && elapsed >= static_cast<uint64_t>(kTapLimit.count())) {
        engine_.play_tone(kToneStart);
        deps_->warm_up(30);
        rec_->start_tone_played = true;
    }
    const uint64_t cap = s.dictation.hands_free_cap_secs <= 10 ? 10 : s.dictation.hands_free_cap_secs;
    const uint64_t secs = elapsed / 1000;
    const uint64_t left = secs >= cap ? 0 : cap - secs;
    std::optional<uint64_t> warning;
    if (rec_->hands_free) {
        if (secs >= cap) {
            log::info(kTarget, "hands-free cap reached");
            stop(now);
            return;
        }
        if (left < 60) {
            warning = left;
            if (!rec_->cap_warned) {
                rec_->cap_warned = true;
                log::info(kTarget, "hands-free cap in under a minute");
            }
        }
    }
    float level = 0;
    if (rec_->fake_samples) {
        const auto& [samples, rate] = *rec_->fake_samples;
        const double since = std::chrono::duration<double>(now - rec_->capture_started).count();
        size_t start = std::min(samples.size(), static_cast<size_t>(std::max(0.0, since * rate)));
        size_t len = std::max<size_t>(1, rate / 30);
        size_t end = std::min(samples.size(), start + len);
        level = audio::capture::level_of(samples.data() + start, end - start);
    } else if (engine_.level) {
        level = engine_.level->load();
    }
    if (engine_.ui) engine_.ui->show_pill(recording_state(s, elapsed, level, warning));
}

void KeyMachine::start(Clock::SteadyPoint at, bool hands_free) {
    Clock& clock = engine_.clock();
    if (engine_.ui) engine_.ui->prepare_tones();
    const settings::Settings s = engine_.settings->snapshot();
    if (!deps_->provider_ready(s)) {
        log::info(kTarget, "dictation key pressed, but no speech model is set up");
        if (engine_.ui) engine_.ui->show_pill(pill::Error{kNoProvider, "speech"});
        return;
    }
    engine_.touch();
    engine_.busy = true;
    const bool test_mode = engine_.fake_mic.has_value();
    if (!test_mode) {
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::StartAnswer>();
        std::optional<std::string> failure;
        if (!engine_.audio_tx || !engine_.audio_tx->send(audio::capture::StartTake{
                                     reply, s.audio.input_device, at, s.audio.keep_mic_ready})) {
            failure = "audio thread stopped";
        } else if (auto answer = waiter.wait_for(kAudioReply); !answer) {
            failure = "The microphone didn't respond";
        } else if (answer->error) {
            failure = answer->error;
        }
        if (failure) {
            log::warn(kTarget, "mic start failed: " + *failure);
            engine_.ended_without_take();
            engine_.play_tone(kToneError);
            if (engine_.ui) engine_.ui->show_pill(pill::Error{*failure, "audio"});
            return;
        }
    }
    rec_.emplace();
    rec_->key_down = at;
    rec_->hands_free = hands_free;
    g_dictating = true;
    if (engine_.ui) engine_.ui->show_pill(recording_state(s, 0, 0, std::nullopt));
    deps_->escape_key(true);
    if (s.dictation.restore_clipboard && s.dictation.insert_method == settings::InsertMethod::Paste)
        rec_->clipboard_snapshot = deps_->start_snapshot();
    log::info(kTarget, hands_free ? "recording started (hands-free key)" : "recording started");
    rec_->target_window_id = deps_->foreground_window();
    if (test_mode) {
        auto take = audio::capture::wav_file_take(*engine_.fake_mic, [](std::span<const uint8_t> bytes) {
            auto wav = audio::dsp::parse_wav(bytes);
            return wav ? std::optional(std::make_pair(std::move(wav->samples), wav->rate)) : std::nullopt;
        });
        if (take) rec_->fake_samples = std::make_pair(std::move(take->samples), take->rate);
    }
    rec_->capture_started = clock.now();
    if (s.dictation.hands_free == settings::HandsFreeMode::Tap || hands_free) {
        engine_.play_tone(kToneStart);
        deps_->warm_up(30);
        rec_->start_tone_played = true;
    }
}

std::optional<audio::capture::RawTake> KeyMachine::stop_capture() {
    if (!engine_.audio_tx) return std::nullopt;
    auto [reply, waiter] = audio::capture::oneshot<audio::capture::StopAnswer>();
    if (!engine_.audio_tx->send(audio::capture::StopTake{reply})) return std::nullopt;
    auto answer = waiter.wait_for(kAudioReply);
    if (!answer || !answer->take) return std::nullopt;
    return std::move(*answer->take);
}

void KeyMachine::stop(Clock::SteadyPoint released_at) {
    Clock& clock = engine_.clock();
    Recording rec = std::move(*rec_);
    rec_.reset();
    const settings::Settings s = engine_.settings->snapshot();
    mark_dictation_end(clock);
    deps_->escape_key(false);
    std::optional<audio::capture::RawTake> raw;
    if (rec.fake_samples) {
        auto& [samples, rate] = *rec.fake_samples;
        const double since = std::chrono::duration<double>(clock.now() - rec.capture_started).count();
        size_t n = std::min(samples.size(), static_cast<size_t>(std::max(0.0, std::floor(rate * since))));
        samples.resize(n);
        raw = audio::capture::RawTake{0, std::move(samples), rate, false};
    } else {
        raw = stop_capture();
    }
    const auto captured_at = clock.now();
    engine_.play_tone(kToneStop);
    if (!raw) {
        engine_.touch();
        engine_.ended_without_take();
        if (engine_.ui) engine_.ui->show_pill(pill::Error{kMicStopped, "audio"});
        return;
    }
    log::info(kTarget, "recording stopped: key-down to first sample " +
                           (raw->lag_ms ? std::to_string(*raw->lag_ms) : std::string("?")) + " ms, held " +
                           std::to_string(ms_of(released_at - rec.key_down)) + " ms");
    if (engine_.ui) engine_.ui->show_pill(pill::Transcribing{});
    engine_.take_sent();
    Take take;
    take.start_lag_ms = raw->lag_ms;
    take.samples = std::move(raw->samples);
    take.sample_rate = raw->rate;
    take.mic_fallback = raw->fell_back;
    take.released_at = released_at;
    take.captured_at = captured_at;
    take.clipboard_snapshot = std::move(rec.clipboard_snapshot);
    take.target_window_id = rec.target_window_id;
    take.is_short = s.dictation.hands_free != settings::HandsFreeMode::Tap && !rec.hands_free &&
                    released_at - rec.key_down < kShortTake;
    if (!takes_ || !takes_->send(std::move(take))) {
        // Nobody will finish this take: undo its count so the engine doesn't stay busy.
        engine_.take_finished();
        if (engine_.ui) engine_.ui->show_pill(pill::Hidden{});
    }
}

void KeyMachine::cancel() {
    rec_.reset();
    mark_dictation_end(engine_.clock());
    deps_->escape_key(false);
    if (!engine_.fake_mic) stop_capture();
    log::info(kTarget, "recording cancelled");
    engine_.play_tone(kToneCancel);
    if (engine_.ui) engine_.ui->show_pill(pill::Cancelled{});
    engine_.touch();
    engine_.ended_without_take();
}

void KeyMachine::dropped_tap(Clock::SteadyPoint at) {
    const auto key_down = rec_->key_down;
    const bool fake = rec_->fake_samples.has_value() || engine_.fake_mic.has_value();
    rec_.reset();
    mark_dictation_end(engine_.clock());
    deps_->escape_key(false);
    if (!fake) stop_capture();
    log::info(kTarget, "quick tap (" + std::to_string(ms_of(at - key_down)) + " ms): dropped silently, no API call");
    if (engine_.ui) engine_.ui->show_pill(pill::Hidden{});
    engine_.touch();
    engine_.ended_without_take();
}

void KeyMachine::paste_last() {
    const settings::Settings s = engine_.settings->snapshot();
    std::optional<std::string> text = deps_->last_ok_text();
    if (!text) {
        if (engine_.ui) engine_.ui->show_pill(pill::Notice{kNothingToPaste});
        return;
    }
    deps_->paste_last(*text, s);
}

void KeyMachine::drop() {
    if (!rec_) return;
    rec_.reset();
    mark_dictation_end(engine_.clock());
    if (!engine_.fake_mic) stop_capture();
    engine_.ended_without_take();
}

void run_keys(ChannelPtr<hotkey::KeyEvent> events, ChannelPtr<Take> takes, std::shared_ptr<DictationEngine> engine,
              std::unique_ptr<KeyDeps> deps) {
    KeyMachine machine(*engine, std::move(takes), std::move(deps));
    for (;;) {
        hotkey::KeyEvent ev;
        if (!machine.recording()) {
            auto got = events->recv();
            if (!got) break;
            machine.handle(*got);
            continue;
        }
        auto st = events->recv_for(kTick, ev);
        if (st == RecvStatus::Ok) {
            machine.handle(ev);
        } else if (st == RecvStatus::Timeout) {
            machine.tick();
        } else {
            break;
        }
    }
    machine.drop();
}

}  // namespace mondrel::dictation
