#pragma once
// The index thread "qvr-search-index": first sets a damaged search.db aside and carries a file
// of the old layout over (search::prepare_index), then refreshes search.db at once, then after
// every poke or at the latest 30 s after its wait began, always pausing 800 ms after the wait.
// Pokes that arrive meanwhile fold into one refresh. It keeps a directory watcher on the added
// folders whose change events mark the folders as changed and poke the thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/dir_watcher.hpp"
#include "search/db.hpp"
#include "search/refresh.hpp"

namespace mondrel::search {

// The poke flag and the condition variable the index thread waits on.
class PokeSignal {
public:
    // Sets the flag and wakes the waiter. Never blocks for longer than the flag's lock is held.
    void poke();
    // Waits until poked (true) or until `limit` has passed (false); clears the flag either way.
    // A stop request ends the wait at once.
    bool wait(std::chrono::milliseconds limit);
    // Sleeps for `d` unless a stop is requested.
    void pause(std::chrono::milliseconds d);
    void request_stop();
    bool stop_requested();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool poked_ = false;
    bool stop_ = false;
};

// The process-wide poke signal; `poke` is how the rest of the program asks for a refresh.
PokeSignal& poke_signal();
void poke();

// The folder watcher's handler: change events mark the added folders as changed and poke.
void on_folder_event(const Result<platform::DirEvent>& event, PokeSignal& signal);
void on_folder_event(const Result<platform::DirEvent>& event);

class IndexLoop {
public:
    using SourcesProvider = std::function<IndexSources()>;
    using Refresher = std::function<Result<RefreshResult>(const IndexSources&)>;
    using WatcherFactory =
        std::function<Result<std::unique_ptr<platform::DirWatcher>>(platform::DirEventHandler handler)>;

    struct Options {
        std::chrono::milliseconds wait{30'000};
        std::chrono::milliseconds pause{800};
        Refresher refresher;         // default: search::refresh
        WatcherFactory make_watcher;  // default: the inotify watcher
        PokeSignal* signal = nullptr;  // default: the process-wide one
        std::function<void()> prepare;  // run once before the first turn; default: search::prepare_index
    };

    IndexLoop(SourcesProvider sources, Options options);
    IndexLoop(SourcesProvider sources) : IndexLoop(std::move(sources), Options{}) {}
    ~IndexLoop();

    // One turn: sources, watcher update, refresh.
    void turn();
    // The wait for a poke (at most the wait time) and the pause after it.
    void wait_and_pause();
    // Turns until a stop is requested on the signal (the program asks at its end).
    void run();

    // The folder list being watched (none without a watcher).
    std::optional<std::vector<std::string>> watched_folders();
    bool has_watcher();

private:
    void update_watcher(const std::vector<std::string>& folders);

    SourcesProvider sources_;
    Options options_;
    PokeSignal* signal_;
    std::mutex watcher_mutex_;
    std::unique_ptr<platform::DirWatcher> watcher_;
    std::vector<std::string> watched_;
};

}  // namespace mondrel::search
