#include "testkit/fakes/dir_watcher.hpp"

namespace mondrel::platform {

Status FakeDirWatcher::watch_recursive(const std::filesystem::path& folder) {
    if (!script) return {};
    std::lock_guard lk(script->mutex);
    script->watched.push_back(folder.string());
    if (auto it = script->refuse.find(folder.string()); it != script->refuse.end()) return err(it->second);
    return {};
}

}  // namespace mondrel::platform
