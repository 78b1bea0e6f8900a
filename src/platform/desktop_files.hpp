#pragma once
// Showing a file in the file manager and opening a file with its default application. Linux:
// the file manager's D-Bus interface (org.freedesktop.FileManager1) and GIO's default
// applications, never a shell. The errors are sentences to show to the user.
#include <string>

#include "core/result.hpp"

namespace mondrel::platform {

inline constexpr const char* kFileNotFound = "The system couldn't find the file";
inline constexpr const char* kNoAppForType = "The system has no app set to open this kind of file";

// Shows the file selected in the file manager; without one on the session bus, opens the folder
// that holds it. "The system couldn't show the file ({reason})" when neither works.
Status reveal_file(const std::string& path);

// Opens the file with the default application for its type, handing it the absolute path.
// "The system couldn't open it ({reason})" when launching fails.
Status open_file(const std::string& path);

// Hands a link to the default handler of its scheme (the browser for web links), as one
// argument; returns once the handler is started. The launcher's error text when that fails.
Status open_uri(const std::string& uri);

}  // namespace mondrel::platform
