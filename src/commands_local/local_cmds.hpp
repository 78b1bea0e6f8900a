#pragma once
// The local-models commands.
#include <filesystem>
#include <functional>
#include <system_error>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace mondrel::commands_local {

void register_local_commands(commands::Dispatcher& d);

// Tests: the removal of a model's folder (in place of std::filesystem::remove_all; null puts
// that back), so that a folder that can't be removed can be had where every file is removable.
void set_remove_all_for_tests(std::function<void(const std::filesystem::path&, std::error_code&)> remove_all);

// The graphics-card section of the models screen; `fresh` enumerates the adapters again.
json::OJson gpu_section(bool fresh);
// The whole models screen: models, free space, folder, usable card names and the card section.
json::OJson models_view(bool fresh);
// The answer when building the screen failed: no models, no space, no folder, the card section.
json::OJson reduced_view();
// The licences of everything the program can download, in their fixed order.
json::OJson licenses();

}  // namespace mondrel::commands_local
