#include "lib/wiring.hpp"

#include "core/thread.hpp"
#include "lib/autostart.hpp"
#include "local/engine.hpp"
#include "local/models.hpp"
#include "local/provider.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "recordings/cleanup.hpp"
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
    if (events) h.emit = [events](const std::string& name, const json::Json& payload) { events->emit(name, payload); };
    h.model_known = [](const std::string& id) { return local::find_model(id) != nullptr; };
    h.warm_up = [](const std::string& id, const std::optional<std::string>& language) {
        stt::local::warm_up(id, language);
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
    h.spawn = [](const std::string& name, std::function<void()> body) {
        spawn_named(name, std::move(body)).detach();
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
