#pragma once
// The effects a settings change has on the running program, and the operations the background
// loops use, as one table of slots. The application fills each slot in one place (wire_hooks);
// a slot nobody has filled yet is skipped with a debug line "{slot}: not built yet". Tests make
// their own table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "settings/settings.hpp"

namespace mondrel::lib {

// A meeting recording as the recording indicator sees it.
enum class RecordingState { None, Recording, Paused };

struct Hooks {
    // A snapshot of the live settings.
    std::function<settings::Settings()> settings;
    // Graphics card: the process-wide chosen card (none: automatic choice) and the flag that
    // allows the card at all; drop every cached card engine.
    std::function<void(std::optional<std::pair<uint64_t, std::string>> card)> set_card;
    std::function<void(bool allowed)> set_enabled;
    std::function<void()> drop_card_engines;
    // An event to every page.
    std::function<void(const std::string& name, const json::Json& payload)> emit;
    // Local models: whether the catalogue has the id, and the background warm-up.
    std::function<bool(const std::string& model_id)> model_known;
    std::function<void(const std::string& model_id, const std::optional<std::string>& language)> warm_up;
    // The sign-in start entry.
    std::function<void(bool enabled)> set_autostart;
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
    // The pill to its hidden state (idle pill shown or hidden by the settings).
    std::function<void()> pill_hidden;
    // The tray icon and menu brought in line with the program's state.
    std::function<void()> refresh_tray;
    // The running meeting recording's state.
    std::function<RecordingState()> recording_state;
    // The recording indicator of one window ("main", "live"); posted to the UI thread.
    std::function<void(const std::string& window, RecordingState state, int phase)> post_indicator;
    // Inserts text into the focused application as a finished dictation is inserted.
    std::function<void(const std::string& text, const settings::Settings& snapshot)> insert_text;
    // Starts a detached thread (named, or unnamed for an empty name).
    std::function<void(const std::string& name, std::function<void()> body)> spawn;
};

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

// A luid as hexadecimal text ("0x" allowed); anything unparsable is 0.
uint64_t parse_luid(const std::string& text);

}  // namespace mondrel::lib
