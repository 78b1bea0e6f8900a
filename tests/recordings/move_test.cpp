// Moving the saved recordings: files, history rows, the setting and the progress events.
#include "recordings/move.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "core/log.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::recordings {
namespace {

namespace stdfs = std::filesystem;
using testkit::TempDir;

const char* kNames[] = {"qvr-20260301-100000-001.ogg", "qvr-20260301-100001-002.ogg", "qvr-20260301-100002-003.ogg"};

class Move : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir = root.path() / "old" / "Transcribe";
        new_dir = root.path() / "new" / "Transcribe";
        stdfs::create_directories(old_dir);
        for (const char* n : kNames) testkit::write_text(old_dir / n, std::string("opus bytes of ") + n);
        testkit::write_text(old_dir / "notes.txt", "mine");
        auto db = history::open_db(root.path() / history::kFileName);
        ASSERT_TRUE(db);
        *shared.lock_or_die() = std::move(db).value();
        for (const char* n : kNames) add_row((old_dir / n).string());
        add_row("/elsewhere/qvr-1.ogg");
        settings = std::make_shared<state::SharedSettings>(root.path(), settings::Settings{});
        hooks.history = &shared;
        hooks.emit = [this](const MoveProgress& p) { events.push_back(p); };
        hooks.change_setting = [this](const std::string& text) {
            settings->update([&](settings::Settings& s) { s.recordings.folder = text; });
        };
    }
    void add_row(const std::string& path) {
        auto g = shared.lock_or_die();
        ASSERT_TRUE((*g)->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, "
                              "inserted_via, audio_path) VALUES ('2026-03-01T10:00:00Z', 't', 't', 1, 'p', 'm', "
                              "'paste', ?1)",
                              {path}));
    }
    std::vector<std::string> paths() {
        auto g = shared.lock_or_die();
        auto st = (*g)->prepare("SELECT audio_path FROM dictations ORDER BY id");
        std::vector<std::string> out;
        while (*st->step()) out.push_back(st->text(0));
        return out;
    }
    std::string saved_setting() {
        if (!stdfs::exists(root.path() / "settings.json")) return "";
        return testkit::read_text(root.path() / "settings.json");
    }

    TempDir root;
    stdfs::path old_dir, new_dir;
    history::Shared shared{history::kLockName};
    std::shared_ptr<state::SharedSettings> settings;
    std::vector<MoveProgress> events;
    MoveHooks hooks;
};

TEST_F(Move, MovesRecordingsRowsAndSetting) {
    stdfs::create_symlink(old_dir / kNames[0], old_dir / "qvr-link.ogg");
    log::Capture logs;
    move_folder(old_dir, new_dir, (root.path() / "new").string(), hooks);

    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.front(), (MoveProgress{0, 3, false, std::nullopt}));
    EXPECT_EQ(events[1], (MoveProgress{1, 3, false, std::nullopt}));
    EXPECT_EQ(events.back(), (MoveProgress{3, 3, true, std::nullopt}));
    EXPECT_EQ(json::write(progress_json(events.back())), "{\"done\":3,\"total\":3,\"finished\":true,\"error\":null}");
    for (const char* n : kNames) {
        EXPECT_FALSE(stdfs::exists(old_dir / n)) << n;
        EXPECT_EQ(testkit::read_text(new_dir / n), std::string("opus bytes of ") + n);
    }
    EXPECT_TRUE(stdfs::exists(old_dir / "notes.txt"));
    EXPECT_TRUE(stdfs::is_symlink(old_dir / "qvr-link.ogg"));
    EXPECT_FALSE(stdfs::exists(new_dir / "qvr-link.ogg"));
    EXPECT_EQ(paths(), (std::vector<std::string>{(new_dir / kNames[0]).string(), (new_dir / kNames[1]).string(),
                                                 (new_dir / kNames[2]).string(), "/elsewhere/qvr-1.ogg"}));
    EXPECT_NE(saved_setting().find((root.path() / "new").string()), std::string::npos);
    EXPECT_TRUE(logs.contains("moved 3 recordings to the new Audio folder"));
}

TEST_F(Move, NameAlreadyThereStopsWithNothingLost) {
    stdfs::create_directories(new_dir);
    testkit::write_text(new_dir / kNames[2], "someone else's");
    move_folder(old_dir, new_dir, "new", hooks);

    const std::string message = "Move stopped, nothing was lost: " + (new_dir / kNames[2]).string() + " is already there";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (MoveProgress{0, 0, true, message}));
    EXPECT_FALSE(stdfs::exists(new_dir / kNames[0]));
    EXPECT_FALSE(stdfs::exists(new_dir / kNames[1]));
    EXPECT_EQ(testkit::read_text(new_dir / kNames[2]), "someone else's");
    for (const char* n : kNames) EXPECT_TRUE(stdfs::exists(old_dir / n)) << n;
    EXPECT_EQ(paths()[0], (old_dir / kNames[0]).string());
    EXPECT_EQ(settings->snapshot().recordings.folder, "");
    EXPECT_EQ(saved_setting(), "");
}

TEST_F(Move, FailedHistoryRewriteKeepsEverything) {
    {
        auto g = shared.lock_or_die();
        ASSERT_TRUE((*g)->exec("CREATE TEMP TRIGGER frozen BEFORE UPDATE ON dictations "
                               "BEGIN SELECT RAISE(ABORT, 'rows are frozen'); END;"));
    }
    log::Capture logs;
    move_folder(old_dir, new_dir, "new", hooks);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (MoveProgress{0, 0, true, std::string("Move stopped, nothing was lost: rows are frozen")}));
    EXPECT_TRUE(logs.contains("moving recordings failed; kept the old folder: Move stopped, nothing was lost: rows are frozen"));
    for (const char* n : kNames) {
        EXPECT_TRUE(stdfs::exists(old_dir / n)) << n;
        EXPECT_FALSE(stdfs::exists(new_dir / n)) << n;
    }
    EXPECT_EQ(paths()[1], (old_dir / kNames[1]).string());
    EXPECT_EQ(settings->snapshot().recordings.folder, "");
}

TEST_F(Move, PoisonedHistoryLockStopsTheMove) {
    std::thread([&] {
        try {
            auto g = shared.lock_or_die();
            throw 1;
        } catch (int) {
        }
    }).join();
    move_folder(old_dir, new_dir, "new", hooks);
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(events.back().error);
    EXPECT_EQ(events.back().error->rfind("Move stopped, nothing was lost: ", 0), 0u);
    for (const char* n : kNames) EXPECT_TRUE(stdfs::exists(old_dir / n)) << n;
    EXPECT_FALSE(stdfs::exists(new_dir / kNames[0]));
}

TEST_F(Move, SameFolderWithTrailingSlashCopiesNothing) {
    move_folder(old_dir, stdfs::path(old_dir.string() + "/"), "same", hooks);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (MoveProgress{0, 0, true, std::nullopt}));
    for (const char* n : kNames) EXPECT_TRUE(stdfs::exists(old_dir / n));
    EXPECT_EQ(settings->snapshot().recordings.folder, "same");
}

TEST_F(Move, EmptyFolderIsDoneAtOnce) {
    const stdfs::path empty = root.path() / "empty";
    stdfs::create_directories(empty);
    move_folder(empty, new_dir, "new", hooks);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (MoveProgress{0, 0, false, std::nullopt}));
    EXPECT_EQ(events[1], (MoveProgress{0, 0, true, std::nullopt}));
    EXPECT_EQ(settings->snapshot().recordings.folder, "new");
}

TEST_F(Move, NewFolderInsideTheOldOne) {
    const stdfs::path inner = old_dir / "inner";
    move_folder(old_dir, inner, "inner", hooks);
    EXPECT_EQ(events.back(), (MoveProgress{3, 3, true, std::nullopt}));
    for (const char* n : kNames) EXPECT_TRUE(stdfs::exists(inner / n));
    EXPECT_TRUE(stdfs::exists(old_dir / "notes.txt"));
}

TEST_F(Move, FolderThatCannotBeMade) {
    testkit::write_text(root.path() / "blocker", "a file");
    move_folder(old_dir, root.path() / "blocker" / "Transcribe", "x", hooks);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].error);
    EXPECT_EQ(events[0].error->rfind("Couldn't create the folder: ", 0), 0u) << *events[0].error;
    for (const char* n : kNames) EXPECT_TRUE(stdfs::exists(old_dir / n));
    EXPECT_EQ(settings->snapshot().recordings.folder, "");
}

TEST_F(Move, WorksOnItsOwnThread) {
    OwnedThreads owner;
    std::atomic<bool> done{false};
    ASSERT_TRUE(start_move(owner, old_dir, new_dir, "new", hooks, [&] { done = true; }));
    EXPECT_TRUE(owner.join_for(std::chrono::seconds(10)).empty());
    EXPECT_TRUE(done);
    EXPECT_EQ(events.back(), (MoveProgress{3, 3, true, std::nullopt}));
    // An owner that is stopping starts no move.
    owner.request_stop();
    EXPECT_FALSE(start_move(owner, new_dir, old_dir, "old", hooks));
}

// A stop asked part way (before the first copy, after some, after the last one): every recording
// is whole in the old folder and nowhere else, the history and the setting are as they were, and
// nothing is sent from the stop on.
TEST_F(Move, StopPartWayLeavesEveryRecordingOnceInTheOldFolder) {
    const std::string big(1 << 20, 'b');  // many blocks of the copy
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "qvr-20260302-%06d-%03d.ogg", i, i);
        names.push_back(name);
        testkit::write_text(old_dir / name, i == 60 ? big : "opus " + std::to_string(i));
    }
    for (const char* n : kNames) names.push_back(n);
    const std::vector<std::string> rows_before = paths();
    struct Case {
        const char* name;
        uint64_t stop_after;  // copies done when the stop is asked
    };
    for (const Case& c : {Case{"before the first copy", 0}, Case{"part way", 40}, Case{"after the last copy", 123}}) {
        std::stop_source source;
        bool stopped = false;
        int after_stop = 0;
        events.clear();
        hooks.emit = [&](const MoveProgress& p) {
            if (stopped) ++after_stop;
            events.push_back(p);
            if (p.total && p.done == c.stop_after) {
                source.request_stop();
                stopped = true;
            }
        };
        log::Capture logs;
        move_folder(old_dir, new_dir, "new", hooks, source.get_token());
        EXPECT_TRUE(stopped) << c.name;
        EXPECT_EQ(after_stop, 0) << c.name;
        EXPECT_EQ(events.size(), c.stop_after + 1) << c.name;
        for (const MoveProgress& e : events) EXPECT_FALSE(e.finished) << c.name;
        EXPECT_TRUE(logs.contains("moving recordings called off; kept the old folder")) << c.name;
        for (const std::string& n : names) {
            EXPECT_TRUE(stdfs::exists(old_dir / n)) << c.name << " " << n;
            EXPECT_FALSE(stdfs::exists(new_dir / n)) << c.name << " " << n;
        }
        EXPECT_EQ(testkit::read_text(old_dir / names[60]), big) << c.name;
        EXPECT_EQ(paths(), rows_before) << c.name;
        EXPECT_EQ(settings->snapshot().recordings.folder, "") << c.name;
    }
}

}  // namespace
}  // namespace mondrel::recordings
