#pragma once
// The UI sinks: what the dictation and notes engines show goes through them as events to the
// pages, pill and tray updates, sounds and usage milestones.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/lock.hpp"
#include "dictation/ui.hpp"
#include "lib/settings_effects.hpp"
#include "ports/ports.hpp"
#include "mainwin/geometry.hpp"
#include "notes/folders.hpp"
#include "state/app_state.hpp"

namespace mondrel::shell {
class Events;
}

namespace mondrel::lib {

// What a sink reaches of the application.
struct AppHandle {
    shell::Events* events = nullptr;
    // The program's ports (the pill, the tray, the engines, ...).
    const ports::Ports* ports = nullptr;
    std::shared_ptr<state::SharedSettings> settings;
    state::AppState* state = nullptr;
};

// The "pill-state" payload: "state" first, then that state's fields; a non-finite level is null.
json::OJson pill_state_json(const dictation::PillState& s);

// The labels of windows whose page takes dictated text (set_accept_dictation).
PoisonMutex<std::set<std::string>>& accepting_dictation();

// Picks the target window (by handle, else the focused one) and emits "dictation-text" to it
// when its page accepts dictation.
bool deliver_text(const AppHandle& app, const std::string& text, uint64_t window);

class AppDictationUi final : public dictation::DictationUi {
public:
    explicit AppDictationUi(AppHandle app) : app_(std::move(app)) {}
    void show_pill(const dictation::PillState& state) override;
    void play_sound(int tone) override;
    void prepare_tones() override;
    void report_row(const history::HistoryRow& row) override;
    bool deliver_text(const std::string& text, uint64_t window) override;

private:
    AppHandle app_;
};

class AppNotesUi final : public notes::NotesUi {
public:
    explicit AppNotesUi(AppHandle app) : app_(std::move(app)) {}
    void emit_event(std::string_view name, std::string_view payload_json) override;
    void poke_search() override;
    void refresh_tray() override;
    void recbar_state(const json::OJson& state) override;
    void play_sound(int tone) override;
    void usage_milestone() override;
    void live_window(bool show) override;
    void live_update(const notes::live::LiveUpdate& u) override;

private:
    AppHandle app_;
};

// The pill's window-event handler: on a scale change, re-place a visible pill.
void on_pill_scale_changed(const AppHandle& app);
// The pill's share of every window event: a scale change of "pill" goes to its handler above.
// Other windows (the recording bar handles its own) and events: nothing.
void on_overlay_window_event(const AppHandle& app, const std::string& label, WindowEvent event);

}  // namespace mondrel::lib
