#pragma once
// The desktop program (windows, tray, dictation, the shell) lives in a module built beside the
// executable, so that "--mcp" starts without loading the desktop toolkit and its libraries.

namespace mondrel::desktop_module {

// The module's file name, looked for in the executable's own folder.
inline constexpr const char* kFileName = "mondrel-desktop.so";
// The module's one exported function: desktop start-up, returning the process's exit code.
inline constexpr const char* kEntryName = "mondrel_desktop_main";
using Entry = int (*)(int argc, char** argv);

// Loads the module and runs the desktop. When the module is missing or can't be loaded, writes
// one line naming it on standard error and returns 1.
int run(int argc, char** argv);

}  // namespace mondrel::desktop_module
