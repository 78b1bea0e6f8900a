#pragma once
// File helpers: whole-file reads, atomic replace, errno texts.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mondrel::fs {

namespace stdfs = std::filesystem;

// "<system message> (os error N)", the form every I/O failure is reported in.
std::string os_error_text(int err);
// An Error built from errno (or the given code), optionally prefixed.
Error os_error(int err, std::string_view prefix = {});

// Reads a whole regular file (anything else, a device or a pipe, is refused). The error keeps
// the errno in `code` for callers that must tell "no such file" from other failures.
struct ReadError {
    int code = 0;
    std::string message;
};
Result<std::string, ReadError> read_file(const stdfs::path& p);
// read_file for a path the program stored and later serves back (a recording): a symbolic link
// at the path itself is refused (ELOOP) rather than followed, so a link planted there can't hand
// out another file. Links in the folders above it are still followed: the user may have put
// those folders behind one.
Result<std::string, ReadError> read_file_nofollow(const stdfs::path& p);
// read_file for a file the user picked: one larger than `max_bytes` is refused (EFBIG) before it
// is read, or as soon as it grows past it while being read.
Result<std::string, ReadError> read_file_at_most(const stdfs::path& p, uint64_t max_bytes);

// Writes `bytes` to `<target><tmp_suffix>` (or `tmp_path` when given), flushes it to disk,
// renames it over `target` and flushes the folder. A crash at any point leaves either the old
// or the new content whole.
Status write_atomic(const stdfs::path& target, std::string_view bytes, std::string_view tmp_suffix = ".tmp");
Status write_atomic_via(const stdfs::path& target, const stdfs::path& tmp_path, std::string_view bytes);
// The same last steps for a file written by other means (a download): flushes `from` to disk,
// renames it over `to` and flushes the folder. On failure `from` is left where it is.
Status replace_durably(const stdfs::path& from, const stdfs::path& to);

// The program's own files are for its user alone: new files 0600 and folders 0700 from here
// on (the process's file-creation mask). Files in the user's own folders use user_umask().
void use_private_modes();
// The file-creation mask the process had before use_private_modes (022 when never called).
mode_t user_umask();
// The modes a file or folder made in the user's own folders gets: `wanted` under the user's mask.
inline mode_t for_user(mode_t wanted) { return wanted & ~user_umask(); }
// Takes every right of group and others off an existing folder; returns the modes it had when
// it changed them, none when they were already narrow or the folder can't be changed.
std::optional<mode_t> narrow_to_owner(const stdfs::path& dir);

// Moves `from` to `wanted` without ever replacing a file: when that name is taken, to
// "<stem>-2<ext>", "<stem>-3<ext>", ... in the same folder. Answers the path it took, or the
// system's error.
Result<stdfs::path> move_to_free_name(const stdfs::path& from, const stdfs::path& wanted);

// Plain write (create or truncate), no rename.
Status write_file(const stdfs::path& p, std::string_view bytes);

// Files that belong to one run of the program (the bridge's address and secret): each way the
// program ends on purpose calls remove_run_files() last. A crash can leave them; the next start
// replaces them.
void remove_at_exit(const stdfs::path& p);
void remove_run_files();

// True when `candidate`, after resolving "." and ".." lexically, lies inside `root`.
// Used for every path built from outside input.
bool is_within(const stdfs::path& root, const stdfs::path& candidate);

}  // namespace mondrel::fs
