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
#include "lib/updates.hpp"
#include "local/engine.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local_provider/provider.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "recordings/cleanup.hpp"
#include "search/db.hpp"
#include "search/index_thread.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"

namespace mondrel::lib {

void run_notes_audio_pass(std::shared_ptr<notes::NotesEngine> engine) {
    if (!engine || !engine->core) return;
    notes::prune_old_audio(*engine->core, engine->settings().recordings.notes_keep_days, engine->services.ui);
    engine.reset();
}

void wire_hooks(Hooks& h, const Wiring& w) {
    state::AppState* st = w.state;
    shell::Events* events = w.events;
    if (st) h.settings = [st] { return st->settings(); };
    h.drop_card_engines = [] { local::drop_gpu_engines(); };
    h.set_card = [](std::optional<local::gpu::CardChoice> card) { local::gpu::set_card(std::move(card)); };
    h.set_enabled = [](bool on) { local::gpu::set_enabled(on); };
    if (events) h.emit = [events](const std::string& name, const json::Json& payload) { events->emit(name, payload); };
    h.model_known = [](const std::string& id) { return local::find_model(id) != nullptr; };
    // The model load runs on a thread of the program's owner, which waits for it at the end.
    h.warm_up = [&h](const std::string& id, const std::optional<std::string>& language) {
        auto load = [id, language] {
            std::thread t = stt::local::warm_up_thread(id, language);
            if (t.joinable()) t.join();
        };
        if (h.spawn) return h.spawn("mondrel-warm-up", load);
        load();
    };
    h.set_autostart = [](bool enabled) { set_autostart(enabled); };
    if (st)
        h.notes_audio_pass = [st]() -> std::function<void()> {
            auto engine = st->notes_engine();
            if (!engine) return {};
            return [e = *engine]() mutable { run_notes_audio_pass(std::move(e)); };
        };
    if (w.history) {
        auto history = w.history;
        h.dictation_cleanup = [history](const settings::Recordings& r) { recordings::clean_up(r, history()); };
    }
    // Search: a refresh on request, and the index thread over the sources of the live settings.
    h.poke_search = [] { search::poke(); };
    if (st)
        h.index_thread = [st] {
            search::IndexLoop loop([st] {
                const settings::Settings s = st->settings();
                return search::index_sources(s.search.folders, notes::notes_folder(s.notes.folder),
                                             s.search.dictations);
            });
            loop.run();
        };

    // The background loops read the table itself, so slots filled later still reach them.
    Hooks* table = &h;
    h.title_ticker = [table](std::stop_token stop) { title_ticker(*table, real_clock(), 0, stop); };
    h.cleanup_thread = [table](std::stop_token stop) { cleanup_thread(*table, real_clock(), 0, stop); };

    if (!st) return;
    h.milestone = [st](const std::string& name) {
        for (auto m : {counts::Milestone::SetupDone, counts::Milestone::FirstDictation, counts::Milestone::FirstNote})
            if (name == counts::milestone_name(m)) counts::milestone(*st, m);
    };
    h.configure_mic = [st](const std::optional<std::string>& device, bool keep_ready) {
        auto engine = st->dictation_engine();
        if (!engine) return;
        (void)(*engine)->audio_tx->send(audio::capture::Configure{device, keep_ready});
    };
    h.reregister_hotkeys = [st, events](const settings::Settings&) { register_app_hotkeys(*st, events); };
    // The tray's update item: ready while the updater holds a verified release.
    h.update_ready = [st] {
        auto g = st->update().lock();
        return g && (*g)->status.state == state::UpdateStatus::State::Ready;
    };
    h.install_update = [] { return install_update(); };
    h.insert_text = [st](const std::string& text, const settings::Settings& snapshot) {
        auto engine = st->dictation_engine();
        if (!engine) return;
        dictation::paste_last(**engine, text, snapshot, insert::system_probe(), insert::system_keys());
    };
}

std::function<void(const settings::Settings&, const settings::Settings&)> settings_applier(
    std::shared_ptr<const Hooks> hooks) {
    return [hooks](const settings::Settings& before, const settings::Settings& after) {
        apply_settings(*hooks, before, after);
    };
}

void install_settings_applier(commands::Env& env, std::shared_ptr<const Hooks> hooks) {
    env.apply_settings = settings_applier(std::move(hooks));
}

}  // namespace mondrel::lib
