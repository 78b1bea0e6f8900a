#pragma once
// The core start: both databases through the damaged-database guard, the dictation and notes
// engines with their UI sinks, the long-lived dictation and hotkey threads, the engines
// published in the application state, and the hotkeys registered. Plus the three small steps the
// setup runs right after it.
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/thread.hpp"
#include "dictation/engine.hpp"
#include "hotkey/hotkey.hpp"
#include "lib/sinks.hpp"

namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

// Logs the text as an error, writes it to standard error and ends the program.
[[noreturn]] void stop_with(const std::string& text);

// What the core is built from besides the application (tests swap these).
struct CoreParts {
    dictation::EngineParts engine;   // sound system, clipboard, clock
    hotkey::BackendFactory hotkeys;  // the X11 hotkeys by default
    Clock* clock = nullptr;          // the real clock by default
    // The owner of the threads the start makes; the program's own one lives in lib::run. When
    // null (a start made by a test), a process-wide owner that is never stopped takes them.
    OwnedThreads* threads = nullptr;
    // Given each action the end of the program runs to let the core's threads end (closing
    // their channels), in the order of the start.
    std::function<void(std::function<void()>)> at_stop;
};

// The owner to start the core's and the setup's threads on.
OwnedThreads& threads_of(const CoreParts& parts);

// Runs once, on the main thread, after the state is registered. `app.state` must be set.
Status start_core(const AppHandle& app, const CoreParts& parts = {});

// The notes engine for threads that have no application handle; empty before the core start.
std::weak_ptr<notes::NotesEngine> notes_engine_weak();

// Registers the global hotkeys from the live settings; a key that fails shows on the pill of
// the dictation engine (when it runs) and the outcome goes to the pages as "registration".
void register_app_hotkeys(state::AppState& st, shell::Events* events);

// Starts "qvr-search-index" (the engines port's index body) on `threads`; a failure is logged.
void spawn_index_thread(const AppHandle& app, OwnedThreads& threads);
// Emits "core-ready" (null) to every window.
Status emit_core_ready(const AppHandle& app);
// Shows the idle pill when its window exists and general.show_idle_pill is on.
void show_idle_pill(const AppHandle& app);

}  // namespace mondrel::lib
