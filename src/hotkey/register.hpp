#pragma once
// Registering the six hotkeys from the settings: parse each key text, leave out what is off or
// paused, ask the hotkey thread to grab the rest, and report per key what failed.
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/lock.hpp"
#include "hotkey/hotkey.hpp"
#include "hotkey/parse.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_status.hpp"

namespace mondrel::lib {

struct HotkeyRegistration {
    // The hotkey thread; null while it hasn't started (then nothing is asked, stored or sent).
    const hotkey::ControlHandle* handle = nullptr;
    // Dictation paused from the tray: the dictation, paste-last and hands-free keys stay free.
    bool paused = false;
    // Where the last status is kept (AppState's "registration" mutex); may be null.
    PoisonMutex<state::HotkeyStatus>* store = nullptr;
    // Shows an error of the dictation key on the pill; empty when the dictation engine is not
    // there yet.
    std::function<void(const std::string&)> pill_error;
    // Sends the event "registration" with the status object.
    std::function<void(const json::OJson&)> emit;
    std::chrono::milliseconds reply_limit = std::chrono::seconds(2);
};

// The request and the parse errors of one settings snapshot, before anything is registered.
struct PlannedKeys {
    hotkey::HotkeyRequest request;
    hotkey::RegistrationReply parse_errors;
};
PlannedKeys plan_hotkeys(const settings::Settings& s, bool paused);

// The whole registration; replaces every key the hotkey thread held before.
state::HotkeyStatus register_hotkeys(const settings::Settings& s, const HotkeyRegistration& with);

// The same for the application: its settings, its stored status and the process-wide hotkey
// thread (nothing happens while that thread hasn't started).
state::HotkeyStatus register_hotkeys(state::AppState& app, bool paused, std::function<void(const std::string&)> pill_error,
                                     std::function<void(const json::OJson&)> emit);

}  // namespace mondrel::lib
