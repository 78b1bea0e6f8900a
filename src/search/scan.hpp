#pragma once
// The scan of one added folder: finds the notes in its tree, indexes the new and changed ones as
// ext_notes rows with passages of kind 'ext', removes the ones that are gone, and records the
// folder's status in ext_roots.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "search/blocks.hpp"
#include "search/ext_notes.hpp"

namespace mondrel::search::folders {

namespace stdfs = std::filesystem;

inline constexpr int kMaxWalkDepth = 9;
inline constexpr size_t kMaxNotes = 20'000;
inline constexpr size_t kBatchSize = 25;
inline constexpr size_t kDeleteChunk = 500;
inline constexpr const char* kCantOpenFolder = "Quevra Voice can't open this folder";

// A note found by the walk, before it is read.
struct ExtCandidate {
    std::string key;  // relative to the root, "/" separators; "." for the root itself
    stdfs::path dir;
    std::vector<FileRef> files;
    std::optional<stdfs::path> audio;
};

// Path keys: every comparison between folders goes through them. Linux names are
// case-sensitive, so the keys only collapse repeated "/" and drop trailing ones.
std::string normalize_path(const stdfs::path& p);
std::string prefix_key(const stdfs::path& p);
bool same_path(const stdfs::path& a, const stdfs::path& b);
// True when `a` lies within `b` (a folder lies within itself).
bool path_within(const stdfs::path& a, const stdfs::path& b);
// `path` relative to `base` with "/" separators; "." when not below it or empty.
std::string relative_path(const stdfs::path& base, const stdfs::path& path);
// The display name of an added folder: its last path component.
std::string badge_of(const std::string& root);

// Appends the notes of `folder` (and below) to `out`. Only folders and regular files are taken;
// links, FIFOs, sockets and devices are passed over.
void walk(const stdfs::path& root, const stdfs::path& folder, int depth, const std::vector<stdfs::path>& excluded,
          std::vector<ExtCandidate>& out);
// "rel:size:mtime_ms;" per document, then "a" when the note has audio.
std::string change_stamp(const ExtCandidate& c);
// True when the document can be read: a regular file of at most 20 MiB that opens for reading.
bool probe_readable(const stdfs::path& p);

// Deletes the 'ext' passages of the notes (looked up at most 500 ids per statement) through the
// write's block data.
sql::DbStatus delete_ext_passages(blocks::Writer& written, const std::vector<int64_t>& ids);

struct RootFigures {
    int64_t ms = 0;
    int64_t found = 0;
    int64_t copied = 0;
    int64_t unreadable = 0;
};
// Full form: scan figures with the current local time, error cleared.
Status write_root_status(const std::string& root, const RootFigures& figures);
// Error form: only the error changes.
Status write_root_error(const std::string& root, const std::string& message);

// Scans one added folder. Returns the number of notes indexed anew or re-indexed.
Result<uint64_t> scan_folder(const std::string& root, const std::vector<stdfs::path>& excluded,
                             const std::vector<std::string>& copied_sources);

}  // namespace mondrel::search::folders
