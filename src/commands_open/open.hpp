#pragma once
// Opening a folder or a file with its default application, and showing a file in the file
// manager, for every command that does one of these. Each blocks its caller until the system
// has been asked; the answer is nothing or one sentence for the page.
#include <string>

#include "core/result.hpp"

namespace mondrel::commands_notes {

inline constexpr const char* kFolderGone = "The folder is gone";
inline constexpr const char* kFileGone = "The file is gone";
inline constexpr const char* kCouldNotOpen = "The system couldn't open it";

// The path made absolute against the current folder, "." and ".." folded, without touching the
// disk or following links; the system's error text when there is no current folder.
Result<std::string> absolute_path(const std::string& path);

// Creates the folder with its parents when nothing is there, then opens it: the system's error
// text when it can't be created, "The folder is gone" when the path is not a directory (or is a
// symbolic link).
Status open_folder(const std::string& folder);

// Opens the file with its default application: "The file is gone" when the path is missing, a
// directory or a symbolic link.
Status open_file(const std::string& file);

// Opens a path already resolved and tested, on a short-lived thread it waits for.
Status open_on_thread(const std::string& path);

// Shows the file (or folder) selected in the file manager, on a short-lived thread it waits for:
// "The file is gone" when nothing is at the absolute path.
Status reveal_in_explorer(const std::string& path);

}  // namespace mondrel::commands_notes
