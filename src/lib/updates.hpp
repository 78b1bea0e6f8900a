#pragma once
// The updater in the running program: its view of the program (state, events, tray, busy and
// idle, the hand-off) and its port.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handoff/handoff.hpp"
#include "ports/ports.hpp"

namespace mondrel::shell {
class Events;
class MainLoop;
}  // namespace mondrel::shell
namespace mondrel::platform {
class SingleInstance;
}
namespace mondrel::commands {
struct Env;
}

namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

// Whether the notes side holds an update back: a meeting being recorded, or note jobs queued or
// running (`engine` none: still starting).
bool notes_busy(ports::RecordingPort& recording, const std::shared_ptr<notes::NotesEngine>& engine);

// What the hand-off lets go of, in the running program.
handoff::Targets handoff_targets(shell::MainLoop& loop, platform::SingleInstance* instance, commands::Env& env);

// The program's updater port. The updater is made on first use, once the state exists; it
// reaches the tray and the meeting recorder through `ports`.
class ProgramUpdater final : public ports::UpdaterPort {
public:
    ProgramUpdater(const ports::Ports& ports, shell::Events& events, std::function<handoff::Targets()> targets,
                   std::vector<std::string> args);
    // The update loop and the automatic installer.
    void updater_start() override;
    // Ready while the updater holds a verified release.
    bool update_ready() override;
    std::optional<std::string> install_update() override;
    // One check, returning at once.
    void check_for_update() override;
};
// Stops the updater's thread and waits for it (the program's end).
void stop_updates();
// Installs the waiting update (the tray's "Restart" item and the install command): on success
// the program ends; otherwise the sentence for the user. Call it from a thread that may block,
// never from a network worker.
std::optional<std::string> install_update();

}  // namespace mondrel::lib
