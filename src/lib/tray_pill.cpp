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

void spawn_unnamed(const Hooks& h, std::function<void()> body) {
    // The menu's short-lived threads (a recording's start or stop, an install) belong to the
    // program's thread owner; a table without one runs the action here.
    if (h.spawn) return h.spawn("", std::move(body));
    body();
}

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

void fill_pill_slots(Hooks& h, pill::Pill& p) {
    pill::Pill* pp = &p;
    h.pill_set_state = [pp](const dictation::PillState& s) { pp->set_state(s); };
    h.pill_hide = [pp] { pp->hide(); };
    h.pill_visible = [pp] { return pp->shown(); };
    h.pill_place = [pp] { pp->place(false); };
    h.pill_store_size = [pp](double w, double h) { pp->store_size(w, h); };
    h.pill_demo = [pp] { pill::demo([pp](const dictation::PillState& s) { pp->set_state(s); }, real_clock()); };
}

void set_dictation_paused(const Hooks& h, bool paused) {
    if (tray::Tray* t = tray::current()) t->paused.store(paused);
    log::info("mondrel_lib", std::string("dictation ") + (paused ? "paused" : "resumed"));
    if (h.reregister_hotkeys && h.settings) h.reregister_hotkeys(h.settings());
    if (h.refresh_tray) h.refresh_tray();
}

tray::Condition tray_condition(const Hooks& h, RecordingState rec, std::vector<tray::RecentRow> recent) {
    tray::Condition now;
    if (rec == RecordingState::Recording) now.recording = tray::Condition::Recording::Running;
    if (rec == RecordingState::Paused) now.recording = tray::Condition::Recording::Paused;
    now.dictation_paused = tray::dictation_paused();
    now.update_ready = h.update_ready && h.update_ready();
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
        if (!h || !h->state || !h->state->notes_engine() || !h->hooks->record_key) return;
        spawn_unnamed(*h->hooks, h->hooks->record_key);
    };
    a.show_bar = [app] {
        auto h = app();
        return h && h->hooks->recbar_show && h->hooks->recbar_show();
    };
    a.reset_bar = [app, monitors = desk.monitors] {
        auto h = app();
        if (!h || !h->state) return;
        tray::ResetBarDeps d;
        d.monitors = monitors;
        d.update_settings = [st = h->state](const std::function<void(settings::Settings&)>& change) {
            st->update_settings(change);
        };
        d.place_bar = h->hooks->recbar_place;
        d.dock_live = h->hooks->live_dock;
        tray::reset_bar(d);
    };
    a.copy_recent = [app](std::optional<int64_t> row) {
        if (auto h = app()) copy_recent(*h, row);
    };
    a.open = [show_main] { show_main(std::nullopt); };
    a.toggle_pause = [app] {
        if (auto h = app()) set_dictation_paused(*h->hooks, !tray::dictation_paused());
    };
    a.update = [app, show_main] {
        auto h = app();
        if (!h) return;
        const Hooks& hk = *h->hooks;
        if (hk.update_ready && hk.update_ready()) {
            auto install = hk.install_update;
            spawn_unnamed(hk, [install] {
                const std::optional<std::string> problem =
                    install ? install() : std::optional<std::string>("the updater is not available");
                if (problem) log::warn(kTrayTarget, "install from tray failed: " + *problem);
            });
            return;
        }
        show_main(std::string("updates"));
        call_slot("check_for_update", hk.check_for_update);
    };
    a.manual = [app] {
        auto h = app();
        const std::optional<std::string> problem =
            h && h->hooks->open_link ? h->hooks->open_link(tray::manual_url())
                                     : std::optional<std::string>("links can't be opened yet");
        if (problem) log::warn(kTrayTarget, "opening the manual failed: " + *problem);
    };
    // Marking the setup done checks for the install count, which reads the keyring: a keyring
    // waiting for its unlock prompt would hold the GTK thread, and every window and the tray
    // menu with it, for as long as it waits.
    a.setup_skip = [app] {
        if (auto h = app()) spawn_unnamed(*h->hooks, [skip = h->hooks->setup_skip] { call_slot("setup_skip", skip); });
    };
    a.setup_restart = [app] {
        if (auto h = app()) call_slot("setup_restart", h->hooks->setup_restart);
    };
    // The report reads the keyring too: it is built off the GTK thread, and the clipboard's
    // worker takes the copy from any thread.
    a.diagnostics = [app] {
        auto h = app();
        if (!h || !h->state) return;
        spawn_unnamed(*h->hooks, [app] {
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
