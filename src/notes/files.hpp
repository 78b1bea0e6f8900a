#pragma once
// A note's folder on disk: the marker that makes it ours, its Markdown files replaced whole
// through "md.part" files, its name from date and title, and its renames.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "notes/markdown.hpp"
#include "notes/note.hpp"

namespace mondrel::notes::files {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kMarkerName = ".quevravoice";
inline constexpr std::string_view kMarkerText =
    "Quevra Voice made this note folder. It only changes folders that have this file.\r\n";

std::string safe_file_name(std::string_view text);
std::string dated_title_name(std::string_view created_at, std::string_view title);
std::vector<std::string> folder_name_candidates(const Note& note);
// Byte-equal paths, or two existing entries that are the same directory.
bool same_folder_name(const stdfs::path& a, const stdfs::path& b);
bool folder_is_ours(const stdfs::path& folder, std::string_view created_at);
stdfs::path free_folder_path(const stdfs::path& parent, const Note& note);
std::optional<std::string> rename_folder_for_title(const Note& note);

// Replaces `target` through "<name without extension>.md.part": write, flush to disk, rename
// (20 attempts, 50 ms apart), flush the folder.
Status write_atomic(const stdfs::path& target, std::string_view bytes, Clock& clock = real_clock());

// Creates, repairs, renames and rewrites the note's folder; answers the folder written into.
// Writes of one note are serialised within the process.
Result<stdfs::path> write_note_folder(const Note& note, const Templates& templates, Clock& clock = real_clock());

// Test seam: the rename used for folders and files (default ::rename).
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_for_tests(RenameFn fn);

}  // namespace mondrel::notes::files
