#pragma once
// Passes over the folders the user added in the search settings: the skip test, pruning the
// rows of folders no longer listed, row errors for folders that must not be read, and one scan
// per valid folder.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "search/db.hpp"

namespace mondrel::search {

inline constexpr const char* kInsideNotesFolder =
    "This folder is inside your Quevra notes folder, so its notes are already searchable.";
inline constexpr const char* kListedTwice = "This folder is listed twice. Its notes are read once, under the first row.";
inline constexpr std::chrono::seconds kFullPassEvery{86'400};

// The last pass over the added folders and the changed flag the folder watcher sets.
struct FolderPassState {
    std::vector<std::string> folders;
    std::optional<Clock::SteadyPoint> last_pass;
    bool changed = false;
};
PoisonMutex<FolderPassState>& folder_pass_state();

// Called by the folder watcher when something changed inside an added folder.
void mark_folders_changed();

// The origins (`Imported.from`) of the own notes copied from external notes. The default reads
// notes.db in the data folder; a missing or unreadable notes.db gives an empty list. The reader
// belongs to the installed index (search/index.hpp).
using CopiedSourceReader = std::function<std::vector<std::string>()>;
void set_copied_source_reader(CopiedSourceReader reader);

// One pass over the added folders; the number of notes indexed anew or re-indexed (0 when the
// pass is skipped).
Result<uint64_t> refresh_folders(const IndexSources& sources, bool force);
Result<uint64_t> refresh_folders(const IndexSources& sources, bool force, Clock& clock);

// Removes every row of the folders that are not in the list (byte-exact comparison). Returns the
// number of removed notes. The caller holds the shared connection.
sql::DbResult<uint64_t> prune_folders(sql::Db& db, const std::vector<std::string>& folders);

// Writes a row error for a folder and removes its notes.
Status write_row_error(const std::string& folder, const std::string& message);

}  // namespace mondrel::search
