#include "lib/tray_pill.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/report.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "insert/clipboard.hpp"
#include "state/app_state.hpp"

namespace mondrel::lib {

namespace {

constexpr const char* kTrayTarget = "mondrel_lib::tray";

// The dictation engine once the core has started.
std::shared_ptr<dictation::DictationEngine> dictation_engine(const AppHandle& app) {
    if (!app.state) return nullptr;
    auto e = app.state->dictation_engine();
    return e ? *e : nullptr;
}

bool put_on_clipboard(dictation::DictationEngine& engine, const std::string& text) {
    std::shared_ptr<insert::clipboard::ClipboardWorker> worker;
    {
        auto g = engine.clipboard.lock();
        if (!g) return false;
        worker = **g;
    }
    return worker && insert::clipboard::set_text(*worker, text, false).ok;
}

}  // namespace

void set_dictation_paused(const ports::Ports& p, bool paused) {
    if (tray::Tray* t = tray::current()) t->paused.store(paused);
    log::info("mondrel_lib", std::string("dictation ") + (paused ? "paused" : "resumed"));
    if (auto s = p.engines->settings()) p.engines->reregister_hotkeys(*s);
    p.tray->refresh_tray();
}

tray::Condition tray_condition(const ports::Ports& p, RecordingState rec, std::vector<tray::RecentRow> recent) {
    tray::Condition now;
    if (rec == RecordingState::Recording) now.recording = tray::Condition::Recording::Running;
    if (rec == RecordingState::Paused) now.recording = tray::Condition::Recording::Paused;
    now.dictation_paused = tray::dictation_paused();
    now.update_ready = p.updater->update_ready();
    now.recent = std::move(recent);
    return now;
}

namespace {

// Copying one dictation of the engine's history, the result shown on the pill.
class EngineCopy final : public tray::CopyDeps {
public:
    EngineCopy(const AppHandle& app, std::shared_ptr<dictation::DictationEngine> engine)
        : app_(app), engine_(std::move(engine)) {}
    bool ready() override { return engine_ != nullptr; }
    std::optional<std::string> read_text(std::optional<int64_t> id) override {
        if (!engine_->history) return std::nullopt;
        auto db = engine_->history->lock();
        if (!db || !**db) return std::nullopt;
        auto r = id ? history::row_by_id(***db, *id) : history::last_ok(***db);
        if (!r || !*r) return std::nullopt;
        return (**r).text;
    }
    bool set_clipboard(const std::string& text) override { return put_on_clipboard(*engine_, text); }
    void show_result(bool copied) override {
        AppDictationUi ui(app_);
        if (copied) ui.show_pill(dictation::pill::Done{"copied", std::nullopt, std::nullopt});
        else ui.show_pill(dictation::pill::Notice{"The clipboard was busy"});
    }

private:
    const AppHandle& app_;
    std::shared_ptr<dictation::DictationEngine> engine_;
};

// The recording bar's place forgotten in the saved settings, then the bar and the live window.
class BarReset final : public tray::ResetBarDeps {
public:
    BarReset(TrayDesk& desk, const AppHandle& app) : desk_(desk), app_(app) {}
    std::vector<Rect> monitors() override { return desk_.monitors(); }
    // A menu choice, on the window thread: saved behind it.
    void update_settings(const std::function<void(settings::Settings&)>& change) override {
        state::without_waiting_for_saves([&] { app_.state->update_settings(change); });
    }
    void place_bar() override { app_.ports->recbar->recbar_place(); }
    void dock_live() override { app_.ports->recbar->live_dock(); }

private:
    TrayDesk& desk_;
    const AppHandle& app_;
};

// The menu's choices in the running program. The menu's short-lived threads (a recording's start
// or stop, an install, the keyring reads) belong to the program's thread owner.
class ProgramTrayActions final : public tray::Actions {
public:
    explicit ProgramTrayActions(std::shared_ptr<TrayDesk> desk) : desk_(std::move(desk)) {}

    void record() const override {
        auto h = app();
        if (!h || !h->state || !h->state->notes_engine()) return;
        ports::RecordingPort* recording = h->ports->recording;
        h->ports->program->spawn("", [recording] { recording->record_key(); });
    }
    bool show_bar() const override {
        auto h = app();
        return h && h->ports->recbar->recbar_show();
    }
    void reset_bar() const override {
        auto h = app();
        if (!h || !h->state) return;
        BarReset d(*desk_, *h);
        tray::reset_bar(d);
    }
    void copy_recent(std::optional<int64_t> row) const override {
        if (auto h = app()) lib::copy_recent(*h, row);
    }
    void open() const override { desk_->show_main(std::nullopt); }
    void toggle_pause() const override {
        if (auto h = app()) set_dictation_paused(*h->ports, !tray::dictation_paused());
    }
    void update() const override {
        auto h = app();
        if (!h) return;
        ports::UpdaterPort* updater = h->ports->updater;
        if (updater->update_ready()) {
            h->ports->program->spawn("", [updater] {
                if (auto problem = updater->install_update())
                    log::warn(kTrayTarget, "install from tray failed: " + *problem);
            });
            return;
        }
        desk_->show_main(std::string("updates"));
        updater->check_for_update();
    }
    void manual() const override {
        auto h = app();
        const std::optional<std::string> problem =
            h ? h->ports->program->open_link(tray::manual_url()) : std::optional<std::string>("links can't be opened yet");
        if (problem) log::warn(kTrayTarget, "opening the manual failed: " + *problem);
    }
    // Marking the setup done checks for the install count, which reads the keyring: a keyring
    // waiting for its unlock prompt would hold the GTK thread, and every window and the tray
    // menu with it, for as long as it waits.
    void setup_skip() const override {
        if (auto h = app()) h->ports->program->spawn("", [program = h->ports->program] { program->setup_skip(); });
    }
    void setup_restart() const override {
        if (auto h = app()) h->ports->program->setup_restart();
    }
    // The report reads the keyring too: it is built off the GTK thread, and the clipboard's
    // worker takes the copy from any thread.
    void diagnostics() const override {
        auto h = app();
        if (!h || !h->state) return;
        h->ports->program->spawn("", [desk = desk_] {
            auto h = desk->app();
            if (!h || !h->state) return;
            const std::string report = diagnostics::report(*h->state);
            auto engine = dictation_engine(*h);
            if (!engine) return;
            (void)put_on_clipboard(*engine, report);
            log::info(kTrayTarget, "diagnostics copied (" + std::to_string(text::decode(report).size()) + " chars)");
        });
    }
    void quit() const override { desk_->quit(); }

private:
    std::optional<AppHandle> app() const { return desk_->app(); }
    std::shared_ptr<TrayDesk> desk_;
};

}  // namespace

void copy_recent(const AppHandle& app, std::optional<int64_t> row) {
    EngineCopy d(app, dictation_engine(app));
    tray::copy_recent(d, row);
}

std::shared_ptr<const tray::Actions> tray_actions(std::shared_ptr<TrayDesk> desk) {
    return std::make_shared<ProgramTrayActions>(std::move(desk));
}

}  // namespace mondrel::lib
