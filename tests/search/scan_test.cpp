#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <regex>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "search/added_folders.hpp"
#include "search/db.hpp"
#include "search/print.hpp"
#include "search/scan.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"
#include "row_counts.hpp"

using namespace mondrel;
using namespace mondrel::search;
namespace fsx = std::filesystem;
using mondrel::testkit::TempDir;

namespace {

struct Row {
    int64_t id;
    std::string root, key, dir, title, files;
    std::optional<std::string> audio;
    std::string stamp;
};

class ScanTest : public ::testing::Test {
protected:
    Installed<search::Index> index;
    void SetUp() override {
        fsx::create_directories(data);
        search::set_data_dir(data);
        tzset();
    }
    void TearDown() override { tzset(); }

    fsx::path write(const fsx::path& p, const std::string& text) {
        fsx::create_directories(p.parent_path());
        testkit::write_text(p, text);
        return p;
    }
    static void set_mtime(const fsx::path& p, int64_t secs, long nanos = 0) {
        struct timespec ts[2] = {{secs, nanos}, {secs, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    }
    static void sparse(const fsx::path& p, off_t size) {
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    std::map<std::string, Row> rows(const std::string& root) {
        std::map<std::string, Row> out;
        auto lease = search::lease_db();
        EXPECT_TRUE(lease.ok());
        auto st = lease->db().prepare("SELECT id, root, key, dir, title, files, audio, stamp FROM ext_notes WHERE root = ?1");
        st->bind(1, root);
        while (*st->step())
            out[st->text(2)] =
                Row{st->i64(0), st->text(1), st->text(2), st->text(3), st->text(4), st->text(5), st->opt_text(6), st->text(7)};
        return out;
    }
    int64_t count(const std::string& sql, const std::vector<sql::Value>& params = {}) {
        auto lease = search::lease_db();
        EXPECT_TRUE(lease.ok());
        auto v = lease->db().scalar(sql, params);
        EXPECT_TRUE(v.ok()) << sql;
        return std::get<int64_t>(**v);
    }
    std::optional<sql::Value> value(const std::string& sql, const std::vector<sql::Value>& params = {}) {
        auto lease = search::lease_db();
        auto v = lease->db().scalar(sql, params);
        EXPECT_TRUE(v.ok()) << sql;
        return *v;
    }
    IndexSources sources(std::vector<std::string> folders) {
        return search::index_sources(std::move(folders), notes_folder, false);
    }

    testkit::ScopedEnv tz{"TZ", "Europe/Berlin"};
    TempDir tmp;
    fsx::path data = tmp / "data";
    fsx::path notes_folder = tmp / "Quevra Notes";
    fsx::path root = tmp / "Meetings";
};

TEST_F(ScanTest, PathKeys) {
    EXPECT_EQ(folders::normalize_path("/x//Notes///"), "/x/Notes");
    EXPECT_EQ(folders::normalize_path("/"), "/");
    EXPECT_EQ(folders::prefix_key("/x/Notes"), "/x/Notes/");
    EXPECT_EQ(folders::prefix_key("///"), "/");
    EXPECT_TRUE(folders::same_path("/x/Notes/", "/x//Notes"));
    EXPECT_FALSE(folders::same_path("/x/Notes", "/x/notes"));
    EXPECT_TRUE(folders::path_within("/x/Notes/Team", "/x/Notes"));
    EXPECT_TRUE(folders::path_within("/x/Notes", "/x/Notes/"));
    EXPECT_FALSE(folders::path_within("/x/Notes2", "/x/Notes"));
    EXPECT_TRUE(folders::path_within("/x", "/"));
    EXPECT_EQ(folders::relative_path("/x/M/", "/x/M/2024/a.md"), "2024/a.md");
    EXPECT_EQ(folders::relative_path("/x/M", "/x/M"), ".");
    EXPECT_EQ(folders::relative_path("/x/M", "/y/a.md"), ".");
    EXPECT_EQ(folders::badge_of("/x/Work/Meetings/"), "Meetings");
    EXPECT_EQ(folders::badge_of("/"), "/");
}

TEST_F(ScanTest, FixtureTreeGivesTheNotesOfThePart) {
    write(root / "Folder" / "summary.md", "# S\nSummary text\n");
    write(root / "Folder" / "transcript.md", "[0:01] Anna: hello\n");
    write(root / "Folder" / "notes.md", "typed\n");
    write(root / "Folder" / "audio.m4a", "aud");
    write(root / "Folder" / "sub" / "inner.md", "not walked\n");
    write(root / "TDir" / "Transcript-2024-06-10.TXT", "[0:01] Bob: hi\n");
    write(root / "TDir" / "other.md", "other\n");
    write(root / "Singles" / "meeting-a.md", "a\n");
    write(root / "Singles" / "meeting-b.txt", "b\n");
    write(root / "Singles" / "deeper" / "c.md", "c\n");
    ASSERT_EQ(::mkfifo((root / "Singles" / "x.md").c_str(), 0600), 0);
    fsx::create_directories(root / "Singles" / "dir.md");
    write(root / "Own" / ".quevravoice", "");
    write(root / "Own" / "summary.md", "own note\n");
    write(root / "Own" / "deeper" / "x.md", "below an own note\n");
    write(root / ".hidden.md", "h\n");
    write(root / "~temp.md", "t\n");
    write(root / ".git" / "summary.md", "g\n");
    fsx::create_directory_symlink(root / "Singles", root / "linked");
    fsx::create_directory_symlink(root, root / "Singles" / "loop");
    write(root / "Dup" / "summary.md", "md\n");
    write(root / "Dup" / "summary.txt", "txt\n");
    write(root / "Dup" / "agenda.md", "agenda\n");
    fsx::path deep = root;
    for (const char* d : {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}) deep /= d;
    write(deep / "eight.md", "read\n");
    write(deep / "d9" / "nine.md", "not read\n");

    auto done = std::async(std::launch::async, [&] { return folders::scan_folder(root.string(), {notes_folder}, {}); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the scan blocked";
    auto n = done.get();
    ASSERT_TRUE(n.ok()) << n.error().message;
    auto r = rows(root.string());
    std::vector<std::string> keys;
    for (auto& [k, _] : r) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Dup", "Folder", "Singles/deeper/c.md", "Singles/meeting-a.md",
                                              "Singles/meeting-b.txt", "TDir", "d1/d2/d3/d4/d5/d6/d7/d8/eight.md"}));
    EXPECT_EQ(*n, keys.size());
    std::string f = (root / "Folder").string();
    EXPECT_EQ(r["Folder"].files, R"([{"role":"summary","path":")" + f + R"(/summary.md"},{"role":"transcript","path":")" +
                                     f + R"(/transcript.md"},{"role":"notes","path":")" + f + R"(/notes.md"}])");
    EXPECT_EQ(r["Folder"].audio, f + "/audio.m4a");
    EXPECT_EQ(r["Folder"].dir, f);
    EXPECT_EQ(r["TDir"].files, R"([{"role":"transcript","path":")" + (root / "TDir").string() + R"(/Transcript-2024-06-10.TXT"}])");
    EXPECT_EQ(r["Dup"].files, R"([{"role":"summary","path":")" + (root / "Dup").string() + R"(/summary.md"}])");
    EXPECT_EQ(r["Singles/meeting-a.md"].files,
              R"([{"role":"doc","path":")" + (root / "Singles" / "meeting-a.md").string() + R"("}])");
    EXPECT_FALSE(r["Singles/meeting-a.md"].audio);
    EXPECT_EQ(count("SELECT found FROM ext_roots WHERE root = ?1", {root.string()}), 7);
    EXPECT_EQ(count("SELECT unreadable FROM ext_roots WHERE root = ?1", {root.string()}), 0);

    // Passages carry kind 'ext', the row id, the badge and the list keys.
    int64_t id = r["Folder"].id;
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE kind = 'ext' AND ref_id = ?1 AND source = 'Meetings' AND "
                    "template = '' AND people = ',anna,' AND tags = ',,'",
                    {id}),
              count("SELECT count(*) FROM passages WHERE ref_id = ?1", {id}));
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE ref_id = ?1 AND part = 'transcript' AND speaker = 'Anna' AND "
                    "ms = 1000 AND text = 'hello'",
                    {id}),
              1);
}

TEST_F(ScanTest, RootNoteStampAndStatusRow) {
    auto s = write(root / "summary.md", std::string(812, 's'));
    auto t = write(root / "transcript.md", std::string(903, 't'));
    auto a = write(root / "rec.ogg", "x");
    set_mtime(s, 1'718'000'000, 123'000'000);
    set_mtime(t, 1'718'000'100, 0);
    auto n = folders::scan_folder(root.string() + "/", {notes_folder}, {});
    ASSERT_TRUE(n.ok()) << n.error().message;
    auto r = rows(root.string() + "/");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r["."].stamp, "summary.md:812:1718000000123;transcript.md:903:1718000100000;a");
    EXPECT_EQ(r["."].dir, root.string() + "/");
    auto lease = search::lease_db();
    auto st = lease->db().prepare("SELECT scanned_at, ms, error, found, copied, unreadable FROM ext_roots WHERE root = ?1");
    st->bind(1, root.string() + "/");
    ASSERT_TRUE(*st->step());
    EXPECT_TRUE(std::regex_match(st->text(0), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?\+0[12]:00)")))
        << st->text(0);
    EXPECT_FALSE(st->is_null(1));
    EXPECT_TRUE(st->is_null(2));
    EXPECT_EQ(st->i64(3), 1);
    EXPECT_EQ(st->i64(4), 0);
    EXPECT_EQ(st->i64(5), 0);
}

TEST_F(ScanTest, SizeLimitUnreadableAndVanished) {
    write(root / "Big" / "summary.md", "");
    sparse(root / "Big" / "summary.md", 20'971'520);
    write(root / "huge.md", "");
    ASSERT_TRUE(folders::scan_folder(root.string(), {}, {}).ok());
    EXPECT_EQ(rows(root.string()).size(), 2u);
    EXPECT_EQ(count("SELECT found FROM ext_roots"), 2);

    sparse(root / "huge.md", 20'971'521);
    log::Capture logs;
    ASSERT_TRUE(folders::scan_folder(root.string(), {}, {}).ok());
    auto r = rows(root.string());
    EXPECT_EQ(r.size(), 1u);
    EXPECT_TRUE(r.count("Big"));
    EXPECT_EQ(count("SELECT found FROM ext_roots"), 1);
    EXPECT_EQ(count("SELECT unreadable FROM ext_roots"), 1);
    EXPECT_TRUE(logs.contains(
        "search: 1 file(s) in an added folder couldn't be read (over 20 MB, in use or no access): huge.md"));
    EXPECT_TRUE(logs.contains("search: added folder: 0 of 1 notes indexed, 1 dropped, "));
}

TEST_F(ScanTest, EditReindexesUnderTheSameIdAndAudioTouchWritesNothing) {
    auto s = write(root / "N" / "summary.md", "first text\n");
    auto a = write(root / "N" / "rec.mp3", "x");
    set_mtime(s, 1'700'000'000);
    ASSERT_EQ(*folders::scan_folder(root.string(), {}, {}), 1u);
    int64_t id = rows(root.string())["N"].id;

    set_mtime(a, 1'700'000'500);
    EXPECT_EQ(*folders::scan_folder(root.string(), {}, {}), 0u);

    write(s, "second words\n");
    set_mtime(s, 1'700'000'900);
    EXPECT_EQ(*folders::scan_folder(root.string(), {}, {}), 1u);
    EXPECT_EQ(rows(root.string())["N"].id, id);
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE passages MATCH 'first'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE passages MATCH 'second' AND ref_id = ?1", {id}), 1);
    search::testing::expect_row_counts_exact();
}

TEST_F(ScanTest, CopiedNotesFromNotesDbAreCountedAndRemoved) {
    auto doc = write(root / "kick.md", "kick\n");
    write(root / "Weekly" / "summary.md", "w\n");
    ASSERT_TRUE(search::refresh_folders(sources({root.string()}), true).ok());
    EXPECT_EQ(rows(root.string()).size(), 2u);
    {
        auto notes = sql::Db::open(data / "notes.db");
        ASSERT_TRUE(notes.ok());
        ASSERT_TRUE((*notes)->run("CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, "
                                  "imported TEXT)")
                        .ok());
        ASSERT_TRUE((*notes)->run("INSERT INTO notes (created_at, imported) VALUES ('2024', ?1)",
                                  {std::string(R"({"from":")") + doc.string() + R"(","at":"x","source_app":"","timed":false})"})
                        .ok());
    }
    ASSERT_TRUE(search::refresh_folders(sources({root.string()}), true).ok());
    auto r = rows(root.string());
    EXPECT_EQ(r.size(), 1u);
    EXPECT_TRUE(r.count("Weekly"));
    EXPECT_EQ(count("SELECT found FROM ext_roots"), 2);
    EXPECT_EQ(count("SELECT copied FROM ext_roots"), 1);
}

TEST_F(ScanTest, UnopenableRootKeepsRowsUntilItComesBack) {
    write(root / "a.md", "alpha\n");
    ASSERT_TRUE(folders::scan_folder(root.string(), {}, {}).ok());
    fsx::rename(root, tmp / "Away");
    EXPECT_EQ(*folders::scan_folder(root.string(), {}, {}), 0u);
    EXPECT_EQ(std::get<std::string>(*value("SELECT error FROM ext_roots WHERE root = ?1", {root.string()})),
              "Quevra Voice can't open this folder");
    EXPECT_EQ(rows(root.string()).size(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE passages MATCH 'alpha'"), 1);
    fsx::rename(tmp / "Away", root);
    ASSERT_TRUE(folders::scan_folder(root.string(), {}, {}).ok());
    EXPECT_TRUE(std::holds_alternative<sql::Null>(*value("SELECT error FROM ext_roots WHERE root = ?1", {root.string()})));

    // A root that is a file can't be opened either.
    auto file = write(tmp / "file-root", "x");
    EXPECT_EQ(*folders::scan_folder(file.string(), {}, {}), 0u);
    EXPECT_EQ(std::get<std::string>(*value("SELECT error FROM ext_roots WHERE root = ?1", {file.string()})),
              "Quevra Voice can't open this folder");
}

TEST_F(ScanTest, PassOverTheListWithRowErrors) {
    std::string t = tmp.path().string();
    write(tmp / "M" / "top.md", "top\n");
    write(tmp / "M" / "Team" / "team.md", "team\n");
    write(tmp / "m" / "lower.md", "lower\n");
    write(notes_folder / "own.md", "own\n");
    // An earlier pass read <t>/M/ on its own.
    ASSERT_TRUE(search::refresh_folders(sources({t + "/M/"}), true).ok());
    EXPECT_EQ(rows(t + "/M/").size(), 2u);

    std::vector<std::string> list = {t + "/M", t + "/M/", notes_folder.string(), t + "/M/Team", t + "/m"};
    auto n = search::refresh_folders(sources(list), false);
    ASSERT_TRUE(n.ok()) << n.error().message;
    EXPECT_EQ(*n, 3u);
    auto error_of = [&](const std::string& f) { return value("SELECT error FROM ext_roots WHERE root = ?1", {f}); };
    EXPECT_EQ(std::get<std::string>(*error_of(t + "/M/")), kListedTwice);
    EXPECT_EQ(std::get<std::string>(*error_of(notes_folder.string())), kInsideNotesFolder);
    EXPECT_TRUE(std::holds_alternative<sql::Null>(*error_of(t + "/M")));
    EXPECT_TRUE(rows(t + "/M/").empty());
    auto m = rows(t + "/M");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.count("top.md"));
    auto team = rows(t + "/M/Team");
    ASSERT_EQ(team.size(), 1u);
    EXPECT_TRUE(team.count("team.md"));
    EXPECT_EQ(rows(t + "/m").size(), 1u);
    EXPECT_TRUE(rows(notes_folder.string()).empty());
}

TEST_F(ScanTest, PruningRemovedFoldersAndChangedText) {
    std::string t = tmp.path().string();
    write(tmp / "A" / "a.md", "a\n");
    write(tmp / "B" / "b.md", "b\n");
    ASSERT_TRUE(search::refresh_folders(sources({t + "/A", t + "/B"}), false).ok());
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes"), 2);
    // B removed, A's text changed: A's old rows go, then it is read under the new text.
    auto n = search::refresh_folders(sources({t + "//A"}), false);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes WHERE root = ?1", {t + "//A"}), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ext_roots"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM passages"), count("SELECT count(*) FROM passages WHERE ref_id IN (SELECT id FROM ext_notes)"));
    search::testing::expect_row_counts_exact();
    // An empty list removes every ext row.
    auto empty = search::refresh_folders(sources({}), false);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM ext_roots"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM passages WHERE kind = 'ext'"), 0);
}

TEST_F(ScanTest, SkipTestTouchesNothing) {
    write(root / "a.md", "a\n");
    FakeClock clock;
    auto src = sources({root.string()});
    ASSERT_EQ(*search::refresh_folders(src, false, clock), 1u);
    auto walks = index->walks.load();
    auto steps = index->db_steps.load();
    EXPECT_EQ(*search::refresh_folders(src, false, clock), 0u);
    EXPECT_EQ(index->walks.load(), walks);
    EXPECT_EQ(index->db_steps.load(), steps);

    clock.advance(std::chrono::seconds(86'400));
    EXPECT_EQ(*search::refresh_folders(src, false, clock), 0u);
    EXPECT_EQ(index->walks.load(), walks);

    auto ran = [&](auto&& call) {
        auto before = index->walks.load();
        ASSERT_TRUE(call().ok());
        EXPECT_GT(index->walks.load(), before);
    };
    clock.advance(std::chrono::seconds(86'401));
    ran([&] { return search::refresh_folders(src, false, clock); });
    ran([&] { return search::refresh_folders(src, true, clock); });
    search::mark_folders_changed();
    ran([&] { return search::refresh_folders(src, false, clock); });
    write(tmp / "Other" / "o.md", "o\n");
    ran([&] { return search::refresh_folders(sources({root.string(), (tmp / "Other").string()}), false, clock); });
}

TEST_F(ScanTest, RemovingAFolderOf1201NotesDeletesInChunks) {
    for (int i = 0; i < 1201; ++i)
        write(root / std::string("n").append(std::to_string(i)).append(".md"),
              std::string("note ").append(std::to_string(i)).append("\n"));
    ASSERT_EQ(*search::refresh_folders(sources({root.string()}), true), 1201u);
    EXPECT_EQ(count("SELECT count(*) FROM passages"), 2 * 1201);
    {
        // A statement naming more than 500 ids would exceed this length and fail.
        auto lease = search::lease_db();
        lease->db().set_limit(SQLITE_LIMIT_SQL_LENGTH, 4000);
    }
    ASSERT_TRUE(search::refresh_folders(sources({}), true).ok());
    EXPECT_EQ(count("SELECT count(*) FROM passages"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes"), 0);
}

TEST_F(ScanTest, DatabaseFailureMidScanKeepsEarlierBatches) {
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%02d.md", i);
        write(root / name, i == 27 ? "# Boom\n" : "fine\n");
    }
    {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease->db()
                        .exec("CREATE TRIGGER boom BEFORE INSERT ON ext_notes WHEN NEW.title = 'Boom' "
                              "BEGIN SELECT RAISE(ABORT, 'boom'); END")
                        .ok());
    }
    log::Capture logs;
    auto n = search::refresh_folders(sources({root.string()}), true);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(logs.contains("search: an added folder failed to index: boom"));
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes"), 25);
    EXPECT_EQ(count("SELECT count(*) FROM ext_notes WHERE key = 'n25.md'"), 0);
}

TEST_F(ScanTest, WalkLimitsAndOddNames) {
    // Invalid UTF-8 in a file name shows as U+FFFD in the key.
    write(root / "caf\xe9.md", "x\n");
    std::vector<folders::ExtCandidate> out;
    folders::walk(root, root, 0, {}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].key, "caf\uFFFD.md");

    // The walk stops at 20,000 notes.
    auto many = tmp / "Many";
    fsx::create_directories(many);
    for (int i = 0; i < 20'005; ++i) {
        int fd = ::open((many / std::string("n").append(std::to_string(i)).append(".md")).c_str(), O_CREAT | O_WRONLY, 0600);
        ::close(fd);
    }
    out.clear();
    folders::walk(many, many, 0, {}, out);
    EXPECT_EQ(out.size(), 20'000u);

    // A FIFO swapped in after the listing does not block the probe.
    auto fifo = tmp / "swap.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto probe = std::async(std::launch::async, [&] { return folders::probe_readable(fifo); });
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(probe.get());
}

TEST_F(ScanTest, PassFailuresBeforeAnyWork) {
    Installed<search::Index> unset_index;
    auto unset = search::refresh_folders(sources({root.string()}), true);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error().message, "Still starting");
    search::folder_pass_state().poison();
    auto poisoned = search::refresh_folders(sources({root.string()}), true);
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
}

TEST_F(ScanTest, MissingNotesDbMeansNothingCopied) {
    write(root / "a.md", "a\n");
    write(data / "notes.db", "not a database at all, but long enough to be looked at by sqlite ............");
    ASSERT_EQ(*search::refresh_folders(sources({root.string()}), true), 1u);
    EXPECT_EQ(count("SELECT copied FROM ext_roots"), 0);
}

}  // namespace
