#pragma once
// Keeping search.db current with the user's own notes (notes.db and the note folders) and
// dictations (history.db): change stamps per source, passages written again only for sources
// whose stamp changed, removal of sources that are gone, then the added-folder pass.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "notes/note.hpp"
#include "search/db.hpp"
#include "search/passages.hpp"

namespace mondrel::search {

struct RefreshResult {
    uint64_t notes = 0;
    uint64_t dictations = 0;
    uint64_t from_folders = 0;
    uint64_t ms = 0;
};

// What the index reads of one dictation.
struct DictationRow {
    int64_t id = 0;
    std::string created_at;
    std::string text;
};

inline constexpr size_t kMaxDictations = 100'000;

// Opens history.db in the data folder and, when `read_rows` is set, reads the newest `limit`
// dictations, newest first. The default reads the dictations table with plain SQL.
using DictationReader =
    std::function<Result<std::vector<DictationRow>>(const stdfs::path& data_folder, bool read_rows, size_t limit)>;
void set_dictation_reader(DictationReader reader);  // nullptr restores the default
Result<std::vector<DictationRow>> read_history_db(const stdfs::path& data_folder, bool read_rows, size_t limit);

// SipHash (core's).
using hash::siphash;
using hash::siphash13;
// The note's content hash (fields that change what is indexed, apart from the three files).
uint64_t note_content_hash(const notes::Note& note);
// Last-write time of a file in whole milliseconds since 1970; 0 when missing or earlier.
int64_t file_mtime_ms(const stdfs::path& path);
// "hash|summary.md ms|transcript.md ms|notes.md ms".
std::string note_stamp(const notes::Note& note);
// The passages of one note in their order; `held back` summaries and action items are left out.
std::vector<Passage> note_passages(const notes::Note& note);

// One refresh: own notes, dictations, then the added-folder pass (unforced).
Result<RefreshResult> refresh(const IndexSources& sources);
// Writes the dictation passages in one transaction; adds the number written anew to `written`.
Status index_dictations(const std::vector<DictationRow>& rows, uint64_t& written);

}  // namespace mondrel::search
