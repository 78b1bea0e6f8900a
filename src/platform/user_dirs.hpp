#pragma once
// The user's known folders and name on Linux: the XDG documents folder (user-dirs.dirs, else
// $HOME/Documents) and the display name (the account's full name, else $USER).
#include <filesystem>
#include <string>
#include <string_view>

namespace mondrel::platform {

// The folders callers ask for by kind.
enum class KnownFolder { Documents, Downloads };

// The folder from $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR; default
// ~/.config) with "$HOME" expanded; else $HOME joined with `fallback`; else `fallback` alone as a
// relative path. Never fails.
std::filesystem::path known_folder(KnownFolder id, std::string_view fallback);

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), with "$HOME"
// expanded; else $HOME/Documents; else "Documents" as a relative path. Never fails.
std::filesystem::path documents_dir();

// The account's full name (first GECOS field), trimmed; else $USER; else empty.
std::string user_display_name();
// The same from given facts: the GECOS field (none when the account can't be read) and $USER.
std::string display_name_from(const char* gecos, const char* user);

// The display text of a path: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

}  // namespace mondrel::platform
