#pragma once
// Watching folder trees for changes. A watcher reports events on a thread of its own until it
// is dropped; reads and opens without a change are never reported.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace mondrel::platform {

enum class DirEventKind { Any, Access, Create, Modify, Remove, Other };

struct DirEvent {
    DirEventKind kind = DirEventKind::Any;
    std::filesystem::path path;  // empty when the watcher lost track of events (queue overflow)
};

// Receives either an event or a watcher error.
using DirEventHandler = std::function<void(const Result<DirEvent>&)>;

class DirWatcher {
public:
    virtual ~DirWatcher() = default;
    // Watches the folder and every folder below it (links are not followed); folders created
    // or moved in later are watched as they appear. Fails with a sentence when the folder
    // itself cannot be watched; subfolders that cannot be watched are passed over.
    virtual Status watch_recursive(const std::filesystem::path& folder) = 0;
};

// The inotify watcher.
Result<std::unique_ptr<DirWatcher>> make_dir_watcher(DirEventHandler handler);

}  // namespace mondrel::platform
