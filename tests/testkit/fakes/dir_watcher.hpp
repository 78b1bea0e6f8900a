#pragma once
// A directory watcher for tests: records the folders asked for, refuses the ones it is told to
// refuse, and delivers events when the test says so (on the caller's thread).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dir_watcher.hpp"

namespace mondrel::platform {

class FakeDirWatcher : public DirWatcher {
public:
    explicit FakeDirWatcher(DirEventHandler handler) : handler_(std::move(handler)) {}
    Status watch_recursive(const std::filesystem::path& folder) override;
    // Sends one event or error to the handler.
    void emit(const Result<DirEvent>& event) { handler_(event); }

    // Shared by every fake watcher made for one test.
    struct Script {
        std::mutex mutex;
        std::map<std::string, std::string> refuse;  // folder -> error text
        std::vector<std::string> watched;           // every folder asked for, in order
        int created = 0;
        FakeDirWatcher* last = nullptr;
    };
    Script* script = nullptr;

private:
    DirEventHandler handler_;
};

}  // namespace mondrel::platform
