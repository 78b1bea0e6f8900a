#pragma once
// A note's folder on disk: the marker that makes it ours, its Markdown files replaced whole
// through "md.part" files, its name from date and title, and its renames.
#include <cstdint>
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

// The marker's whole text: the ownership line, then "note: <id>" naming the note the folder
// belongs to, so a folder whose rename was cut short is found again (no id line for id 0).
std::string marker_text(int64_t note_id);
// The note id the folder's marker names; none without a marker file or an id line.
std::optional<int64_t> marker_note_id(const stdfs::path& folder);

struct MarkedFolder {
    stdfs::path path;
    std::optional<int64_t> note_id;  // none for a marker written before markers named their note
};
// The folders in `parent` (symbolic links left out) that carry the marker as a plain file, in
// name order; with a prefix, only those whose name begins with it.
std::vector<MarkedFolder> marked_folders(const stdfs::path& parent, std::string_view name_prefix = {});
// Whether summary.md, or failing that transcript.md, has the line "date: <created_at>" among its
// first 12 lines.
bool has_date_line(const stdfs::path& folder, std::string_view created_at);
// Whether a marked folder's Markdown belongs to a note created at `created_at`: it has its date
// line, or no summary.md and transcript.md yet.
bool folder_shows_note(const stdfs::path& folder, std::string_view created_at);
// The folder in `parent` whose marker names this note and which shows the note's date line or
// no Markdown yet; with `dated_only`, only names beginning with the note's date are looked at
// (as the program names its folders). None when there is none.
std::optional<stdfs::path> find_marked_folder(const stdfs::path& parent, const Note& note, bool dated_only);

std::string safe_file_name(std::string_view text);
// The folder that holds `p` ("a/b/" is held by a).
stdfs::path parent_folder(const stdfs::path& p);
std::string dated_title_name(std::string_view created_at, std::string_view title);
std::vector<std::string> folder_name_candidates(const Note& note);
// Byte-equal paths, or two existing entries that are the same directory.
bool same_folder_name(const stdfs::path& a, const stdfs::path& b);
bool folder_is_ours(const stdfs::path& folder, std::string_view created_at);
stdfs::path free_folder_path(const stdfs::path& parent, const Note& note);
std::optional<std::string> rename_folder_for_title(const Note& note);

// A name with no folder part: not empty, ".", "..", and without "/", "\" or NUL.
bool plain_file_name(std::string_view name);
// The program's files of a note folder it owns: marker, Markdown files, the note's images and the
// original transcript; then the emptied folders. A folder that isn't the program's stays as it is.
void remove_own_files(const Note& note);

// Creates the folder with its missing parents in the user's own modes (the notes and audio
// folders are the user's); the system's error, if any.
std::error_code make_user_dirs(const stdfs::path& dir);

// Replaces `target` through "<name without extension>.md.part": write, flush to disk, rename
// (20 attempts, 50 ms apart), flush the folder.
Status write_atomic(const stdfs::path& target, std::string_view bytes, Clock& clock = real_clock());

// Creates, repairs, renames and rewrites the note's folder; answers the folder written into.
// Writes of one note are serialised within the process.
Result<stdfs::path> write_note_folder(const Note& note, const Templates& templates, Clock& clock = real_clock());

// Test hook of a test copy (MONDREL_DATA_DIR set): when MONDREL_TEST_KILL_STEP is exactly `step`,
// the process ends itself with SIGKILL here, as a crash at that moment would.
void test_kill_point(std::string_view step);

}  // namespace mondrel::notes::files
