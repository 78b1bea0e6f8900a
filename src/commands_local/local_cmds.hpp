#pragma once
// The local-models commands.
#include "commands/dispatcher.hpp"

namespace mondrel::commands_local {

void register_local_commands(commands::Dispatcher& d);

}  // namespace mondrel::commands_local
