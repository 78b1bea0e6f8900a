#include "search/index.hpp"
#include "core/installed.hpp"
#include "search/index_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.hpp"
#include "testkit/fakes/dir_watcher.hpp"
#include "search/added_folders.hpp"
#include "search/db.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using mondrel::testkit::TempDir;
using mondrel::testkit::write_text;
namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Counts refreshes and their start and end times; the first one can be held open.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Steady::time_point> starts, ends;
    bool hold_first = false;
    bool release = false;

    Result<search::RefreshResult> operator()(const search::IndexSources&) {
        std::unique_lock lk(mutex);
        starts.push_back(Steady::now());
        cv.notify_all();
        if (hold_first && starts.size() == 1) cv.wait(lk, [&] { return release; });
        ends.push_back(Steady::now());
        cv.notify_all();
        return search::RefreshResult{};
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return starts.size();
    }
    bool wait_count(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, limit, [&] { return starts.size() >= n; });
    }
};

struct LoopRun {
    search::PokeSignal signal;
    Recorder recorder;
    std::vector<std::string> folders;
    std::unique_ptr<search::IndexLoop> loop;
    std::thread thread;

    void start(std::chrono::milliseconds wait, std::chrono::milliseconds pause,
               search::IndexLoop::WatcherFactory factory = nullptr) {
        search::IndexLoop::Options o;
        o.wait = wait;
        o.pause = pause;
        o.signal = &signal;
        o.refresher = [this](const search::IndexSources& s) { return recorder(s); };
        o.make_watcher = factory ? factory : [](platform::DirEventHandler h) {
            return Result<std::unique_ptr<platform::DirWatcher>>(std::make_unique<platform::FakeDirWatcher>(h));
        };
        loop = std::make_unique<search::IndexLoop>([this] { return search::index_sources(folders, "/n", true); }, o);
        thread = std::thread([this] { loop->run(); });
    }
    ~LoopRun() {
        signal.request_stop();
        {
            std::lock_guard lk(recorder.mutex);
            recorder.release = true;
        }
        recorder.cv.notify_all();
        if (thread.joinable()) thread.join();
    }
};

TEST(IndexLoop, FirstRefreshAtOnceAndNoWatcherWithoutFolders) {
    LoopRun run;
    auto t0 = Steady::now();
    run.start(10s, 50ms);
    ASSERT_TRUE(run.recorder.wait_count(1, 2s));
    EXPECT_LT(Steady::now() - t0, 1s);
    EXPECT_FALSE(run.loop->has_watcher());
}

TEST(IndexLoop, TwoPokesDuringARefreshGiveExactlyOneMoreAfterThePause) {
    LoopRun run;
    run.recorder.hold_first = true;
    run.start(10s, 200ms);
    ASSERT_TRUE(run.recorder.wait_count(1, 2s));
    run.signal.poke();
    run.signal.poke();
    {
        std::lock_guard lk(run.recorder.mutex);
        run.recorder.release = true;
    }
    run.recorder.cv.notify_all();
    ASSERT_TRUE(run.recorder.wait_count(2, 3s));
    EXPECT_FALSE(run.recorder.wait_count(3, 600ms));
    std::lock_guard lk(run.recorder.mutex);
    EXPECT_GE(run.recorder.starts[1] - run.recorder.ends[0], 200ms);
}

TEST(IndexLoop, APokeDuringThePauseSkipsTheLongWait) {
    LoopRun run;
    run.start(20s, 300ms);
    ASSERT_TRUE(run.recorder.wait_count(1, 2s));
    run.signal.poke();  // ends the wait; the 300 ms pause follows
    std::this_thread::sleep_for(100ms);  // into the pause (serial: the loop's thread wakes within it)
    run.signal.poke();  // arrives during the pause
    ASSERT_TRUE(run.recorder.wait_count(2, 2s));
    // The poke from the pause ends the next wait at once: a third refresh, far sooner than 20 s.
    EXPECT_TRUE(run.recorder.wait_count(3, 2s));
}

TEST(IndexLoop, PokeStormKeepsRefreshesApart) {
    LoopRun run;
    run.start(10s, 100ms);
    ASSERT_TRUE(run.recorder.wait_count(1, 2s));
    std::vector<std::thread> pokers;
    for (int t = 0; t < 4; ++t)
        pokers.emplace_back([&] {
            for (int i = 0; i < 2500; ++i) {
                run.signal.poke();
                if (i % 100 == 0) std::this_thread::sleep_for(5ms);
            }
        });
    for (auto& p : pokers) p.join();
    ASSERT_TRUE(run.recorder.wait_count(2, 3s));
    std::lock_guard lk(run.recorder.mutex);
    for (size_t i = 1; i < run.recorder.starts.size(); ++i)
        EXPECT_GE(run.recorder.starts[i] - run.recorder.ends[i - 1], 100ms);
}

TEST(IndexLoop, WatcherFollowsTheFolderList) {
    platform::FakeDirWatcher::Script script;
    script.refuse["/b"] = "/b: No space left on device (os error 28)";
    auto factory = [&](platform::DirEventHandler h) {
        auto w = std::make_unique<platform::FakeDirWatcher>(h);
        w->script = &script;
        std::lock_guard lk(script.mutex);
        ++script.created;
        script.last = w.get();
        return Result<std::unique_ptr<platform::DirWatcher>>(std::move(w));
    };
    search::PokeSignal signal;
    std::vector<std::string> folders = {"/a", "/b"};
    search::IndexLoop::Options o;
    o.signal = &signal;
    o.refresher = [](const search::IndexSources&) { return Result<search::RefreshResult>(search::RefreshResult{}); };
    o.make_watcher = factory;
    search::IndexLoop loop([&] { return search::index_sources(folders, "/n", true); }, o);

    log::Capture cap;
    loop.turn();
    EXPECT_EQ(script.created, 1);
    EXPECT_EQ(script.watched, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(cap.contains("search: can't watch an added folder: /b: No space left on device (os error 28)"));
    EXPECT_EQ(loop.watched_folders(), folders);
    loop.turn();
    EXPECT_EQ(script.created, 1);  // same list: same watcher, no second warning
    folders = {"/b", "/a"};
    loop.turn();
    EXPECT_EQ(script.created, 2);
    folders = {};
    loop.turn();
    EXPECT_FALSE(loop.has_watcher());
    EXPECT_EQ(script.created, 2);

    // Events: access is ignored; changes mark the folders and poke.
    folders = {"/a"};
    loop.turn();
    Installed<search::Index> index;
    script.last->emit(platform::DirEvent{platform::DirEventKind::Access, "/a/x.md"});
    EXPECT_FALSE(signal.wait(0ms));
    script.last->emit(err("watch failed"));
    EXPECT_FALSE(signal.wait(0ms));
    script.last->emit(platform::DirEvent{platform::DirEventKind::Modify, "/a/x.md"});
    EXPECT_TRUE(signal.wait(0ms));
    EXPECT_TRUE((*search::folder_pass_state().lock())->changed);
}

TEST(IndexLoop, RefreshFailureIsLoggedAndTheLoopGoesOn) {
    search::PokeSignal signal;
    search::IndexLoop::Options o;
    o.signal = &signal;
    int calls = 0;
    o.refresher = [&](const search::IndexSources&) {
        ++calls;
        return Result<search::RefreshResult>(err("Still starting"));
    };
    search::IndexLoop loop([] { return search::index_sources({}, "/n", true); }, o);
    log::Capture cap;
    loop.turn();
    loop.turn();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(cap.contains("search: index refresh failed: Still starting"));
}

TEST(Inotify, ChangesAreReportedAndReadsAreNot) {
    TempDir dir;
    write_text(dir / "old.md", "# Old\n");
    std::mutex m;
    std::condition_variable cv;
    std::vector<platform::DirEvent> events;
    auto watcher = platform::make_dir_watcher([&](const Result<platform::DirEvent>& e) {
        if (!e.ok()) return;
        std::lock_guard lk(m);
        events.push_back(*e);
        cv.notify_all();
    });
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE((*watcher)->watch_recursive(dir.path()).ok());
    auto missing = (*watcher)->watch_recursive(dir / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;

    {
        std::ifstream in(dir / "old.md");
        std::string s;
        std::getline(in, s);
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lk(m);
        EXPECT_TRUE(events.empty()) << events.size();
    }
    stdfs::create_directory(dir / "sub");
    auto wait_for = [&](const stdfs::path& p) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 2s, [&] {
            return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.path == p; });
        });
    };
    ASSERT_TRUE(wait_for(dir / "sub"));
    write_text(dir / "sub" / "new.md", "# New\n");
    EXPECT_TRUE(wait_for(dir / "sub" / "new.md"));
    watcher->reset();  // stops the reader thread
}

TEST(IndexThreadEndToEnd, NewFilesInAnAddedFolderAreIndexedWithinTwoSeconds) {
    TempDir data, added;
    Installed<search::Index> index;
    search::set_copied_source_reader([] { return std::vector<std::string>{}; });
    search::set_data_dir(data.path());
    search::PokeSignal signal;
    search::IndexLoop::Options o;
    o.signal = &signal;  // real 30 s wait and 800 ms pause, real refresh and inotify
    const std::string root = added.path().string();
    search::IndexLoop loop([&] { return search::index_sources({root}, data / "Notes", false); }, o);
    std::thread t([&] { loop.run(); });

    auto ext_count = [&](const std::string& key) -> int64_t {
        auto lease = search::lease_db();
        if (!lease) return -1;
        auto n = lease->db().scalar("SELECT count(*) FROM ext_notes WHERE key = ?1", {sql::Value(key)});
        return n.ok() && *n ? std::get<int64_t>(**n) : -1;
    };
    auto wait_row = [&](const std::string& key, std::chrono::milliseconds limit) {
        return testkit::wait_for([&] { return ext_count(key) == 1; }, limit);
    };
    // The watcher is in place before the first refresh runs: from here every write is seen.
    ASSERT_TRUE(testkit::wait_for([&] { return loop.has_watcher(); }, 5s));
    write_text(added / "standup.md", "# Standup\n\nWe talked about the budget.\n");
    EXPECT_TRUE(wait_row("standup.md", 2500ms));
    // A file written before the new folder's watch exists is found by the refresh its creation asks for.
    stdfs::create_directory(added / "2024");
    write_text(added / "2024" / "retro.md", "# Retro\n\nLessons learned.\n");
    EXPECT_TRUE(wait_row("2024/retro.md", 2500ms));

    signal.request_stop();
    t.join();
}

}  // namespace
