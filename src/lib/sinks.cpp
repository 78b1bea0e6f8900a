#include "lib/sinks.hpp"

#include <cmath>

#include "history/rows.hpp"
#include "pill/pill.hpp"
#include "shell/events.hpp"
#include "sounds/sounds.hpp"

namespace mondrel::lib {

namespace {


void play(const AppHandle& app, int tone, bool check_sounds) {
    if (!app.settings || tone < 0 || tone > 3) return;
    const settings::Settings s = app.settings->snapshot();
    if (check_sounds && !s.audio.sounds) return;
    sounds::play(static_cast<sounds::Tone>(tone), s.audio.sound_volume, s.audio.input_device);
}

}  // namespace

json::OJson pill_state_json(const dictation::PillState& s) { return pill::state_json(s); }

PoisonMutex<std::set<std::string>>& accepting_dictation() {
    static auto* list = new PoisonMutex<std::set<std::string>>("accept dictation");
    return *list;
}

bool deliver_text(const AppHandle& app, const std::string& text, uint64_t window) {
    if (!app.ports || !app.events) return false;
    const std::vector<NativeWindow> wins = app.ports->windows->native_windows();
    const NativeWindow* picked = nullptr;
    for (const auto& w : wins)
        if (w.handle && *w.handle == window) {
            picked = &w;
            break;
        }
    if (!picked)
        for (const auto& w : wins)
            if (w.focused && *w.focused) {
                picked = &w;
                break;
            }
    if (!picked) return false;
    {
        auto g = accepting_dictation().lock();
        if (!g) return false;
        if (!(*g)->count(picked->label)) return false;
    }
    app.events->emit_to(picked->label, "dictation-text", json::Json(text));
    return true;
}

void AppDictationUi::show_pill(const dictation::PillState& state) {
    if (app_.events) app_.events->emit_to("main", "pill-state", pill_state_json(state));
    if (app_.ports) app_.ports->pill->pill_set_state(state);
}

void AppDictationUi::play_sound(int tone) { play(app_, tone, false); }

void AppDictationUi::prepare_tones() {
    if (!app_.settings) return;
    const settings::Settings s = app_.settings->snapshot();
    if (!s.audio.sounds) return;
    sounds::warm(s.audio.input_device);
}

void AppDictationUi::report_row(const history::HistoryRow& row) {
    const ports::Ports* p = app_.ports;
    if (row.status == "ok" && p) p->engines->milestone("first_dictation");
    if (app_.events) app_.events->emit("dictation", history::serialize(row));
    if (p) p->engines->poke_search();
    if (p) p->tray->refresh_tray();
}

bool AppDictationUi::deliver_text(const std::string& text, uint64_t window) {
    return lib::deliver_text(app_, text, window);
}

void AppNotesUi::emit_event(std::string_view name, std::string_view payload_json) {
    if (app_.events) app_.events->emit_text(std::string(name), std::string(payload_json));
}

void AppNotesUi::poke_search() {
    if (app_.ports) app_.ports->engines->poke_search();
}

void AppNotesUi::refresh_tray() {
    if (app_.ports) app_.ports->tray->refresh_tray();
}

void AppNotesUi::recbar_state(const json::OJson& state) {
    if (app_.ports) app_.ports->recbar->recbar_state(state);
}

void AppNotesUi::play_sound(int tone) { play(app_, tone, true); }

void AppNotesUi::usage_milestone() {
    if (app_.ports) app_.ports->engines->milestone("first_note");
}

void AppNotesUi::live_update(const notes::live::LiveUpdate& u) {
    if (app_.events) app_.events->emit_to("live", "live", notes::live::live_update_json(u));
}

void AppNotesUi::live_window(bool show) {
    if (app_.ports) app_.ports->recbar->live_window(show);
}

void on_pill_scale_changed(const AppHandle& app) {
    if (app.ports && app.ports->pill->pill_visible()) app.ports->pill->pill_place();
}

void on_overlay_window_event(const AppHandle& app, const std::string& label, WindowEvent event) {
    if (event == WindowEvent::ScaleFactorChanged && label == "pill") on_pill_scale_changed(app);
}

}  // namespace mondrel::lib
