#include "search/index_thread.hpp"

#include "core/log.hpp"
#include "search/added_folders.hpp"

namespace mondrel::search {

namespace {
constexpr const char* kTarget = "mondrel_lib::search";
}

void PokeSignal::poke() {
    {
        std::lock_guard lk(mutex_);
        poked_ = true;
    }
    cv_.notify_one();
}

bool PokeSignal::wait(std::chrono::milliseconds limit) {
    std::unique_lock lk(mutex_);
    // A monotonic deadline: spurious wake-ups resume with the time that is left.
    bool poked = cv_.wait_for(lk, limit, [&] { return poked_ || stop_; });
    poked = poked_;
    poked_ = false;
    return poked;
}

void PokeSignal::pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mutex_);
    cv_.wait_for(lk, d, [&] { return stop_; });
}

void PokeSignal::request_stop() {
    {
        std::lock_guard lk(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

bool PokeSignal::stop_requested() {
    std::lock_guard lk(mutex_);
    return stop_;
}

PokeSignal& poke_signal() {
    static PokeSignal* signal = new PokeSignal();  // lives as long as the process
    return *signal;
}

void poke() { poke_signal().poke(); }

void on_folder_event(const Result<platform::DirEvent>& event, PokeSignal& signal) {
    if (!event.ok()) return;
    if (event->kind == platform::DirEventKind::Access) return;
    mark_folders_changed();
    signal.poke();
}

void on_folder_event(const Result<platform::DirEvent>& event) { on_folder_event(event, poke_signal()); }

IndexLoop::IndexLoop(SourcesProvider sources, Options options)
    : sources_(std::move(sources)), options_(std::move(options)), signal_(options_.signal ? options_.signal : &poke_signal()) {
    if (!options_.refresher) options_.refresher = [](const IndexSources& s) { return refresh(s); };
    if (!options_.make_watcher) options_.make_watcher = platform::make_dir_watcher;
    if (!options_.prepare) options_.prepare = prepare_index;
}

IndexLoop::~IndexLoop() {
    std::lock_guard lk(watcher_mutex_);
    watcher_.reset();
}

void IndexLoop::update_watcher(const std::vector<std::string>& folders) {
    std::lock_guard lk(watcher_mutex_);
    if (!watcher_ && folders.empty()) return;
    if (watcher_ && watched_ == folders) return;
    watcher_.reset();
    watched_.clear();
    if (folders.empty()) return;
    PokeSignal* signal = signal_;
    auto made = options_.make_watcher([signal](const Result<platform::DirEvent>& e) { on_folder_event(e, *signal); });
    if (!made) {
        log::warn(kTarget, "search: no folder watcher: " + made.error().message);
        return;
    }
    for (const auto& folder : folders) {
        if (auto s = (*made)->watch_recursive(folder); !s)
            log::warn(kTarget, "search: can't watch an added folder: " + s.error().message);
    }
    watcher_ = std::move(*made);
    watched_ = folders;
}

void IndexLoop::turn() {
    IndexSources sources = sources_();
    update_watcher(sources.folders);
    if (auto r = options_.refresher(sources); !r) log::warn(kTarget, "search: index refresh failed: " + r.error().message);
}

void IndexLoop::wait_and_pause() {
    signal_->wait(options_.wait);
    signal_->pause(options_.pause);
}

void IndexLoop::run() {
    if (options_.prepare) options_.prepare();
    while (!signal_->stop_requested()) {
        turn();
        if (signal_->stop_requested()) break;
        wait_and_pause();
    }
}

std::optional<std::vector<std::string>> IndexLoop::watched_folders() {
    std::lock_guard lk(watcher_mutex_);
    if (!watcher_) return std::nullopt;
    return watched_;
}

bool IndexLoop::has_watcher() {
    std::lock_guard lk(watcher_mutex_);
    return watcher_ != nullptr;
}

}  // namespace mondrel::search
