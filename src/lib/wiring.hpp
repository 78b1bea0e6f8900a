#pragma once
// The one place where the application fills the slots of its Hooks table with the parts that
// exist. Slots whose owners come later stay empty until those owners fill them here.
#include <functional>
#include <memory>

#include "commands/dispatcher.hpp"
#include "history/history.hpp"
#include "lib/hooks.hpp"

namespace mondrel::state {
class AppState;
}
namespace mondrel::shell {
class Events;
}
namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

struct Wiring {
    state::AppState* state = nullptr;
    shell::Events* events = nullptr;
    // history.db of the dictation engine (null while it is still starting).
    std::function<history::Shared*()> history;
};

void wire_hooks(Hooks& hooks, const Wiring& wiring);

// The settings-change hook of the command layer, bound to a table.
std::function<void(const settings::Settings&, const settings::Settings&)> settings_applier(
    std::shared_ptr<const Hooks> hooks);
// Fills the command layer's settings-change hook.
void install_settings_applier(commands::Env& env, std::shared_ptr<const Hooks> hooks);

// Runs the notes-audio retention pass once with the engine's own settings, then lets go of it.
void run_notes_audio_pass(std::shared_ptr<notes::NotesEngine> engine);

}  // namespace mondrel::lib
