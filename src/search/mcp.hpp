#pragma once
#include <filesystem>

namespace mondrel::search::mcp {

// Serves the notes read-only over standard input and output until standard input ends.
void run(const std::filesystem::path& data_dir);

}  // namespace mondrel::search::mcp
