#pragma once
// The user's known folders and name on Linux: the XDG documents folder (user-dirs.dirs, else
// $HOME/Documents) and the display name (the account's full name, else $USER).
#include <filesystem>
#include <string>

namespace mondrel::platform {

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), with "$HOME"
// expanded; else $HOME/Documents; else "Documents" as a relative path. Never fails.
std::filesystem::path documents_dir();

// The account's full name (first GECOS field), trimmed; else $USER; else empty.
std::string user_display_name();

// The display text of a path: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

}  // namespace mondrel::platform
