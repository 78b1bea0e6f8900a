#pragma once
// The executable's entry: the choice of mode, the data folder and the test-copy rule.
#include <filesystem>
#include <string>
#include <vector>

namespace mondrel::lib {

inline constexpr const char* kAppId = "com.fenwarp.mondrel";

// True when any argument, the program path included, is exactly "--mcp". Arguments that are
// not valid UTF-8 are compared byte for byte and never match.
bool has_mcp_arg(int argc, const char* const* argv);

// MONDREL_DATA_DIR taken unchanged (not made absolute, not created; the empty value is the
// working folder, "."); otherwise
// $XDG_DATA_HOME/com.fenwarp.mondrel, else ~/.local/share/com.fenwarp.mondrel, else the
// relative path com.fenwarp.mondrel.
std::filesystem::path data_dir();

// A start with MONDREL_DATA_DIR present, whatever its value (the empty one included).
bool is_test_copy();

// The web view's profile folder and its lock file, held by a running copy's shell.
std::filesystem::path webview_profile_dir(const std::filesystem::path& data);
std::filesystem::path webview_lockfile(const std::filesystem::path& data);

// Desktop start-up; returns the process's exit code.
int run(int argc, const char* const* argv);

}  // namespace mondrel::lib
