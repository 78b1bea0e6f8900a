#pragma once
// The search index of one run: the data folder it lives in, the one search.db connection under
// its lock, the state of the added-folder passes, and what those passes counted. search.db has one
// connection per process, shared by the MCP server, the commands and the index thread, so the
// program owns one Index for the whole run; a test builds its own on a fresh data folder, and its
// end closes the connection (no lease may be held then). The free functions of the search code
// reach the installed one (core/installed.hpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/result.hpp"
#include "search/added_folders.hpp"
#include "search/db.hpp"

namespace mondrel::search {

struct Index {
    struct Options {
        // Called after each batch of notes a refresh writes, with the search.db lock released; a
        // failure it returns ends the refresh with that failure. This is the moment another writer
        // may take the lock, for an owner that needs to act there.
        std::function<Status()> between_batches;
    };
    explicit Index(Options o = {}) : between_batches(std::move(o.between_batches)) {}

    std::mutex dir_m;
    std::optional<stdfs::path> data_dir;  // set once at start-up
    PoisonMutex<DbSlot> db{"search.db"};
    PoisonMutex<FolderPassState> passes{"folder pass state"};
    std::mutex reader_m;
    CopiedSourceReader copied_reader;  // null: read notes.db in the data folder
    // Folders walked by the added-folder scans, and holds of search.db the passes took. A pass
    // that finds nothing changed leaves nothing else to see.
    std::atomic<uint64_t> walks{0};
    std::atomic<uint64_t> db_steps{0};
    const std::function<Status()> between_batches;
};

// The installed index.
Index& current_index();

}  // namespace mondrel::search
