#pragma once
#include <memory>

#include "platform_dialogs/file_dialogs.hpp"

namespace mondrel::commands {
class Dispatcher;

// The Audio folder commands (recordings_folder, recordings_open, recordings_change,
// recordings_stats, recordings_pick_folder), the dictionary file commands (dictionary_import,
// dictionary_export, dictionary_import_file, dictionary_export_file), open_url,
// open_logs_folder and hide_main. The dialogs are those the commands ask the user with.
void register_desktop_commands(Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs);
// The same with the running program's dialogs (platform::make_file_dialogs), which show on the
// window thread through `run_on_main`.
void register_desktop_commands(Dispatcher& d, platform::RunOnMain run_on_main);

}  // namespace mondrel::commands
