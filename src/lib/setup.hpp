#pragma once
// The setup step: turns a built but empty application into the running program, once, on the
// main thread, before any window is shown.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "lib/core_start.hpp"
#include "ports/ports.hpp"

namespace mondrel::shell {
class Events;
}
namespace mondrel::state {
class AppState;
}

namespace mondrel::lib {

// Refreshes the language-model lists of the configured providers on the network runtime.
void refresh_llm_models(const settings::Llm& llm);

// True when MONDREL_DATA_DIR is set (a test copy).
bool data_dir_overridden();
// True when any argument (the program path included) is exactly "--autostart".
bool has_autostart_arg(const std::vector<std::string>& args);
// An unsigned 64-bit decimal number with at most one leading "+".
std::optional<uint64_t> parse_unsigned(std::string_view text);

struct MarkerOutcome {
    enum class Kind { None, Restarted, Unfinished };
    Kind kind = Kind::None;
    std::string expected;
    std::string running;
};
// Reads and deletes <data>/restarted-for-update, and compares its version with the running one.
MarkerOutcome apply_update_marker(const std::filesystem::path& data, const std::string& running);
// Logs the outcome, queues the notice of an unfinished update and stores its version.
void handle_update_marker(const MarkerOutcome& m, state::AppState& st);

// The one-time check of notes.engine: with a Deepgram key, notes move to Deepgram for speaker
// labels. Clears notes.engine_check_pending and saves.
void notes_engine_check(state::AppState& st);

// Whether the main window stays hidden at this start.
bool keep_main_hidden(bool onboarding_completed, bool start_minimized, bool restarted_after_update,
                      const std::vector<std::string>& args);

struct SetupOptions {
    std::vector<std::string> args;
    shell::Events* events = nullptr;
    // The program's ports; the setup logs which members are still on their null implementation.
    ports::Ports* ports = nullptr;
    CoreParts core;
    // Main window geometry and tray; an error stops the setup.
    std::function<Status()> windows_and_tray;
    // The pill and recording-bar windows, after the title ticker; an error stops the setup.
    std::function<Status()> overlay_windows;
    // Shows, restores and focuses the main window.
    std::function<void()> show_main;
    // The clock of the start-up notices' waits (the real clock when null).
    Clock* clock = nullptr;
    // Called with the state once it is registered (the commands' readiness).
    std::function<void(std::shared_ptr<state::AppState>)> state_registered;
    // Called with each step's name just before the step runs (the start-order test).
    std::function<void(std::string_view)> on_step;
};

// The whole setup: named steps, one after the other, in a fixed order. A step's error stops the
// start there and is returned.
Status setup(const SetupOptions& o);

}  // namespace mondrel::lib
