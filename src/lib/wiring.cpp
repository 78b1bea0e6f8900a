#include "lib/wiring.hpp"

#include "core/clock.hpp"
#include "counts/usage.hpp"
#include "dictation/engine.hpp"
#include "dictation/process.hpp"
#include "lib/core_start.hpp"
#include "insert/target.hpp"
#include "insert/text.hpp"
#include "lib/autostart.hpp"
#include "lib/background.hpp"
#include "lib/settings_effects.hpp"
#include "lib/updates.hpp"
#include "local/engine.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local_provider/provider.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "notes/worker.hpp"
#include "notes/call_detector.hpp"
#include "platform/meeting_windows.hpp"
#include "notes/recording.hpp"
#include "notes/tracks/transcribe.hpp"
#include "recordings/cleanup.hpp"
#include "search/db.hpp"
#include "search/index_thread.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "webhooks/outbox.hpp"

namespace mondrel::lib {

void run_notes_audio_pass(std::shared_ptr<notes::NotesEngine> engine) {
    if (!engine || !engine->core) return;
    notes::prune_old_audio(*engine->core, engine->settings().recordings.notes_keep_days, engine->services.ui);
    engine.reset();
}

std::optional<settings::Settings> AppEngines::settings() {
    if (!w_.state) return std::nullopt;
    return w_.state->settings();
}

void AppEngines::emit(const std::string& name, const json::Json& payload) {
    if (w_.events) w_.events->emit(name, payload);
}

void AppEngines::milestone(const std::string& name) {
    if (!w_.state) return;
    for (auto m : {counts::Milestone::SetupDone, counts::Milestone::FirstDictation, counts::Milestone::FirstNote})
        if (name == counts::milestone_name(m)) counts::milestone(*w_.state, m);
}

void AppEngines::poke_search() { search::poke(); }

// The index thread over the sources of the live settings.
void AppEngines::index_thread() {
    state::AppState* st = w_.state;
    if (!st) return;
    search::IndexLoop loop([st] {
        const settings::Settings s = st->settings();
        return search::index_sources(s.search.folders, notes::notes_folder(s.notes.folder), s.search.dictations);
    });
    loop.run();
}

void AppEngines::title_ticker(std::stop_token stop) { lib::title_ticker(ports_, real_clock(), 0, stop); }

void AppEngines::cleanup_thread(std::stop_token stop) { lib::cleanup_thread(ports_, real_clock(), 0, stop); }

void AppEngines::set_autostart(bool enabled) { lib::set_autostart(enabled); }

void AppEngines::reregister_hotkeys(const settings::Settings&) {
    if (w_.state) register_app_hotkeys(*w_.state, w_.events);
}

std::function<void()> AppEngines::notes_audio_pass() {
    if (!w_.state) return {};
    auto engine = w_.state->notes_engine();
    if (!engine) return {};
    return [e = *engine]() mutable { run_notes_audio_pass(std::move(e)); };
}

void AppEngines::dictation_cleanup(const settings::Recordings& r) {
    recordings::clean_up(r, w_.history ? w_.history() : nullptr);
}

void AppEngines::configure_mic(const std::optional<std::string>& device, bool keep_ready) {
    if (!w_.state) return;
    auto engine = w_.state->dictation_engine();
    if (!engine) return;
    (void)(*engine)->audio_tx->send(audio::capture::Configure{device, keep_ready});
}

void AppEngines::insert_text(const std::string& text, const settings::Settings& snapshot) {
    if (!w_.state) return;
    auto engine = w_.state->dictation_engine();
    if (!engine) return;
    dictation::paste_last(**engine, text, snapshot, insert::system_probe(), insert::system_keys());
}

void LocalSpeech::set_card(std::optional<local::gpu::CardChoice> card) { local::gpu::set_card(std::move(card)); }

void LocalSpeech::set_enabled(bool allowed) { local::gpu::set_enabled(allowed); }

void LocalSpeech::drop_card_engines() { local::drop_gpu_engines(); }

bool LocalSpeech::model_known(const std::string& id) { return local::find_model(id) != nullptr; }

void LocalSpeech::warm_up(const std::string& id, const std::optional<std::string>& language) {
    ports_.program->spawn("mondrel-warm-up", [id, language] {
        std::thread t = stt::local::warm_up_thread(id, language);
        if (t.joinable()) t.join();
    });
}

void NotesWorker::notes_worker_start(std::shared_ptr<notes::NotesEngine> engine) {
    notes::WorkerParts parts;
    OwnedThreads* owner = &threads_;
    parts.start_thread = [owner](const std::string& name, OwnedThreads::Body body) {
        owner->start(name, std::move(body));
    };
    parts.queue_webhook = [](notes::NotesEngine& e, const notes::Note& n, const settings::Webhook& w,
                             const std::string& event, bool automatic) {
        return notes::queue_webhook(e, n, w, event, automatic);
    };
    parts.webhook_outbox = [](std::shared_ptr<notes::NotesEngine> e, std::stop_token stop) {
        notes::run_webhook_outbox(e, stop);
    };
    parts.call_detector = [](std::shared_ptr<notes::NotesEngine> e, std::stop_token stop) {
        notes::call_detector(std::move(e), stop);
    };
    parts.toast = [](notes::NotesEngine& e, const notes::JobToast& t) {
        notes::toast(e, notes::Toast{t.kind, t.text, t.sub, t.note_id, std::nullopt}, notes::kJobToastSeconds);
    };
    parts.transcribe = [](notes::NotesEngine& e, int64_t id, const std::optional<notes::TranscribeOptions>& o) {
        return notes::transcribe_note(e, id, o);
    };
    parts.summarize = [](notes::NotesEngine& e, const notes::NoteJob& job) -> Status {
        auto end = notes::summarize_note(e, job);
        if (!end) return std::move(end).error();
        if (*end == notes::SummaryEnd::Stopped) return Error(notes::kCutByStop);
        return {};
    };
    if (auto s = notes::start_worker(std::move(engine), std::move(parts)); !s) stop_with(s.error().message);
}

void AppRecording::record_key() {
    if (auto engine = notes_engine_weak().lock()) notes::record_key(*engine);
}

// Both read the published recording: the windows and the tray ask them from their own thread,
// which must not wait while a recording starts.
std::optional<int64_t> AppRecording::recording_note_id() {
    auto engine = notes_engine_weak().lock();
    if (!engine) return std::nullopt;
    auto r = notes::running_recording(*engine->core);
    return r ? std::optional<int64_t>(r->note_id) : std::nullopt;
}

std::vector<std::string> WindowTitles::window_titles() { return platform::visible_window_titles(); }

ports::RecordingState AppRecording::recording_state() {
    auto engine = notes_engine_weak().lock();
    if (!engine) return ports::RecordingState::None;
    auto r = notes::running_recording(*engine->core);
    if (!r) return ports::RecordingState::None;
    return r->status && r->status->paused.load() ? ports::RecordingState::Paused : ports::RecordingState::Recording;
}

std::function<void(const settings::Settings&, const settings::Settings&)> settings_applier(
    std::shared_ptr<const ports::Ports> ports) {
    return [ports](const settings::Settings& before, const settings::Settings& after) {
        apply_settings(*ports, before, after);
    };
}

void install_settings_applier(commands::Env& env, std::shared_ptr<const ports::Ports> ports) {
    env.apply_settings = settings_applier(std::move(ports));
}

}  // namespace mondrel::lib
