#pragma once
// The program's private temporary folder: 0700, under $XDG_RUNTIME_DIR when set, else a
// fresh mkdtemp folder in the system temp folder. Never a predictable name in a shared /tmp.
#include <filesystem>

#include "core/result.hpp"

namespace mondrel {

// The folder for this process, made on first use; removed at the process's normal end when it
// is empty by then.
Result<std::filesystem::path> private_temp_dir();
// A fresh, empty 0700 folder inside the private folder (for one job or one test).
Result<std::filesystem::path> make_temp_subdir(const std::string& prefix);

}  // namespace mondrel
