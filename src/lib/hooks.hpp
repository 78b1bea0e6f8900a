#pragma once
// Steps of the start and of the UI sinks that parts built elsewhere fill in. Every slot is
// optional: an empty slot means that part is not in this build and its step does nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "dictation/ui.hpp"
#include "hotkey/hotkey.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {
class DictationEngine;
}
namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

// One window of this program as the deliver-text step sees it. A value the window can't give
// is absent.
struct NativeWindow {
    std::string label;
    std::optional<uint64_t> handle;  // the X window id
    std::optional<bool> focused;
};

struct Hooks {
    // Pill: its state (emits to the pill, places it, schedules auto-hide), the hidden state that
    // shows the idle pill, whether its window exists and is visible, a re-place without the show
    // step, the demo run, and its native window id (0 when there is none).
    std::function<void(const dictation::PillState&)> pill_set_state;
    std::function<void()> pill_hide;
    std::function<bool()> pill_exists;
    std::function<bool()> pill_visible;
    std::function<void()> pill_place;
    std::function<void()> pill_demo;
    std::function<uint64_t()> pill_window_id;

    // Recording bar: send a state (the owner drops repeats), and re-place a shown bar.
    std::function<void(const json::OJson&)> recbar_state;
    std::function<void()> recbar_place;

    // Live window: show or hide it on the main window's monitor.
    std::function<void(bool)> live_window;

    // Notes: the worker start (its threads), and the lister of open windows' titles.
    std::function<void(std::shared_ptr<notes::NotesEngine>)> notes_worker_start;
    std::function<std::vector<std::string>()> window_titles;

    // Updater: starts the periodic check and the install when idle.
    std::function<void()> updater_start;

    // Usage milestones by name ("first_dictation", "first_note").
    std::function<void(const std::string&)> milestone;
    // The search index's wake-up and its thread body.
    std::function<void()> poke_search;
    std::function<void()> index_thread;
    // The tray's menu and tooltip from the current state.
    std::function<void()> refresh_tray;

    // The windows of this program (deliver-text); none when the slot is empty.
    std::function<std::vector<NativeWindow>()> native_windows;

    // Long-running bodies started by the setup.
    std::function<void()> title_ticker;
    std::function<void()> cleanup_thread;
    std::function<void(uint64_t)> handoff_drill;
    std::function<void(bool)> set_autostart;
    // The graphics-card choice of the local speech engine (speech.use_gpu, speech.gpu_card).
    std::function<void(const settings::Settings&)> gpu_choice;

    // What the key forwarder carries out: the record key, the note being recorded, the recording
    // bar's key, and a task for the main thread.
    std::function<void()> record_key;
    std::function<std::optional<int64_t>()> recording_note_id;
    std::function<void()> toggle_bar;
    std::function<bool(std::function<void()>)> run_on_main;

    // The dictation threads' bodies: the key state machine, the takes and the warm-keeping.
    std::function<void(ChannelPtr<hotkey::KeyEvent>, std::shared_ptr<dictation::DictationEngine>)> run_keys;
    std::function<void(std::shared_ptr<dictation::DictationEngine>)> process_takes;
    std::function<void(std::shared_ptr<dictation::DictationEngine>)> keep_warm;
};

// The process-wide hooks; filled before the setup runs.
Hooks& hooks();

}  // namespace mondrel::lib
