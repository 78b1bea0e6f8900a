#include "recordings/cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/log.hpp"
#include "settings/settings.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86'400;

// Sets the last-write time of a file (or of a link itself) to `secs` since 1970.
void set_mtime(const stdfs::path& p, int64_t secs) {
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct Fixture {
    TempDir dir;
    FakeClock clock{FakeClock::SystemPoint(std::chrono::seconds(kNow))};
    history::Shared history{history::kLockName};
    settings::Recordings settings;
    stdfs::path folder;

    Fixture() {
        settings.folder = (dir / "Audio").string();
        settings.keep_days = 7;
        folder = dir / "Audio" / "Transcribe";
        stdfs::create_directories(folder);
        auto db = history::open_db(dir / "history.db");
        EXPECT_TRUE(db.ok());
        **history.lock() = std::move(db).value();
    }

    stdfs::path file(const std::string& name, int64_t age_secs) {
        auto p = folder / name;
        testkit::write_text(p, "OggS");
        set_mtime(p, kNow - age_secs);
        return p;
    }

    void row(const std::string& status, const std::string& audio_path) {
        auto g = history.lock();
        auto r = (**g)->run(
            "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, "
            "audio_path, status) VALUES ('2026-01-01T00:00:00Z', 't', 't', 1, 'p', 'm', 'paste', ?1, ?2)",
            {audio_path, status});
        ASSERT_TRUE(r.ok()) << r.error().message;
    }

    std::set<std::string> left() {
        std::set<std::string> out;
        for (const auto& e : stdfs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
};

bool any_deleted_line(const log::Capture& cap) {
    for (const auto& l : cap.lines())
        if (l.message.find("recordings older than") != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(RecordingsCleanup, DeletesAnOldRecordingOfADeliveredDictation) {
    Fixture f;
    auto old = f.file("qvr-20260101-100000.ogg", 8 * kDay);
    f.row("ok", old.string());
    log::Capture cap;
    EXPECT_EQ(recordings::clean_up(f.settings, &f.history, f.clock), 1u);
    EXPECT_FALSE(stdfs::exists(old));
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].message, "deleted 1 recordings older than 7 days");
    // The row keeps its path; it just has no audio any more.
    auto g = f.history.lock();
    auto r = history::row_by_id(***g, 1);
    ASSERT_TRUE(r.ok() && *r);
    EXPECT_EQ((*r)->audio_path, old.string());
    EXPECT_FALSE((*r)->has_audio);
}

TEST(RecordingsCleanup, TouchesOnlyOldRecordingsOfNoFailedDictation) {
    Fixture f;
    f.file("qvr-ok.ogg", 8 * kDay);
    f.file("qvr-upper-ext.OGG", 8 * kDay);
    f.file("qvr-no-row.ogg", 30 * kDay);
    f.file("qvr-failed.ogg", 8 * kDay);
    f.file("qvr-failed-plain.ogg", 8 * kDay);
    f.file("qvr-young.ogg", 6 * kDay);
    f.file("qvr-just-inside.ogg", 7 * kDay);  // exactly at the cut-off: not older
    f.file("QVR-upper-name.ogg", 8 * kDay);
    f.file("notes.ogg", 8 * kDay);
    f.file("qvr-other.wav", 8 * kDay);
    f.file("qvr-x.ogg.bak", 8 * kDay);
    // A subfolder named like a recording, with an old recording inside.
    stdfs::create_directory(f.folder / "qvr-sub.ogg");
    testkit::write_text(f.folder / "qvr-sub.ogg" / "qvr-inner.ogg", "OggS");
    set_mtime(f.folder / "qvr-sub.ogg" / "qvr-inner.ogg", kNow - 9 * kDay);
    set_mtime(f.folder / "qvr-sub.ogg", kNow - 9 * kDay);
    // A link named like a recording, pointing at an old recording outside the folder.
    testkit::write_text(f.dir / "outside.ogg", "OggS");
    set_mtime(f.dir / "outside.ogg", kNow - 9 * kDay);
    ASSERT_EQ(::symlink((f.dir / "outside.ogg").c_str(), (f.folder / "qvr-link.ogg").c_str()), 0);
    set_mtime(f.folder / "qvr-link.ogg", kNow - 9 * kDay);

    f.row("ok", (f.folder / "qvr-ok.ogg").string());
    // The failed take's path as stored under another spelling of the same file.
    f.row("failed", (f.dir / "Audio" / "." / "Transcribe" / "..").string() + "//Transcribe/qvr-failed.ogg");
    f.row("failed", (f.folder / "qvr-failed-plain.ogg").string());

    log::Capture cap;
    EXPECT_EQ(recordings::clean_up(f.settings, &f.history, f.clock), 3u);
    std::set<std::string> want = {"qvr-failed.ogg", "qvr-failed-plain.ogg", "qvr-young.ogg", "qvr-just-inside.ogg",
                                  "QVR-upper-name.ogg", "notes.ogg", "qvr-other.wav", "qvr-x.ogg.bak", "qvr-sub.ogg",
                                  "qvr-link.ogg"};
    EXPECT_EQ(f.left(), want);
    EXPECT_TRUE(stdfs::exists(f.folder / "qvr-sub.ogg" / "qvr-inner.ogg"));
    EXPECT_TRUE(stdfs::exists(f.dir / "outside.ogg"));
    EXPECT_TRUE(cap.contains("deleted 3 recordings older than 7 days"));
}

TEST(RecordingsCleanup, DeletesNothingWhenItMustNot) {
    struct Case {
        const char* name;
        uint32_t keep_days;
        int setup;  // 0 normal, 1 no history handle, 2 no connection yet, 3 poisoned lock, 4 query fails
    };
    const Case cases[] = {
        {"keep for ever", 0, 0},
        {"largest day count", 4294967295u, 0},
        {"days beyond the clock's range", 200'000, 0},
        {"no history handle", 7, 1},
        {"history not opened yet", 7, 2},
        {"poisoned history lock", 7, 3},
        {"query fails", 7, 4},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.settings.keep_days = c.keep_days;
        auto p = f.file("qvr-old.ogg", 400 * kDay);
        set_mtime(p, 0);  // as old as a file time gets here
        history::Shared* h = &f.history;
        if (c.setup == 1) h = nullptr;
        if (c.setup == 2) (**f.history.lock()).reset();
        if (c.setup == 3) f.history.poison();
        if (c.setup == 4) {
            ASSERT_TRUE((**f.history.lock())->exec("DROP TABLE dictations").ok());
        }
        log::Capture cap;
        EXPECT_EQ(recordings::clean_up(f.settings, h, f.clock), 0u) << c.name;
        EXPECT_TRUE(stdfs::exists(p)) << c.name;
        EXPECT_FALSE(any_deleted_line(cap)) << c.name;
    }
}

TEST(RecordingsCleanup, NothingOldEnoughOrNoFolderLogsNothing) {
    Fixture f;
    f.file("qvr-new.ogg", 1 * kDay);
    log::Capture cap;
    EXPECT_EQ(recordings::clean_up(f.settings, &f.history, f.clock), 0u);
    EXPECT_EQ(f.left(), std::set<std::string>{"qvr-new.ogg"});
    f.settings.folder = (f.dir / "missing").string();
    EXPECT_EQ(recordings::clean_up(f.settings, &f.history, f.clock), 0u);
    EXPECT_FALSE(any_deleted_line(cap));
}

TEST(RecordingsCleanup, UsesTheDefaultAudioFolderWhenNoneIsSet) {
    Fixture f;
    ScopedEnv home("HOME", f.dir.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (f.dir / "config").string());
    const auto def = f.dir / "Documents" / "Quevra Voice" / "Audio" / "Transcribe";
    EXPECT_EQ(recordings::dictation_audio_folder(""), def);
    EXPECT_EQ(recordings::dictation_audio_folder(" \t"), def);
    EXPECT_EQ(recordings::dictation_audio_folder("  /srv/rec  "), stdfs::path("/srv/rec/Transcribe"));

    stdfs::create_directories(def);
    testkit::write_text(def / "qvr-a.ogg", "OggS");
    set_mtime(def / "qvr-a.ogg", kNow - 8 * kDay);
    f.settings.folder = "  ";
    EXPECT_EQ(recordings::clean_up(f.settings, &f.history, f.clock), 1u);
    EXPECT_FALSE(stdfs::exists(def / "qvr-a.ogg"));
}
