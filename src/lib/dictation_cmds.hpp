#pragma once
// The History screen's and the dictation machinery's commands bound to the running program: the
// main window, the tray, the pill, the hotkey thread and the dictation engine.
#include <functional>
#include <string>

namespace mondrel::commands {
class Dispatcher;
struct Env;
}  // namespace mondrel::commands
namespace mondrel::ports {
class Ports;
}

namespace mondrel::lib {

// Shows the main window at a page (the desktop's or the headless host's, told at call time).
using ShowMain = std::function<void(const std::string& page)>;

// The commands reach the pill and the tray through `ports`, read at call time. Everything named
// here lives until the process ends.
void register_dictation_commands(commands::Dispatcher& d, commands::Env& env, ShowMain show_main,
                                 const ports::Ports& ports);

}  // namespace mondrel::lib
