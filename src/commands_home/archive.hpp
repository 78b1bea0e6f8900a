#pragma once
// The settings archive: all settings with the dictionary, templates, tag names and template logos
// as one ZIP file, written for a backup or a move and read back on any computer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "settings/settings.hpp"

namespace mondrel::commands {

class Dispatcher;

// account_export, account_import, asking the user with `dialogs`.
void register_archive_commands(Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs);

namespace archive {

inline constexpr uint64_t kSettingsCap = 4ull << 20;   // settings.json, inflated
inline constexpr uint64_t kLogoCap = 8ull << 20;       // each logo, inflated
inline constexpr uint64_t kLogosTotalCap = 64ull << 20;  // all logos restored by one import

inline constexpr const char* kNotAnExport = "That isn't an Quevra Voice export";
inline constexpr const char* kSettingsTooLarge =
    "Settings in the export are unreadable: settings.json is larger than 4 MB";

// The archive's bytes. `data_dir` holds the templates' logo folders.
Result<std::string> build(const settings::Settings& s, const std::vector<std::string>& tags,
                          const std::filesystem::path& data_dir);

// The settings of an archive, with this computer's own fields taken from `current`.
Result<settings::Settings> read_settings(std::string_view bytes, const settings::Settings& current);

// Writes the archive's logo entries that pass the name and size checks into `data_dir`; the
// first failure stops it (returned as the error) with the files written so far left in place.
Status restore_logos(std::string_view bytes, const std::filesystem::path& data_dir);

// "templates/abc/logo.png" style names: three parts, the second and third of letters, digits,
// "-", "_" and ".", not starting with "."; the file name longer than three characters and
// starting with "logo".
bool logo_entry_name(std::string_view name);

}  // namespace archive

}  // namespace mondrel::commands
