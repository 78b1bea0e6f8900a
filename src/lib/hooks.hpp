#pragma once
// The steps of the start, of the settings side effects and of the UI sinks that parts built
// elsewhere fill in, as one table of slots. The application fills each slot in one place; a slot
// nobody has filled yet is skipped (with a debug line "{slot}: not built yet" where the caller
// says so). Tests make their own table.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "dictation/ui.hpp"
#include "hotkey/hotkey.hpp"
#include "local/gpu_state.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {
class DictationEngine;
}
namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

// A meeting recording as the recording indicator sees it.
enum class RecordingState { None, Recording, Paused };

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
    // Stores the pill page's measured content size (already clamped) under the "pill size" lock.
    std::function<void(double width, double height)> pill_store_size;
    // Shows the pill's notice state with a message; true when the pill showed it to the user.
    std::function<bool(const std::string&)> pill_notice;

    // Recording bar: send a state (the owner drops repeats), and re-place a shown bar.
    std::function<void(const json::OJson&)> recbar_state;
    std::function<void()> recbar_place;
    // Shows the recording bar; false when no meeting recording runs.
    std::function<bool()> recbar_show;
    // Docks the live window to the recording bar again.
    std::function<void()> live_dock;

    // Live window: show or hide it on the main window's monitor.
    std::function<void(bool)> live_window;

    // Notes: the worker start (its threads), and the lister of open windows' titles.
    std::function<void(std::shared_ptr<notes::NotesEngine>)> notes_worker_start;
    std::function<std::vector<std::string>()> window_titles;

    // Updater: starts the periodic check and the install when idle.
    std::function<void()> updater_start;
    // Whether a downloaded update is ready to install.
    std::function<bool()> update_ready;
    // Installs the ready update (the program restarts); an error sentence when it can't.
    std::function<std::optional<std::string>()> install_update;

    // Opens a web address in the browser; an error sentence when that fails.
    std::function<std::optional<std::string>(const std::string& url)> open_link;
    // The bodies of the commands that skip the onboarding and start it again.
    std::function<void()> setup_skip;
    std::function<void()> setup_restart;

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
    std::function<void(std::stop_token)> title_ticker;
    std::function<void(std::stop_token)> cleanup_thread;
    std::function<void(uint64_t)> handoff_drill;
    std::function<void(bool)> set_autostart;

    // What the key forwarder carries out: the record key, the note being recorded, the recording
    // bar's key, and a task for the main thread.
    std::function<void()> record_key;
    std::function<std::optional<int64_t>()> recording_note_id;
    std::function<void()> toggle_bar;
    std::function<bool(std::function<void()>)> run_on_main;

    // The dictation threads' bodies: the key state machine, the takes and the warm-keeping.
    std::function<void(ChannelPtr<hotkey::KeyEvent>, std::shared_ptr<dictation::DictationEngine>)> run_keys;
    std::function<void(std::shared_ptr<dictation::DictationEngine>)> process_takes;
    std::function<void(std::shared_ptr<dictation::DictationEngine>, std::stop_token)> keep_warm;

    // ---- settings side effects and background loops ----
    // A snapshot of the live settings.
    std::function<settings::Settings()> settings;
    // Graphics card: the process-wide chosen card (none: automatic choice) and the flag that
    // allows the card at all; drop every cached card engine.
    std::function<void(std::optional<local::gpu::CardChoice> card)> set_card;
    std::function<void(bool allowed)> set_enabled;
    std::function<void()> drop_card_engines;
    // An event to every page.
    std::function<void(const std::string& name, const json::Json& payload)> emit;
    // Local models: whether the catalogue has the id, and the background warm-up.
    std::function<bool(const std::string& model_id)> model_known;
    std::function<void(const std::string& model_id, const std::optional<std::string>& language)> warm_up;
    // One update check on the asynchronous runtime; returns at once.
    std::function<void()> check_for_update;
    // Re-registers every global hotkey from these settings.
    std::function<void(const settings::Settings& now)> reregister_hotkeys;
    // The notes-audio retention pass bound to the notes engine, or an empty function while the
    // notes engine is still starting.
    std::function<std::function<void()>()> notes_audio_pass;
    // The dictation recordings clean-up, once.
    std::function<void(const settings::Recordings& recordings)> dictation_cleanup;
    // Sends the dictation capture thread its microphone settings; skipped while the dictation
    // engine is still starting.
    std::function<void(const std::optional<std::string>& device, bool keep_ready)> configure_mic;
    // The running meeting recording's state.
    std::function<RecordingState()> recording_state;
    // The recording indicator of one window ("main", "live"); posted to the UI thread.
    std::function<void(const std::string& window, RecordingState state, int phase)> post_indicator;
    // Inserts text into the focused application as a finished dictation is inserted.
    std::function<void(const std::string& text, const settings::Settings& snapshot)> insert_text;
    // Starts a thread that the program's thread owner stops and joins at the end (named, or
    // unnamed for an empty name).
    std::function<void(const std::string& name, std::function<void()> body)> spawn;
};

// The process-wide hooks; filled before the setup runs.
Hooks& hooks();
// The names of the slots nobody has filled, in the table's order.
std::vector<std::string> empty_slots(const Hooks& hooks);

// Logs "{name}: not built yet" at debug level.
void not_built(const char* name);

// Calls a slot, or logs that it is not built yet when it is empty.
template <class F, class... A>
void call_slot(const char* name, const F& slot, A&&... args) {
    if (slot) {
        slot(std::forward<A>(args)...);
        return;
    }
    not_built(name);
}

// Turns the difference between two saved settings records into its effects, in a fixed order,
// and always ends with one tray refresh. Never fails: the settings are already saved.
void apply_settings(const Hooks& hooks, const settings::Settings& before, const settings::Settings& after);

}  // namespace mondrel::lib
