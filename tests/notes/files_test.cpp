#include "notes/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/rename_seam.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::files;
using mondrel::testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {

Note new_note(const stdfs::path& folder, std::string title = "Weekly sync") {
    Note n;
    n.id = 1;
    n.created_at = "2025-03-04T10:15:00+01:00";
    n.title = std::move(title);
    n.folder = folder.string();
    n.status = "recording";
    n.template_id = "meeting-notes";
    return n;
}

std::vector<std::string> entries(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::atomic<int> g_fail_renames{0};
int failing_rename(const char* from, const char* to) {
    if (g_fail_renames > 0) {
        --g_fail_renames;
        errno = EBUSY;
        return -1;
    }
    return testkit::real_rename(from, to);
}

struct RenameSeam {
    explicit RenameSeam(int failures) {
        g_fail_renames = failures;
        testkit::set_rename_hook(&failing_rename);
    }
    ~RenameSeam() { testkit::set_rename_hook(nullptr); }
};

}  // namespace

TEST(NoteFiles, NewNoteFolderWithMarker) {
    TempDir t;
    Note n = new_note(t.path());
    n.folder = free_folder_path(t.path(), n).string();
    EXPECT_EQ(stdfs::path(n.folder).filename(), "2025-03-04 Weekly sync");
    auto dir = write_note_folder(n, {});
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(dir->string(), n.folder);
    EXPECT_EQ(entries(*dir), (std::vector<std::string>{".quevravoice", "summary.md", "transcript.md"}));
    EXPECT_EQ(testkit::read_text(*dir / ".quevravoice"),
              "Quevra Voice made this note folder. It only changes folders that have this file.\r\nnote: 1\r\n");

    // An edited line brings .original; reverting it takes the file and the empty folder away.
    n.segments = {{0, 1000, "me", "new", std::string("old")}};
    n.typed = {{5, "typed", ""}};
    ASSERT_TRUE(write_note_folder(n, {}).ok());
    EXPECT_TRUE(stdfs::exists(*dir / ".original" / "transcript.md"));
    EXPECT_TRUE(stdfs::exists(*dir / "notes.md"));
    n.segments[0].original.reset();
    n.typed.clear();
    ASSERT_TRUE(write_note_folder(n, {}).ok());
    EXPECT_EQ(entries(*dir), (std::vector<std::string>{".quevravoice", "summary.md", "transcript.md"}));
}

// The program keeps its own files private, but the notes folder is the user's own: note folders
// and files get the modes the user's mask gives.
TEST(NoteFiles, NoteFoldersKeepTheUsersModes) {
    const mode_t before = ::umask(022);
    fs::use_private_modes();
    TempDir t;
    Note n = new_note(t.path());
    n.folder = (t / "Quevra Voice" / "Notes" / "2025-03-04 Weekly sync").string();
    auto dir = write_note_folder(n, {});
    ::umask(before);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    auto modes = [](const stdfs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
    };
    EXPECT_EQ(modes(t / "Quevra Voice"), 0755u);
    EXPECT_EQ(modes(*dir), 0755u);
    for (const char* f : {".quevravoice", "summary.md", "transcript.md"}) EXPECT_EQ(modes(*dir / f), 0644u) << f;
}

TEST(NoteFiles, Ownership) {
    TempDir t;
    const std::string created = "2025-03-04T10:15:00+01:00";
    auto make = [&](const std::string& name) {
        stdfs::create_directory(t.path() / name);
        return t.path() / name;
    };
    auto marked = make("marked");
    testkit::write_text(marked / ".quevravoice", "x");
    EXPECT_TRUE(folder_is_ours(marked, created));

    auto marker_dir = make("marker-dir");
    stdfs::create_directory(marker_dir / ".quevravoice");
    EXPECT_FALSE(folder_is_ours(marker_dir, created));  // not empty, no date line

    auto marker_link = make("marker-link");
    testkit::write_text(t.path() / "elsewhere", "x");
    stdfs::create_symlink(t.path() / "elsewhere", marker_link / ".quevravoice");
    EXPECT_FALSE(folder_is_ours(marker_link, created));

    EXPECT_TRUE(folder_is_ours(make("empty"), created));

    auto by_summary = make("by-summary");
    testkit::write_text(by_summary / "summary.md", "---\ntitle: \"x\"\n  date: " + created + "  \r\nmore\n");
    EXPECT_TRUE(folder_is_ours(by_summary, created));

    auto by_transcript = make("by-transcript");
    std::string lines;
    for (int i = 0; i < 11; ++i) lines += "line\n";
    testkit::write_text(by_transcript / "transcript.md", lines + "date: " + created + "\n");
    EXPECT_TRUE(folder_is_ours(by_transcript, created));

    auto too_late = make("too-late");
    testkit::write_text(too_late / "summary.md", lines + "x\ndate: " + created + "\n");
    EXPECT_FALSE(folder_is_ours(too_late, created));
}

TEST(NoteFiles, ForeignFolderIsLeftAlone) {
    TempDir t;
    auto foreign = t.path() / "2025-03-04 Weekly sync";
    stdfs::create_directory(foreign);
    testkit::write_text(foreign / "summary.md", "mine\n");
    log::Capture logs;
    Note n = new_note(foreign);
    auto dir = write_note_folder(n, {});
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->filename(), "2025-03-04 Weekly sync 1015");
    EXPECT_EQ(entries(foreign), std::vector<std::string>{"summary.md"});
    EXPECT_EQ(testkit::read_text(foreign / "summary.md"), "mine\n");
    EXPECT_TRUE(logs.contains("a note folder isn't Quevra Voice's; the note gets a new one"));

    // A foreign folder without a parent to move to: refused, nothing touched.
    Note root = new_note("/");
    auto r = write_note_folder(root, {});
    EXPECT_FALSE(r.ok());
}

TEST(NoteFiles, Naming) {
    struct Case {
        const char* title;
        const char* name;
    };
    const Case cases[] = {
        {"Q3: plan/budget?", "Q3 plan budget"},
        {"\"*/:<>?\\|", "Note"},
        {"  a\tb\x01\x7f c  ", "a b c"},
        {"..", "Note"},
        {"../../etc", ".. .. etc"},
        {"Ends with dots. . .", "Ends with dots"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.title), c.name) << c.title;
    std::string long_title = std::string(78, 'a') + ". x" + std::string(20, 'b');
    EXPECT_EQ(safe_file_name(long_title), std::string(78, 'a'));
    EXPECT_EQ(safe_file_name(std::string(100, 'z')).size(), 80u);

    Note n = new_note("/n/x", "Sync");
    EXPECT_EQ(folder_name_candidates(n), (std::vector<std::string>{"2025-03-04 Sync", "2025-03-04 Sync 1015"}));
    n.folder_style = 1;
    EXPECT_EQ(folder_name_candidates(n), std::vector<std::string>{"2025-03-04 1015 Sync"});
    n.created_at = "yesterday";
    EXPECT_EQ(folder_name_candidates(n), std::vector<std::string>{"0000-00-00 0000 Sync"});
    EXPECT_EQ(dated_title_name("bad", "T"), "0000-00-00 T");
}

TEST(NoteFiles, TitlesNeverLeaveTheNotesFolder) {
    TempDir t;
    for (const char* title : {"../../outside", "..", "/etc/passwd", "a\nb\x02", "...."}) {
        Note n = new_note(t.path(), title);
        n.folder = free_folder_path(t.path(), n).string();
        auto dir = write_note_folder(n, {});
        ASSERT_TRUE(dir.ok()) << title;
        EXPECT_EQ(dir->parent_path(), t.path()) << title;
    }
}

TEST(NoteFiles, RenamesForTitleAndNumbering) {
    TempDir t;
    Note n = new_note(t.path());
    n.folder = free_folder_path(t.path(), n).string();
    auto dir = *write_note_folder(n, {});
    testkit::write_text(dir / "mine.txt", "user file");

    n.title = "Retro";
    n.folder = dir.string();
    auto renamed = *write_note_folder(n, {});
    EXPECT_EQ(renamed.filename(), "2025-03-04 Retro");
    EXPECT_EQ(testkit::read_text(renamed / "mine.txt"), "user file");
    EXPECT_FALSE(stdfs::exists(dir));

    // A case-only change renames straight to the new case, in both styles.
    n.folder = renamed.string();
    n.title = "RETRO";
    auto upper = *write_note_folder(n, {});
    EXPECT_EQ(upper.filename(), "2025-03-04 RETRO");
    Note old_style = new_note(t.path(), "plan");
    old_style.id = 2;
    old_style.folder_style = 1;
    old_style.folder = free_folder_path(t.path(), old_style).string();
    auto p1 = *write_note_folder(old_style, {});
    old_style.folder = p1.string();
    old_style.title = "Plan";
    EXPECT_EQ((*write_note_folder(old_style, {})).filename(), "2025-03-04 1015 Plan");

    // A name taken by another folder gets " (2)"; a numbered name is kept.
    stdfs::create_directory(t.path() / "2025-03-04 Board");
    stdfs::create_directory(t.path() / "2025-03-04 Board 1015");
    n.folder = upper.string();
    n.title = "Board";
    auto numbered = *write_note_folder(n, {});
    EXPECT_EQ(numbered.filename(), "2025-03-04 Board 1015 (2)");
    n.folder = numbered.string();
    EXPECT_EQ(*write_note_folder(n, {}), numbered);
}

TEST(NoteFiles, AWriteWithTheOldPathFindsTheRenamedFolderByItsMarker) {
    TempDir t;
    Note n = new_note(t.path());
    n.folder = free_folder_path(t.path(), n).string();
    auto dir = *write_note_folder(n, {});
    // A marker from before markers named their note gets the id at the next write.
    testkit::write_text(dir / ".quevravoice", std::string(kMarkerText));
    testkit::write_text(dir / "mine.txt", "user file");
    const std::string old_path = n.folder;
    n.title = "Retro";
    auto renamed = *write_note_folder(n, {});
    EXPECT_EQ(testkit::read_text(renamed / ".quevravoice"), marker_text(1));
    EXPECT_EQ(marker_note_id(renamed), 1);

    // The row still names the old path (the save never came): the next write goes to the renamed
    // folder instead of making a new one.
    n.folder = old_path;
    n.title = "Retro again";
    auto again = write_note_folder(n, {});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->filename(), "2025-03-04 Retro again");
    EXPECT_EQ(entries(t.path()), std::vector<std::string>{"2025-03-04 Retro again"});
    EXPECT_EQ(testkit::read_text(*again / "mine.txt"), "user file");

    // A folder whose marker names the note but whose Markdown is another note's (an id from a
    // database started afresh) is not taken.
    Note other = new_note(t.path(), "Other");
    other.created_at = "2025-03-04T11:00:00+01:00";
    other.folder = (t.path() / "2025-03-04 Gone").string();
    auto fresh = write_note_folder(other, {});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->filename(), "2025-03-04 Other");
    EXPECT_EQ(entries(t.path()), (std::vector<std::string>{"2025-03-04 Other", "2025-03-04 Retro again"}));
}

TEST(NoteFiles, DeferredRenameWritesIntoTheOldFolder) {
    TempDir t;
    FakeClock clock;
    Note n = new_note(t.path());
    n.folder = free_folder_path(t.path(), n).string();
    auto dir = *write_note_folder(n, {}, clock);
    n.folder = dir.string();
    n.title = "Renamed";
    log::Capture logs;
    {
        RenameSeam seam(30);
        auto r = write_note_folder(n, {}, clock);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, dir);
    }
    EXPECT_TRUE(logs.contains("note folder rename deferred (in use)"));
    EXPECT_NE(testkit::read_text(dir / "summary.md").find("# Renamed"), std::string::npos);
    auto again = write_note_folder(n, {}, clock);
    EXPECT_EQ(again->filename(), "2025-03-04 Renamed");
}

TEST(NoteFiles, AtomicWriteRetriesAndCleansUp) {
    TempDir t;
    FakeClock clock;
    auto target = t.path() / "summary.md";
    {
        RenameSeam seam(19);
        ASSERT_TRUE(write_atomic(target, "ok\n", clock).ok());
    }
    EXPECT_EQ(testkit::read_text(target), "ok\n");
    {
        RenameSeam seam(20);
        auto s = write_atomic(target, "new\n", clock);
        EXPECT_FALSE(s.ok());
    }
    EXPECT_EQ(testkit::read_text(target), "ok\n");
    EXPECT_FALSE(stdfs::exists(t.path() / "summary.md.part"));
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(50 * 39));
}

TEST(NoteFiles, ConcurrentWritesOfOneNoteNeverMix) {
    TempDir t;
    Note base = new_note(t.path());
    base.folder = free_folder_path(t.path(), base).string();
    base.status = "ready";
    auto dir = *write_note_folder(base, {});
    base.folder = dir.string();
    Note a = base, b = base;
    a.summary = std::string(200000, 'a');
    b.summary = std::string(200000, 'b');
    std::string want_a = render_summary(a, {}), want_b = render_summary(b, {});
    std::atomic<bool> ok{true};
    auto run = [&](const Note& n) {
        for (int i = 0; i < 50; ++i)
            if (!write_note_folder(n, {}).ok()) ok = false;
    };
    std::thread ta(run, std::cref(a)), tb(run, std::cref(b));
    ta.join();
    tb.join();
    EXPECT_TRUE(ok);
    std::string got = testkit::read_text(dir / "summary.md");
    EXPECT_TRUE(got == want_a || got == want_b);
    for (const auto& e : entries(dir)) EXPECT_EQ(e.find(".part"), std::string::npos) << e;
}

TEST(NoteFiles, WriteScalesLinearly) {
    auto make = [](const TempDir& t, int lines) {
        Note n = new_note(t.path());
        n.status = "ready";
        n.folder = (t.path() / "n").string();
        n.speakers = {{"me", 1, "Me", true, "", false}, {"s2", 2, "Ann", false, "", false}};
        for (int i = 0; i < lines; ++i)
            n.segments.push_back({static_cast<uint64_t>(i) * 1000, static_cast<uint64_t>(i) * 1000 + 900,
                                  i % 2 ? "s2" : "me", "A line of talk number " + std::to_string(i), std::nullopt});
        for (int i = 0; i < 50; ++i) n.images.push_back({"img " + std::to_string(i) + ".png", i * 60000ull, "", "paste"});
        for (int i = 0; i < 200; ++i) n.typed.push_back({i * 7000ull, "typed " + std::to_string(i), i % 2 ? "action" : ""});
        n.summary = "Summary [05:00 snip]";
        return n;
    };
    auto time_once = [](const Note& n) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(write_note_folder(n, {}).ok());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    TempDir ts, tl;
    Note small_note = make(ts, 3000), large_note = make(tl, 6000);
    // Interleaved runs, best of each: disk flushes and other work vary alike for both sizes.
    double small = 1e9, large = 1e9;
    for (int run = 0; run < 9; ++run) {
        small = std::min(small, time_once(small_note));
        large = std::min(large, time_once(large_note));
    }
    // Linear work doubles; anything quadratic would give four times.
    EXPECT_LE(large, 3.0 * small) << "3000: " << small << " s, 6000: " << large << " s";
}
