#pragma once
// The History screen's commands and the commands that let the windows talk to the dictation
// machinery without a hotkey: past dictations, shortcut checks, hotkey pauses, the pill's buttons,
// the windows that take dictated text themselves and the key-event test hook.
//
// What these commands reach beyond the application state comes in as `DictationLinks`, which the
// program implements (src/lib) and tests implement with fakes.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/lock.hpp"
#include "core/result.hpp"
#include "dictation/retry.hpp"
#include "dictation/ui.hpp"
#include "ports/ports.hpp"
#include "state/hotkey_status.hpp"

namespace mondrel::dictation {
class DictationEngine;
}
namespace mondrel::settings {
struct Settings;
}

namespace mondrel::commands {

class Dispatcher;

class DictationLinks {
public:
    virtual ~DictationLinks() = default;
    // The program's ports, read at call time: the pill (a notice, whether it exists and is shown,
    // a re-place without showing, the content size kept under the "pill size" lock, clamped by
    // the caller) and the tray (its Recent list and menu, rebuilt from the current state).
    const ports::Ports* ports = nullptr;
    // The labels of windows whose page takes dictated text.
    PoisonMutex<std::set<std::string>>* accepting = nullptr;

    // Hides the main window as "hide_main" does (nothing when it doesn't exist).
    virtual void hide_main() const = 0;
    // Shows, restores and focuses the main window and sends it "navigate" with the page.
    virtual void show_main(const std::string& page) const = 0;
    // Starts the short-lived thread that types a past dictation again (250 ms later).
    virtual void reinsert(std::string text, settings::Settings snapshot) const = 0;
    // Shows the file selected in the file manager; an error sentence when it can't.
    virtual Status reveal(const std::string& absolute_path) const = 0;
    // The retry's road bound to the dictation engine.
    virtual dictation::RetryDeps retry_deps(std::shared_ptr<dictation::DictationEngine> engine) const = 0;
    // Registers the hotkeys from the current settings, stores the result and emits "registration".
    virtual state::HotkeyStatus register_hotkeys() const = 0;
    // Asks the hotkey thread (when running) to hold no hotkey at all; waits at most 2 s.
    virtual void release_hotkeys() const = 0;
    // Whether this is a test copy (MONDREL_DATA_DIR set).
    virtual bool test_copy() const = 0;
};

inline constexpr const char* kDictationMicNotice = "Dictation now uses that mic. Change it in Settings \u203a Dictation";

// history_list, history_stats, history_delete, history_clear, history_copy, history_reinsert,
// history_audio, history_reveal, history_retry.
void register_history_commands(Dispatcher& d, std::shared_ptr<const DictationLinks> links);
// dictation_cancel, test_hotkey, registration, set_accept_dictation, pill_action, pill_resize,
// suspend_keys, validate_shortcut.
void register_dictation_commands(Dispatcher& d, std::shared_ptr<const DictationLinks> links);

// The two clamps of the pill's content size: width 40..1600, height 20..400.
double clamp_pill_width(double w);
double clamp_pill_height(double h);

}  // namespace mondrel::commands
