#pragma once
// The notes commands that correct and change a finished note.
#include <functional>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"

namespace mondrel::notes {
class NotesEngine;
}
namespace mondrel::platform {
class FileDialogs;
}
namespace mondrel::ports {
class Ports;
}

namespace mondrel::commands_notes {

// Registers every command body of this library with the dispatcher.
void register_notes_commands(commands::Dispatcher& d);
// What the note page's links reach of the program: the file dialogs (none: every pick answers
// as a cancel) and the main window, shown at a page ("note:42", "notes-settings") and sent
// "navigate" with it (none: nothing happens).
struct PageLinks {
    std::shared_ptr<platform::FileDialogs> dialogs;
    std::function<void(const std::string& page)> show_main;
};
// The commands that open the main window at a note or a Notes page, and the Notes folder picker.
void register_page_commands(commands::Dispatcher& d, PageLinks links);
// The graphics-card switch, removing added folders and the Claude Desktop connection.
void register_search_commands(commands::Dispatcher& d);

// The recording bar's own commands; they work before the notes core and reach the bar through
// the program's ports (read at call time; none: they do nothing). `test_copy` tells whether this
// run is a test copy, which alone carries out the commands that act on the bar for tests.
void register_bar_commands(commands::Dispatcher& d, const ports::Ports* ports, std::function<bool()> test_copy);

// The live window's own commands (show, toggle, dock, pin); they work before the notes core and
// reach the window through the program's ports (none: they only keep the settings).
void register_live_window_commands(commands::Dispatcher& d, const ports::Ports* ports);

// Passes the command's readiness guard, then gives the notes engine of the registered
// application state; otherwise the sentence the command answers.
Result<std::shared_ptr<notes::NotesEngine>> engine_of(commands::Call& c);

}  // namespace mondrel::commands_notes
