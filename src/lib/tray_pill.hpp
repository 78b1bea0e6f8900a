#pragma once
// The tray's menu bound to the running program: dictation paused
// from the tray, copying a recent dictation and every other menu choice.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/sinks.hpp"
#include "pill/pill.hpp"
#include "tray/menu.hpp"

namespace mondrel::lib {

// Pauses or resumes dictation from the tray: the tray's flag, the log line, the hotkeys again
// (without the dictation keys while paused) and the tray.
void set_dictation_paused(const ports::Ports& ports, bool paused);

// The tray's condition beside the settings: the meeting recording `rec`, paused dictation, a
// ready update, and `recent`.
tray::Condition tray_condition(const ports::Ports& ports, RecordingState rec, std::vector<tray::RecentRow> recent);

// Copies that dictation's text (none: the newest successful one) to the clipboard and shows the
// result on the pill. Nothing while the dictation core is starting.
void copy_recent(const AppHandle& app, std::optional<int64_t> row);

// What the desktop gives the tray's actions.
class TrayDesk {
public:
    virtual ~TrayDesk() = default;
    // The application once its state is registered; none before.
    virtual std::optional<AppHandle> app() = 0;
    // Shows the main window, at a page when given.
    virtual void show_main(const std::optional<std::string>& page) = 0;
    // Every monitor's rectangle.
    virtual std::vector<Rect> monitors() = 0;
    // Ends the program with exit code 0.
    virtual void quit() = 0;
};
// The menu's choices bound to the running program through `desk` and the application's ports.
std::shared_ptr<const tray::Actions> tray_actions(std::shared_ptr<TrayDesk> desk);

}  // namespace mondrel::lib
