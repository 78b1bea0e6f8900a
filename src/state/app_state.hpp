#pragma once
// The one application state of the desktop program: the data folder, the live settings behind
// the "settings lock", the updater's state, the once-set engine slots that the core start fills,
// and the last hotkey registration result.
//
// Settings are read as snapshots (copies taken under the read lock) and changed only through
// write-and-save, which changes the record in memory under the write lock and hands the changed
// record to the settings writer, one thread that saves settings.json in the order of the
// changes; a change whose save fails stays in memory.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/lock.hpp"
#include "core/once.hpp"
#include "core/result.hpp"
#include "settings/settings.hpp"
#include "state/hotkey_status.hpp"
#include "state/update_state.hpp"

namespace mondrel::dictation {
class DictationEngine;
}  // namespace mondrel::dictation
namespace mondrel::hotkey {
struct KeyEvent;
}  // namespace mondrel::hotkey
namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::state {

// What a command gets while the core has not started yet.
inline constexpr const char* kStillStarting = "Still starting; try again in a moment";

// The live settings and the folder they are saved to. Shared by the application state and the
// engines, so that all of them see one record.
class SharedSettings {
public:
    // Writes the record to settings.json in the folder (settings::save); a test passes its own.
    using Saver = std::function<Status(const std::filesystem::path& dir, const settings::Settings& s)>;

    SharedSettings(std::filesystem::path data_dir, settings::Settings initial, Saver saver = {});
    // Saves what is still waiting, then ends the writer.
    ~SharedSettings();
    SharedSettings(const SharedSettings&) = delete;
    SharedSettings& operator=(const SharedSettings&) = delete;

    // A copy of the whole record. A poisoned lock ends the program ("settings lock").
    settings::Settings snapshot();

    // Write-and-save: under the write lock, applies `change` and returns a copy of the changed
    // record, which the writer saves after every earlier change (a burst of changes is one save
    // of the newest record). The calling thread waits for that save, unless its SaveWatch
    // answers later (a synchronous command on the window thread: its answer waits instead). A
    // failed save logs "saving settings failed: {e}" (target mondrel_lib::state); the change
    // stays in memory and goes out with the next good save. The outcome also goes to the calling
    // thread's SaveWatch, when one is open.
    settings::Settings update(const std::function<void(settings::Settings&)>& change);

    // Waits until every change made so far has been saved; the last save's outcome.
    Status flush();
    // Saves what is waiting and ends the writer (the program's ordered stop); saves asked for
    // after it run on the calling thread.
    void stop();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    PoisonRwLock<settings::Settings>& lock() { return lock_; }

    struct Writer;

private:
    std::filesystem::path data_dir_;
    PoisonRwLock<settings::Settings> lock_;
    std::unique_ptr<Writer> writer_;
};

// The answer of a command whose settings change stayed in memory because the save failed.
std::string save_failed_sentence(const std::string& cause);

// The settings saves made on one thread while the watch is open: a command's dispatch opens one
// around the command, so that a change that did not reach settings.json answers
// save_failed_sentence() instead of the settings as if saved. Only the last save counts: a good
// one writes the whole record, the earlier failed changes with it. Watches nest; the innermost
// open one on the thread sees the saves.
class SaveWatch {
public:
    // Called with the cause of the last save when it failed, none when it succeeded or none ran.
    using Then = std::function<void(std::optional<std::string> failure)>;
    enum class Saves { Waited, AnsweredLater };

    // Watches the calling thread. With `outer` (a watch of another thread that outlives this
    // one), the saves go to `outer`: for the work a command hands to a thread and waits for.
    // With Saves::AnsweredLater, the thread doesn't wait for its saves: then() hands on their
    // outcome once the writer has them on disk.
    explicit SaveWatch(SaveWatch* outer = nullptr, Saves saves = Saves::Waited);
    ~SaveWatch();
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    // The error text of the last save seen when it failed; none when it succeeded or none ran.
    // For a watch whose saves are waited for.
    std::optional<std::string> failure() const;
    // Once: hands the outcome of the watched saves to `then`, on this thread for a watch whose
    // saves were waited for or when none is outstanding, else on the writer's thread when the
    // last one is done.
    void then(Then then);
    // The calling thread's innermost open watch, or null.
    static SaveWatch* current();
    // Records a save's outcome in the calling thread's watch (nothing without one).
    static void note(const Status& saved);

    struct Later;

private:
    friend class SharedSettings;
    // The watch the saves go to (this one, or the outer one).
    SaveWatch& target() { return *target_; }

    SaveWatch* previous_;
    SaveWatch* target_;
    mutable std::mutex m_;
    std::optional<std::string> failure_;
    std::shared_ptr<Later> later_;  // set when the saves are answered later
};

// Runs `task` here with its settings changes saved behind it, unwaited: for the window thread's
// own work (a window's timers and events), whose saves no command answers for. A failed save is
// logged.
void without_waiting_for_saves(const std::function<void()>& task);

class AppState {
public:
    using DictationEnginePtr = std::shared_ptr<dictation::DictationEngine>;
    using NotesEnginePtr = std::shared_ptr<notes::NotesEngine>;
    // The dictation thread's events: its keys, and the kinds other senders add.
    using EventSender = ChannelPtr<hotkey::KeyEvent>;

    // Loads settings.json from the folder, puts a new install id in when the stored one is
    // malformed, seeds the usage milestones once, saves when either changed something (a failed
    // save is logged and the changed settings are used all the same), and builds the state with
    // empty slots.
    static std::shared_ptr<AppState> create(const std::filesystem::path& data_dir);
    AppState(std::filesystem::path data_dir, settings::Settings initial, SharedSettings::Saver saver = {});

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // A settings snapshot. A poisoned lock ends the program ("settings lock").
    settings::Settings settings() { return settings_->snapshot(); }
    // Write-and-save (see SharedSettings::update).
    settings::Settings update_settings(const std::function<void(settings::Settings&)>& change) {
        return settings_->update(change);
    }
    // Webhook upsert: the webhook with the same id is replaced in place, else appended; saved.
    settings::Settings upsert_webhook(const settings::Webhook& w) {
        return update_settings([&](settings::Settings& s) { settings::upsert_webhook(s, w); });
    }
    // Voices switch: the first switch-on stamps voices.consent_at with `now` in local time; saved.
    settings::Settings switch_voices(bool on, std::chrono::system_clock::time_point now) {
        return update_settings([&](settings::Settings& s) { settings::switch_voices(s, on, now); });
    }
    // The handle the engines keep.
    std::shared_ptr<SharedSettings> settings_handle() const { return settings_; }

    // The updater's state ("update lock") and the last hotkey registration ("registration").
    // Use lock_or_die(): a poisoned mutex ends the program with its name.
    PoisonMutex<UpdateState>& update() { return update_; }
    PoisonMutex<HotkeyStatus>& hotkeys() { return hotkeys_; }

    // Once-set slots, filled by the core start. A second value is dropped (false).
    bool set_dictation_engine(DictationEnginePtr e) { return dictation_.set(std::move(e)); }
    bool set_notes_engine(NotesEnginePtr e) { return notes_.set(std::move(e)); }
    bool set_dictation_events(EventSender tx);

    // The engines, or kStillStarting while their slot is empty.
    Result<DictationEnginePtr> dictation_engine() const;
    Result<NotesEnginePtr> notes_engine() const;

    // Sends a dictation event to the dictation thread. Dropped before the core start and when the
    // thread has gone. A poisoned "events" mutex ends the program.
    template <class Event>
    void send_dictation_event(Event&& ev) {
        const auto* slot = dictation_events_.get();
        if (!slot) return;
        auto g = (*slot)->lock_or_die();
        (void)(*g)->send(std::forward<Event>(ev));
    }

private:
    std::filesystem::path data_dir_;
    std::shared_ptr<SharedSettings> settings_;
    PoisonMutex<UpdateState> update_{"update lock"};
    OnceCell<DictationEnginePtr> dictation_;
    OnceCell<NotesEnginePtr> notes_;
    OnceCell<std::shared_ptr<PoisonMutex<EventSender>>> dictation_events_;
    PoisonMutex<HotkeyStatus> hotkeys_{"registration"};
};

// The start-up repairs of freshly loaded settings: a new install id when the stored one is
// malformed, and the milestone seeding while it has not run (counting rows of history.db and
// notes.db in the data folder). True when the settings changed and need saving.
bool prepare_loaded_settings(settings::Settings& s, const std::filesystem::path& data_dir);

// The process-wide registration of the state. The first registered state stays; a later one is
// dropped (false).
bool manage(std::shared_ptr<AppState> s);
// The registered state; ends the program when none is registered yet.
AppState& get();
// Whether a state is registered.
bool managed();

}  // namespace mondrel::state
