#include "dictation/process.hpp"

#include <cstdlib>
#include <thread>

#include "audio/dsp.hpp"
#include "audio/mute.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "dictation/enhance_llm.hpp"
#include "dictation/replacements.hpp"
#include "dictation/retry.hpp"
#include "dictation/save_audio.hpp"
#include "dictation/speech.hpp"
#include "history/rows.hpp"
#include "stt/provider.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";
constexpr auto kSnapshotWait = std::chrono::milliseconds(300);
constexpr auto kSnapshotPoll = std::chrono::milliseconds(10);
constexpr auto kRefocusPause = std::chrono::milliseconds(40);

std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_finished{0};

int64_t ms_between(Clock::SteadyPoint a, Clock::SteadyPoint b) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    return d < 0 ? 0 : d;
}

void raise_finished(uint64_t n) {
    uint64_t cur = g_finished.load();
    while (cur < n && !g_finished.compare_exchange_weak(cur, n)) {
    }
}

std::shared_ptr<insert::clipboard::ClipboardWorker> clipboard_of(DictationEngine& engine) {
    auto g = engine.clipboard.lock();
    return g ? **g : nullptr;
}

// Waits up to 300 ms for the snapshot thread of the recording.
std::optional<insert::clipboard::ClipboardSnapshot> collect_snapshot(const std::shared_ptr<SnapshotTask>& task,
                                                                      Clock& clock) {
    if (!task) return std::nullopt;
    const auto start = clock.now();
    while (!task->finished()) {
        if (clock.now() - start >= kSnapshotWait) {
            log::warn(kTarget, "clipboard snapshot still busy; not restoring it");
            return std::nullopt;
        }
        clock.sleep_for(kSnapshotPoll);
    }
    return task->take();
}

std::string now_rfc3339(Clock& clock) {
    auto at = clock.system_now();
    return timefmt::rfc3339_local(at).value_or(timefmt::rfc3339(at));
}

}  // namespace

uint64_t takes_received() { return g_received.load(); }
uint64_t last_finished_take() { return g_finished.load(); }

void watchdog(std::shared_ptr<DictationUi> ui, uint64_t take, Clock& clock, std::stop_token stop) {
    if (wait_unless_stopped(clock, std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog), stop)) return;
    if (g_finished.load() >= take) return;
    log::warn(kTarget, "dictation " + std::to_string(take) + " still running after 15 s");
    if (ui) ui->show_pill(pill::Error{kTimedOut, "speech"});
}

ProcessDeps default_process_deps(DictationEngine& engine) {
    ProcessDeps d;
    auto stt_engine = std::make_shared<stt::DictationEngine>(engine.net, engine.clock());
    d.transcribe = [stt_engine](const settings::Settings& s, stt::AudioClip audio) {
        return transcribe(*stt_engine, s, s.dictionary.vocabulary, std::move(audio));
    };
    d.enhance = llm_enhance_hooks(engine.net, engine.http);
    d.check_muted = [](const std::optional<std::string>& id) { return audio::mute::check_muted(id); };
    d.find_unmuted = [](const std::optional<std::string>& id) { return audio::mute::find_unmuted_input(id); };
    Clock* clock = &engine.clock();
    d.save_audio = [clock](const settings::Settings& s, std::span<const float> samples) {
        return dictation::save_audio(s, samples, *clock);
    };
    d.gpu_note = [] { return std::optional<std::string>(); };
    d.probe = []() -> insert::TargetProbe& { return insert::system_probe(); };
    d.keys = [] { return insert::system_keys(); };
    d.no_insert = std::getenv("MONDREL_DATA_DIR") != nullptr && std::getenv(kNoInsertVariable) != nullptr;
    d.start_watchdog = [clock](std::shared_ptr<DictationUi> ui, uint64_t take) {
        // The program's stop ends the wait at once.
        start_background("mondrel-watchdog", [ui = std::move(ui), take, clock](std::stop_token stop) {
            watchdog(ui, take, *clock, stop);
        });
    };
    return d;
}

RetryDeps default_retry_deps(std::shared_ptr<DictationEngine> engine) {
    RetryDeps d;
    // The same speech road, dictionary and Enhance as a live take: only the clip differs.
    ProcessDeps live = default_process_deps(*engine);
    d.settings = [settings = engine->settings] { return settings->snapshot(); };
    d.history = engine->history.get();
    d.transcribe = [transcribe = std::move(live.transcribe), engine](const settings::Settings& s, stt::AudioClip clip)
        -> Result<RetryTranscript, std::string> {
        auto heard = transcribe(s, std::move(clip));
        if (!heard) return heard.error().message;
        return RetryTranscript{std::move(heard->result), std::move(heard->fallback_from), heard->answered_offline};
    };
    d.replacements = [](const settings::Settings& s) { return replacements_of(s); };
    d.enhance = std::move(live.enhance);
    d.clock = &engine->clock();
    return d;
}

void process_takes(DictationEngine& engine, ChannelPtr<Take> takes, ProcessDeps deps) {
    while (auto take = takes->recv()) process_take(engine, std::move(*take), deps);
}

namespace {

// How a take ends, whichever way it goes: the pill's last state, an error tone, and the take
// counted as finished. Filled in along the way; runs once when the take's processing returns.
class TakeEnd {
public:
    TakeEnd(DictationEngine& engine, uint64_t number) : engine_(engine), number_(number) {}
    TakeEnd(const TakeEnd&) = delete;
    TakeEnd& operator=(const TakeEnd&) = delete;
    ~TakeEnd() {
        if (pill_ && engine_.ui) engine_.ui->show_pill(*pill_);
        if (error_tone_) engine_.play_tone(kToneError);
        raise_finished(number_);
        engine_.touch();
        engine_.take_finished();
    }
    void show(PillState state) { pill_ = std::move(state); }
    void show_with_error_tone(PillState state) {
        pill_ = std::move(state);
        error_tone_ = true;
    }

private:
    DictationEngine& engine_;
    uint64_t number_;
    std::optional<PillState> pill_;
    bool error_tone_ = false;
};

// The clip as sent: resampled to 16 kHz, where the speech is, and its timings.
struct Clip {
    std::vector<float> pcm;
    SpeechSpan span;
    int64_t clip_ms = 0;
    int64_t stop_ms = 0;
    int64_t encode_ms = 0;
    std::vector<uint8_t> wav;   // the speech only
    std::vector<float> kept;    // the samples kept with the row
};

// No speech in the take: a muted microphone says so (with another one to switch to), a short
// tap hides the pill, anything else was not heard.
void end_without_speech(const Take& take, const settings::Settings& s, ProcessDeps& deps, TakeEnd& end) {
    const uint64_t rate = take.sample_rate == 0 ? 1 : take.sample_rate;
    log::info(kTarget, "no speech in " + std::to_string(take.samples.size() * 1000 / rate) + " ms clip; no API call");
    bool muted = false;
    bool all_zero = true;
    for (float v : take.samples) all_zero = all_zero && v == 0.0f;
    if (take.samples.size() * 1000 >= rate * 300 && all_zero) {
        muted = true;
    } else if (deps.check_muted) {
        muted = deps.check_muted(s.audio.input_device) == 1;
    }
    if (muted) {
        std::optional<pill::Microphone> other;
        if (deps.find_unmuted) {
            if (auto dev = deps.find_unmuted(s.audio.input_device)) other = pill::Microphone{dev->id, dev->name};
        }
        log::info(kTarget, "the microphone is muted (system or headset)");
        end.show_with_error_tone(pill::MicMuted{other});
    } else if (take.is_short) {
        end.show(pill::Hidden{});
    } else {
        end.show(pill::NothingHeard{});
    }
}

// The fields every stored dictation has; the caller adds how it went.
history::HistoryRow row_for(const Take& take, const Clip& clip, std::optional<std::string> audio_path, Clock& clock) {
    history::HistoryRow row;
    row.created_at = now_rfc3339(clock);
    row.duration_ms = clip.clip_ms;
    if (take.start_lag_ms) row.start_lag_ms = static_cast<int64_t>(*take.start_lag_ms);
    row.audio_path = std::move(audio_path);
    return row;
}

// Adds the row to history: its id, or none when it could not be stored (logged).
std::optional<int64_t> store_row(DictationEngine& engine, const history::HistoryRow& row, const settings::Settings& s,
                                 Clock& clock) {
    auto g = engine.history->lock();
    if (!g) {
        log::error(kTarget, "history lock poisoned");
        return std::nullopt;
    }
    if (!**g) return std::nullopt;
    auto id = history::add_row(***g, row, s.general.history_limit, clock);
    if (!id) {
        log::error(kTarget, "history insert failed: " + id.error().message);
        return std::nullopt;
    }
    return *id;
}

// A take the speech service failed on keeps its audio as a failed row, to be retried from History.
void keep_failed_take(DictationEngine& engine, const Take& take, const Clip& clip, const settings::Settings& s,
                      ProcessDeps& deps) {
    std::optional<std::string> path = deps.save_audio ? deps.save_audio(s, clip.kept) : std::nullopt;
    if (!path) return;
    history::HistoryRow row = row_for(take, clip, path, engine.clock());
    row.status = "failed";
    row.inserted_via = "copied";
    row.provider = s.speech.primary;
    row.model = stt::model_for(s.speech.primary, s.speech);
    auto id = store_row(engine, row, s, engine.clock());
    if (!id) return;
    log::info(kTarget, "kept failed dictation " + std::to_string(*id) + " for a retry");
    row.id = *id;
    if (engine.ui) engine.ui->report_row(row);
}

struct Inserted {
    insert::TargetWindow target;
    insert::InsertOutcome outcome;
    int64_t insert_ms = 0;
    int64_t total_ms = 0;
};

// Puts the text where the user was: back to the recorded window when the pill took the focus,
// to our own window when it takes dictation, else typed or pasted.
Inserted insert_at_target(DictationEngine& engine, Take& take, const settings::Settings& s, ProcessDeps& deps,
                          const std::string& to_insert) {
    Clock& clock = engine.clock();
    Inserted done;
    const auto insert_start = clock.now();
    insert::TargetProbe& probe = deps.probe();
    done.target = insert::foreground_target(probe);
    const uint64_t pill = engine.pill_window_id.load();
    if (pill != 0 && done.target.own && done.target.window_id == pill && take.target_window_id != 0 && probe.focus) {
        probe.focus->activate(take.target_window_id);
        clock.sleep_for(kRefocusPause);
        done.target = insert::foreground_target(probe);
    }
    auto snapshot = collect_snapshot(take.clipboard_snapshot, clock);

    if (deps.no_insert) {
        done.outcome = {insert::InsertVia::Copied, std::nullopt};
    } else if (done.target.own && engine.ui && engine.ui->deliver_text(to_insert, done.target.window_id)) {
        done.outcome = {insert::InsertVia::Type, std::nullopt};
    } else {
        auto worker = clipboard_of(engine);
        insert::InsertContext ctx{worker.get(), deps.keys(), clock};
        done.outcome = insert::insert_text(ctx, s.dictation, done.target.own, done.target.admin, to_insert,
                                           std::move(snapshot));
    }
    const auto insert_end = clock.now();
    done.insert_ms = ms_between(insert_start, insert_end);
    done.total_ms = ms_between(take.released_at, insert_end);
    return done;
}

// The pill after an insertion: the insertion's notice, else "done" with the one note that matters.
PillState done_pill(const Take& take, const Transcription& t, const Inserted& ins, const std::string& via,
                    const std::optional<std::string>& gpu, const settings::Settings& s) {
    if (ins.outcome.notice) return pill::Notice{*ins.outcome.notice};
    std::optional<std::string> note;
    if (take.mic_fallback) {
        note = "chosen mic missing: used system default";
    } else if (gpu) {
        note = gpu;
    } else if (t.answered_offline) {
        note = "offline";
    } else if (t.fallback_from) {
        note = "via " + stt::provider_name(t.result.provider, s.speech.custom);
    }
    return pill::Done{via, static_cast<uint64_t>(ins.total_ms), note};
}

}  // namespace

void process_take(DictationEngine& engine, Take take, ProcessDeps& deps) {
    Clock& clock = engine.clock();
    const uint64_t number = g_received.fetch_add(1) + 1;
    if (deps.start_watchdog) deps.start_watchdog(engine.ui, number);
    TakeEnd end(engine, number);
    const settings::Settings s = engine.settings->snapshot();

    Clip clip;
    clip.stop_ms = ms_between(take.released_at, take.captured_at);
    const auto encode_start = clock.now();
    clip.pcm = audio::dsp::resample_16k(take.samples, take.sample_rate);
    clip.span = find_speech(clip.pcm);
    clip.clip_ms = static_cast<int64_t>(clip.pcm.size() * 1000 / 16000);
    if (clip.pcm.empty() || !clip.span.speech) return end_without_speech(take, s, deps, end);

    clip.wav = wav_16k(clip.pcm, clip.span.start, clip.span.end);
    clip.encode_ms = ms_between(encode_start, clock.now());
    log::info(kTarget, "clip " + std::to_string(clip.clip_ms) + " ms, voiced " + std::to_string(clip.span.voiced_ms) +
                           " ms, wav " + std::to_string(clip.wav.size()) + " bytes, stop " +
                           std::to_string(clip.stop_ms) + " ms, encode " + std::to_string(clip.encode_ms) + " ms");
    clip.kept.assign(clip.pcm.begin() + static_cast<std::ptrdiff_t>(clip.span.start),
                     clip.pcm.begin() + static_cast<std::ptrdiff_t>(clip.span.end));

    auto heard = deps.transcribe
                     ? deps.transcribe(s, stt::AudioClip{std::string(clip.wav.begin(), clip.wav.end()), "audio/wav",
                                                         "audio.wav"})
                     : Result<Transcription, PillError>(PillError{"Speech-to-text isn't ready", "speech"});
    if (!heard) {
        keep_failed_take(engine, take, clip, s, deps);
        return end.show_with_error_tone(pill::Error{heard.error().message, heard.error().section});
    }
    const Transcription& t = *heard;
    if (is_likely_hallucination(t.result.text, clip.span.voiced_fraction())) {
        log::info(kTarget, "dropped a likely hallucination (" + std::to_string(t.result.text.size()) + " chars)");
        return end.show(pill::NothingHeard{});
    }

    const std::string replaced = apply_replacements(t.result.text, replacements_of(s));
    const std::optional<EnhanceOutcome> enhanced = enhance(deps.enhance, s, replaced);
    const std::string final_text = enhanced ? enhanced->text : replaced;
    const Inserted ins = insert_at_target(engine, take, s, deps, add_trailing_space(final_text, s.dictation.trailing_space));
    const std::string via = insert::via_name(ins.outcome.via);
    log::info(kTarget, "inserted via " + via + " into " + ins.target.exe.value_or("?") + ": " +
                           std::to_string(text::decode(final_text).size()) + " chars, total " +
                           std::to_string(ins.total_ms) + " ms (request " + std::to_string(t.result.ms) + " ms, " +
                           t.result.provider + (t.fallback_from ? ", fallback from " + *t.fallback_from : "") + ")");

    history::HistoryRow row = row_for(take, clip, deps.save_audio ? deps.save_audio(s, clip.kept) : std::nullopt, clock);
    row.text = final_text;
    row.raw_text = t.result.text;
    row.stop_ms = clip.stop_ms;
    row.encode_ms = clip.encode_ms;
    row.request_ms = static_cast<int64_t>(t.result.ms);
    row.insert_ms = ins.insert_ms;
    row.total_ms = ins.total_ms;
    row.provider = t.result.provider;
    row.model = t.result.model;
    row.fallback_from = t.fallback_from;
    row.target_app = ins.target.exe;
    row.inserted_via = via;
    row.status = "ok";
    EnhanceColumns cols = columns_for(enhanced, replaced);
    row.unenhanced_text = std::move(cols.unenhanced_text);
    row.enhance_ms = cols.enhance_ms;
    row.enhance_status = std::move(cols.enhance_status);
    if (auto id = store_row(engine, row, s, clock)) row.id = *id;
    if (engine.ui) engine.ui->report_row(row);

    const std::optional<std::string> gpu = deps.gpu_note ? deps.gpu_note() : std::nullopt;
    end.show(done_pill(take, t, ins, via, gpu, s));
}

void paste_last(DictationEngine& engine, const std::string& text, const settings::Settings& s,
                insert::TargetProbe& probe, platform::KeyInjector* keys) {
    const std::string to_insert = add_trailing_space(text, s.dictation.trailing_space);
    insert::TargetWindow target = insert::foreground_target(probe);
    auto worker = clipboard_of(engine);
    insert::InsertContext ctx{worker.get(), keys, engine.clock()};
    insert::InsertOutcome outcome =
        insert::insert_text(ctx, s.dictation, target.own, target.admin, to_insert, std::nullopt);
    if (!engine.ui) return;
    if (outcome.notice) {
        engine.ui->show_pill(pill::Notice{*outcome.notice});
    } else {
        engine.ui->show_pill(pill::Done{insert::via_name(outcome.via), std::nullopt, std::nullopt});
    }
}

}  // namespace mondrel::dictation
