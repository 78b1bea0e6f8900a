#pragma once
// The History screen's and the dictation machinery's commands bound to the running program: the
// main window, the tray, the pill, the hotkey thread and the dictation engine.
#include <atomic>

namespace mondrel::commands {
class Dispatcher;
struct Env;
}  // namespace mondrel::commands
namespace mondrel::mainwin {
struct App;
}
namespace mondrel::ports {
class Ports;
}

namespace mondrel::lib {

// `desktop` tells, at call time, whether the desktop windows run (else the headless host of
// `env.windows`); the commands reach the pill and the tray through `ports`, read at call time.
// Everything named here lives until the process ends.
void register_dictation_commands(commands::Dispatcher& d, commands::Env& env, mainwin::App& app,
                                 const std::atomic<bool>& desktop, const ports::Ports& ports);

}  // namespace mondrel::lib
