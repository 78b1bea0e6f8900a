#include "lib/tray_pill.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/report.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "insert/clipboard.hpp"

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

void copy_recent(const AppHandle& app, std::optional<int64_t> row) {
    auto engine = dictation_engine(app);
    tray::CopyDeps d;
    d.ready = [&] { return engine != nullptr; };
    d.read_text = [&](std::optional<int64_t> id) -> std::optional<std::string> {
        if (!engine->history) return std::nullopt;
        auto db = engine->history->lock();
        if (!db || !**db) return std::nullopt;
        auto r = id ? history::row_by_id(***db, *id) : history::last_ok(***db);
        if (!r || !*r) return std::nullopt;
        return (**r).text;
    };
    d.set_clipboard = [&](const std::string& text) { return put_on_clipboard(*engine, text); };
    d.show_result = [&](bool copied) {
        AppDictationUi ui(app);
        if (copied) ui.show_pill(dictation::pill::Done{"copied", std::nullopt, std::nullopt});
        else ui.show_pill(dictation::pill::Notice{"The clipboard was busy"});
    };
    tray::copy_recent(d, row);
}

tray::Actions tray_actions(const TrayDesk& desk) {
    tray::Actions a;
    auto app = desk.app;
    auto show_main = desk.show_main;
    a.record = [app] {
        auto h = app();
        if (!h || !h->state || !h->state->notes_engine()) return;
        // The menu's short-lived threads (a recording's start or stop, an install) belong to the
        // program's thread owner.
        ports::RecordingPort* recording = h->ports->recording;
        h->ports->program->spawn("", [recording] { recording->record_key(); });
    };
    a.show_bar = [app] {
        auto h = app();
        return h && h->ports->recbar->recbar_show();
    };
    a.reset_bar = [app, monitors = desk.monitors] {
        auto h = app();
        if (!h || !h->state) return;
        tray::ResetBarDeps d;
        d.monitors = monitors;
        d.update_settings = [st = h->state](const std::function<void(settings::Settings&)>& change) {
            st->update_settings(change);
        };
        ports::RecordingBarPort* recbar = h->ports->recbar;
        d.place_bar = [recbar] { recbar->recbar_place(); };
        d.dock_live = [recbar] { recbar->live_dock(); };
        tray::reset_bar(d);
    };
    a.copy_recent = [app](std::optional<int64_t> row) {
        if (auto h = app()) copy_recent(*h, row);
    };
    a.open = [show_main] { show_main(std::nullopt); };
    a.toggle_pause = [app] {
        if (auto h = app()) set_dictation_paused(*h->ports, !tray::dictation_paused());
    };
    a.update = [app, show_main] {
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
        show_main(std::string("updates"));
        updater->check_for_update();
    };
    a.manual = [app] {
        auto h = app();
        const std::optional<std::string> problem =
            h ? h->ports->program->open_link(tray::manual_url()) : std::optional<std::string>("links can't be opened yet");
        if (problem) log::warn(kTrayTarget, "opening the manual failed: " + *problem);
    };
    // Marking the setup done checks for the install count, which reads the keyring: a keyring
    // waiting for its unlock prompt would hold the GTK thread, and every window and the tray
    // menu with it, for as long as it waits.
    a.setup_skip = [app] {
        if (auto h = app()) h->ports->program->spawn("", [program = h->ports->program] { program->setup_skip(); });
    };
    a.setup_restart = [app] {
        if (auto h = app()) h->ports->program->setup_restart();
    };
    // The report reads the keyring too: it is built off the GTK thread, and the clipboard's
    // worker takes the copy from any thread.
    a.diagnostics = [app] {
        auto h = app();
        if (!h || !h->state) return;
        h->ports->program->spawn("", [app] {
            auto h = app();
            if (!h || !h->state) return;
            const std::string report = diagnostics::report(*h->state);
            auto engine = dictation_engine(*h);
            if (!engine) return;
            (void)put_on_clipboard(*engine, report);
            log::info(kTrayTarget, "diagnostics copied (" + std::to_string(text::decode(report).size()) + " chars)");
        });
    };
    a.quit = desk.quit;
    return a;
}

}  // namespace mondrel::lib
