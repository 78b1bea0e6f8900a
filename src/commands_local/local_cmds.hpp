#pragma once
// The local-models commands.
#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace mondrel::commands_local {

void register_local_commands(commands::Dispatcher& d);

// The graphics-card section of the models screen; `fresh` enumerates the adapters again.
json::OJson gpu_section(bool fresh);
// The whole models screen: models, free space, folder, usable card names and the card section.
json::OJson models_view(bool fresh);
// The answer when building the screen failed: no models, no space, no folder, the card section.
json::OJson reduced_view();
// The licences of everything the program can download, in their fixed order.
json::OJson licenses();

}  // namespace mondrel::commands_local
