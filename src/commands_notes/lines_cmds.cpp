#include "commands_notes/internal.hpp"

namespace mondrel::commands_notes {

void register_line_commands(commands::Dispatcher&) {}

}  // namespace mondrel::commands_notes
