#pragma once
// The ports of the running program: what one part asks of a part owned elsewhere, as small
// interfaces grouped by owner. The owner implements its port (the pill implements PillPort, the
// updater UpdaterPort, ...) and the program hands the implementation to the code that needs it
// through one `Ports` bundle (in AppHandle, SetupOptions and the commands' links).
//
// A part that is not built yet is a type: every port has a null implementation whose members do
// nothing, give the empty answer, and log "{member}: not built yet" once at debug level. A
// bundle starts with every port on its null implementation; `Ports::null_members()` names the
// members still there (the running program logs them once its start is done).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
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

namespace mondrel::ports {

// A meeting recording as the recording indicator sees it.
enum class RecordingState { None, Recording, Paused };

// One window of this program as the deliver-text step sees it. A value the window can't give
// is absent.
struct NativeWindow {
    std::string label;
    std::optional<uint64_t> handle;  // the X window id
    std::optional<bool> focused;
};

// What every port answers besides its members.
class Port {
public:
    virtual ~Port() = default;
    // The members that are still on their null implementation (none for a built port).
    virtual std::vector<std::string_view> null_members() const { return {}; }
};

// The pill window (desktop only).
class PillPort : public Port {
public:
    // A state: emits it to the pill, places the pill and schedules its auto-hide.
    virtual void pill_set_state(const dictation::PillState& s) = 0;
    // The hidden state, which shows the idle pill when that is on.
    virtual void pill_hide() = 0;
    // Whether the pill's window exists, and whether it is shown.
    virtual bool pill_exists() = 0;
    virtual bool pill_visible() = 0;
    // Re-places the pill without showing it.
    virtual void pill_place() = 0;
    // The demonstration run of every state.
    virtual void pill_demo() = 0;
    // The pill's native window id; 0 when there is none.
    virtual uint64_t pill_window_id() = 0;
    // Stores the pill page's measured content size (already clamped) under the "pill size" lock.
    virtual void pill_store_size(double width, double height) = 0;
    // Shows the notice state with a message; true when the pill showed it to the user.
    virtual bool pill_notice(const std::string& message) = 0;
};

// The tray and the recording marks of the windows' taskbar entries (desktop only). Any thread;
// returns at once.
class TrayPort : public Port {
public:
    // The tray's menu and tooltip from the current state.
    virtual void refresh_tray() = 0;
    // The recording indicator of one window ("main", "live"); posted to the UI thread.
    virtual void post_indicator(const std::string& window, RecordingState state, int phase) = 0;
};

// This program's own windows as the desktop shows them (desktop only).
class WindowsPort : public Port {
public:
    // The windows of this program (deliver-text); none without windows.
    virtual std::vector<NativeWindow> native_windows() = 0;
};

// The updater.
class UpdaterPort : public Port {
public:
    // Starts the periodic check and the install when idle.
    virtual void updater_start() = 0;
    // Whether a downloaded update is ready to install.
    virtual bool update_ready() = 0;
    // Installs the ready update (the program restarts); an error sentence when it can't.
    virtual std::optional<std::string> install_update() = 0;
    // One update check on the asynchronous runtime; returns at once.
    virtual void check_for_update() = 0;
};

// What the program itself gives its parts: links, the onboarding's skip and restart, the main
// thread, its thread owner, the hand-off drill and the dictation threads' bodies.
class ProgramPort : public Port {
public:
    // Opens a web address in the browser; an error sentence when that fails.
    virtual std::optional<std::string> open_link(const std::string& url) = 0;
    // The bodies of the commands that skip the onboarding and start it again.
    virtual void setup_skip() = 0;
    virtual void setup_restart() = 0;
    // Hands a task to the main thread; false when it can't be handed over.
    virtual bool run_on_main(std::function<void()> task) = 0;
    // Starts a thread that the program's thread owner stops and joins at the end (named, or
    // unnamed for an empty name). Without an owner the body runs here.
    virtual void spawn(const std::string& name, std::function<void()> body) = 0;
    // Lets go of everything as before an update, `delay_s` seconds from now (test copies).
    virtual void handoff_drill(uint64_t delay_s) = 0;
    // The dictation threads' bodies: the key state machine, the takes and the warm-keeping.
    virtual void run_keys(ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine> engine) = 0;
    virtual void process_takes(std::shared_ptr<dictation::DictationEngine> engine) = 0;
    virtual void keep_warm(std::shared_ptr<dictation::DictationEngine> engine, std::stop_token stop) = 0;
};

// The engines and the system as the settings side effects, the tray and the background loops
// reach them (filled once the application state exists).
class EnginesPort : public Port {
public:
    // A snapshot of the live settings; none before the state exists.
    virtual std::optional<settings::Settings> settings() = 0;
    // An event to every page.
    virtual void emit(const std::string& name, const json::Json& payload) = 0;
    // A usage milestone by name ("first_dictation", "first_note").
    virtual void milestone(const std::string& name) = 0;
    // The search index's wake-up and its thread body.
    virtual void poke_search() = 0;
    virtual void index_thread() = 0;
    // The long-running loops the setup starts: the recording indicator's ticker and the clean-up
    // of saved audio.
    virtual void title_ticker(std::stop_token stop) = 0;
    virtual void cleanup_thread(std::stop_token stop) = 0;
    // The sign-in entry on or off.
    virtual void set_autostart(bool enabled) = 0;
    // Re-registers every global hotkey from these settings.
    virtual void reregister_hotkeys(const settings::Settings& now) = 0;
    // The notes-audio retention pass bound to the notes engine, or an empty function while the
    // notes engine is still starting.
    virtual std::function<void()> notes_audio_pass() = 0;
    // The dictation recordings clean-up, once.
    virtual void dictation_cleanup(const settings::Recordings& recordings) = 0;
    // Sends the dictation capture thread its microphone settings; skipped while the dictation
    // engine is still starting.
    virtual void configure_mic(const std::optional<std::string>& device, bool keep_ready) = 0;
    // Inserts text into the focused application as a finished dictation is inserted.
    virtual void insert_text(const std::string& text, const settings::Settings& snapshot) = 0;
};

// The local speech engine and its graphics card.
class LocalSpeechPort : public Port {
public:
    // The process-wide chosen card (none: automatic choice) and the flag that allows the card at
    // all; drop every cached card engine.
    virtual void set_card(std::optional<local::gpu::CardChoice> card) = 0;
    virtual void set_enabled(bool allowed) = 0;
    virtual void drop_card_engines() = 0;
    // Whether the catalogue has the id, and the background warm-up.
    virtual bool model_known(const std::string& model_id) = 0;
    virtual void warm_up(const std::string& model_id, const std::optional<std::string>& language) = 0;
};

// The meeting recorder, as the keys, the tray and the updater reach it.
class RecordingPort : public Port {
public:
    // The record key (start, stop or split); may take its time.
    virtual void record_key() = 0;
    // The note being recorded, if any.
    virtual std::optional<int64_t> recording_note_id() = 0;
    // The running meeting recording's state.
    virtual RecordingState recording_state() = 0;
};

// The notes worker: its threads over the notes engine.
class NotesWorkerPort : public Port {
public:
    virtual void notes_worker_start(std::shared_ptr<notes::NotesEngine> engine) = 0;
};

// The recording bar and the live window.
class RecordingBarPort : public Port {
public:
    // Sends the bar a state (the owner drops repeats), and re-places a shown bar.
    virtual void recbar_state(const json::OJson& state) = 0;
    virtual void recbar_place() = 0;
    // Shows the recording bar; false when no meeting recording runs.
    virtual bool recbar_show() = 0;
    // Docks the live window to the recording bar again.
    virtual void live_dock() = 0;
    // Shows or hides the live window on the main window's monitor.
    virtual void live_window(bool show) = 0;
    // The bar's key: hides a shown bar or shows it again; main thread only.
    virtual void toggle_bar() = 0;
    // The state the bar was sent last; none before the first (or without a bar).
    virtual std::optional<json::OJson> recbar_last() { return std::nullopt; }
    // The page's report of the bar's size and of its visible card inside the window.
    virtual void recbar_size(double /*width*/, double /*height*/, std::optional<double> /*ox*/,
                             std::optional<double> /*oy*/, std::optional<double> /*rx*/, std::optional<double> /*by*/) {}
    // Follows the pointer while its left button is held, then saves where the bar ended up;
    // blocks until the button is let go.
    virtual void recbar_drag() {}
    // The mini pill (true) or the full bar (false).
    virtual void recbar_collapse(bool /*on*/) {}
    // Moves the bar's window to a screen point and saves its spot once it has settled.
    virtual void recbar_move_to(int32_t /*x*/, int32_t /*y*/) {}
};

// The titles of the open windows of other programs (a note's title).
class WindowTitlesPort : public Port {
public:
    virtual std::vector<std::string> window_titles() = 0;
};

// Logs "{member}: not built yet" at debug level, once per member and null object.
class NotBuilt {
public:
    void operator()(const char* member) const;

private:
    mutable std::mutex m_;
    mutable std::set<std::string, std::less<>> said_;
};

class NullPillPort final : public PillPort {
public:
    void pill_set_state(const dictation::PillState&) override { nb_("pill_set_state"); }
    void pill_hide() override { nb_("pill_hide"); }
    bool pill_exists() override { return nb_("pill_exists"), false; }
    bool pill_visible() override { return nb_("pill_visible"), false; }
    void pill_place() override { nb_("pill_place"); }
    void pill_demo() override { nb_("pill_demo"); }
    uint64_t pill_window_id() override { return nb_("pill_window_id"), 0; }
    void pill_store_size(double, double) override { nb_("pill_store_size"); }
    bool pill_notice(const std::string&) override { return nb_("pill_notice"), false; }
    std::vector<std::string_view> null_members() const override {
        return {"pill_set_state", "pill_hide",      "pill_exists",     "pill_visible", "pill_place",
                "pill_demo",      "pill_window_id", "pill_store_size", "pill_notice"};
    }

private:
    NotBuilt nb_;
};

class NullTrayPort final : public TrayPort {
public:
    void refresh_tray() override { nb_("refresh_tray"); }
    void post_indicator(const std::string&, RecordingState, int) override { nb_("post_indicator"); }
    std::vector<std::string_view> null_members() const override { return {"refresh_tray", "post_indicator"}; }

private:
    NotBuilt nb_;
};

class NullWindowsPort final : public WindowsPort {
public:
    std::vector<NativeWindow> native_windows() override { return nb_("native_windows"), std::vector<NativeWindow>{}; }
    std::vector<std::string_view> null_members() const override { return {"native_windows"}; }

private:
    NotBuilt nb_;
};

class NullUpdaterPort final : public UpdaterPort {
public:
    void updater_start() override { nb_("updater_start"); }
    bool update_ready() override { return nb_("update_ready"), false; }
    std::optional<std::string> install_update() override {
        nb_("install_update");
        return std::string("the updater is not available");
    }
    void check_for_update() override { nb_("check_for_update"); }
    std::vector<std::string_view> null_members() const override {
        return {"updater_start", "update_ready", "install_update", "check_for_update"};
    }

private:
    NotBuilt nb_;
};

class NullProgramPort final : public ProgramPort {
public:
    std::optional<std::string> open_link(const std::string&) override {
        nb_("open_link");
        return std::string("links can't be opened yet");
    }
    void setup_skip() override { nb_("setup_skip"); }
    void setup_restart() override { nb_("setup_restart"); }
    bool run_on_main(std::function<void()>) override { return nb_("run_on_main"), false; }
    // Without the program's thread owner the body runs here.
    void spawn(const std::string&, std::function<void()> body) override {
        nb_("spawn");
        if (body) body();
    }
    void handoff_drill(uint64_t) override { nb_("handoff_drill"); }
    // Without the key state machine the events are taken and dropped.
    void run_keys(ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine>) override {
        nb_("run_keys");
        while (events && events->recv()) {
        }
    }
    void process_takes(std::shared_ptr<dictation::DictationEngine>) override { nb_("process_takes"); }
    void keep_warm(std::shared_ptr<dictation::DictationEngine>, std::stop_token) override { nb_("keep_warm"); }
    std::vector<std::string_view> null_members() const override {
        return {"open_link", "setup_skip", "setup_restart", "run_on_main", "spawn",
                "handoff_drill", "run_keys", "process_takes", "keep_warm"};
    }

private:
    NotBuilt nb_;
};

class NullEnginesPort final : public EnginesPort {
public:
    std::optional<settings::Settings> settings() override { return nb_("settings"), std::nullopt; }
    void emit(const std::string&, const json::Json&) override { nb_("emit"); }
    void milestone(const std::string&) override { nb_("milestone"); }
    void poke_search() override { nb_("poke_search"); }
    void index_thread() override { nb_("index_thread"); }
    void title_ticker(std::stop_token) override { nb_("title_ticker"); }
    void cleanup_thread(std::stop_token) override { nb_("cleanup_thread"); }
    void set_autostart(bool) override { nb_("set_autostart"); }
    void reregister_hotkeys(const settings::Settings&) override { nb_("reregister_hotkeys"); }
    std::function<void()> notes_audio_pass() override { return nb_("notes_audio_pass"), std::function<void()>(); }
    void dictation_cleanup(const settings::Recordings&) override { nb_("dictation_cleanup"); }
    void configure_mic(const std::optional<std::string>&, bool) override { nb_("configure_mic"); }
    void insert_text(const std::string&, const settings::Settings&) override { nb_("insert_text"); }
    std::vector<std::string_view> null_members() const override {
        return {"settings",      "emit",           "milestone",          "poke_search",      "index_thread",
                "title_ticker",  "cleanup_thread", "set_autostart",      "reregister_hotkeys",
                "notes_audio_pass", "dictation_cleanup", "configure_mic", "insert_text"};
    }

private:
    NotBuilt nb_;
};

class NullLocalSpeechPort final : public LocalSpeechPort {
public:
    void set_card(std::optional<local::gpu::CardChoice>) override { nb_("set_card"); }
    void set_enabled(bool) override { nb_("set_enabled"); }
    void drop_card_engines() override { nb_("drop_card_engines"); }
    bool model_known(const std::string&) override { return nb_("model_known"), false; }
    void warm_up(const std::string&, const std::optional<std::string>&) override { nb_("warm_up"); }
    std::vector<std::string_view> null_members() const override {
        return {"set_card", "set_enabled", "drop_card_engines", "model_known", "warm_up"};
    }

private:
    NotBuilt nb_;
};

class NullRecordingPort final : public RecordingPort {
public:
    void record_key() override { nb_("record_key"); }
    std::optional<int64_t> recording_note_id() override { return nb_("recording_note_id"), std::nullopt; }
    RecordingState recording_state() override { return nb_("recording_state"), RecordingState::None; }
    std::vector<std::string_view> null_members() const override {
        return {"record_key", "recording_note_id", "recording_state"};
    }

private:
    NotBuilt nb_;
};

class NullNotesWorkerPort final : public NotesWorkerPort {
public:
    void notes_worker_start(std::shared_ptr<notes::NotesEngine>) override { nb_("notes_worker_start"); }
    std::vector<std::string_view> null_members() const override { return {"notes_worker_start"}; }

private:
    NotBuilt nb_;
};

class NullRecordingBarPort final : public RecordingBarPort {
public:
    void recbar_state(const json::OJson&) override { nb_("recbar_state"); }
    void recbar_place() override { nb_("recbar_place"); }
    bool recbar_show() override { return nb_("recbar_show"), false; }
    void live_dock() override { nb_("live_dock"); }
    void live_window(bool) override { nb_("live_window"); }
    void toggle_bar() override { nb_("toggle_bar"); }
    std::vector<std::string_view> null_members() const override {
        return {"recbar_state", "recbar_place", "recbar_show", "live_dock", "live_window", "toggle_bar"};
    }

private:
    NotBuilt nb_;
};

class NullWindowTitlesPort final : public WindowTitlesPort {
public:
    std::vector<std::string> window_titles() override {
        return nb_("window_titles"), std::vector<std::string>{};
    }
    std::vector<std::string_view> null_members() const override { return {"window_titles"}; }

private:
    NotBuilt nb_;
};

// Every port of the program, each on its null implementation until its owner is set here. The
// owners outlive the bundle's users; a port is set before the threads that use it start.
class Ports {
    struct Nulls {
        NullPillPort pill;
        NullTrayPort tray;
        NullWindowsPort windows;
        NullUpdaterPort updater;
        NullProgramPort program;
        NullEnginesPort engines;
        NullLocalSpeechPort local_speech;
        NullRecordingPort recording;
        NullNotesWorkerPort notes_worker;
        NullRecordingBarPort recbar;
        NullWindowTitlesPort window_titles;
    };
    // Declared before the pointers, which start on them.
    std::unique_ptr<Nulls> nulls_ = std::make_unique<Nulls>();

public:
    Ports() = default;
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    PillPort* pill = &nulls_->pill;
    TrayPort* tray = &nulls_->tray;
    WindowsPort* windows = &nulls_->windows;
    UpdaterPort* updater = &nulls_->updater;
    ProgramPort* program = &nulls_->program;
    EnginesPort* engines = &nulls_->engines;
    LocalSpeechPort* local_speech = &nulls_->local_speech;
    RecordingPort* recording = &nulls_->recording;
    NotesWorkerPort* notes_worker = &nulls_->notes_worker;
    RecordingBarPort* recbar = &nulls_->recbar;
    WindowTitlesPort* window_titles = &nulls_->window_titles;

    // The members of every port still on its null implementation, in the order above.
    std::vector<std::string> null_members() const;
};

}  // namespace mondrel::ports
