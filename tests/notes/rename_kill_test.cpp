// kill -9 during note renames through the running program (a headless test copy): at each named
// step of the rename, and in a loop at random moments. After the next start every note's row
// names a folder that holds its files, there is one folder per note, and the user's files are
// all still there. The loop's count comes from MONDREL_RENAME_KILLS (5 when unset); the hand-run
// script tests/notes/rename_kill_loop.sh runs it with 100.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

constexpr const char* kRelinked = "relinked to its folder after an interrupted rename";

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A data folder with two finished notes whose folders hold an image and a file of the user's.
struct Copy {
    testkit::TempDir dir;
    std::vector<int64_t> ids;

    stdfs::path data() const { return dir / "data"; }
    stdfs::path notes() const { return dir / "Notes"; }

    Copy() {
        auto db = notes::open_notes_db(data() / "notes.db");
        EXPECT_TRUE(db.ok());
        const char* titles[] = {"Weekly", "Budget"};
        const char* created[] = {"2026-12-16T10:00:00+00:00", "2026-12-16T11:30:00+00:00"};
        for (int i = 0; i < 2; ++i) {
            notes::Note n;
            n.created_at = created[i];
            n.title = titles[i];
            n.status = "ready";
            n.source = "manual";
            n.channels = "both";
            n.template_id = "meeting-notes";
            n.summary = "Agreed on the plan.";
            n.folder = notes::files::free_folder_path(notes(), n).string();
            n.id = notes::insert_note(**db, n).value();
            auto written = notes::files::write_note_folder(n, {});
            EXPECT_TRUE(written.ok());
            n.folder = written->string();
            EXPECT_TRUE(notes::save_note(**db, n).ok());
            stdfs::create_directories(*written / "images");
            testkit::write_text(*written / "images" / "pic.png", user_image(n.id));
            testkit::write_text(*written / "my notes.txt", user_text(n.id));
            ids.push_back(n.id);
        }
        // The first note's folder carries a marker from before markers named their note.
        testkit::write_text(folder(ids[0]) / ".quevravoice", std::string(notes::files::kMarkerText));
    }

    static std::string user_image(int64_t id) { return "png of note " + std::to_string(id); }
    static std::string user_text(int64_t id) { return "the user's own file of note " + std::to_string(id); }

    notes::Note row(int64_t id) const {
        auto db = sql::Db::open(data() / "notes.db");
        auto n = notes::load_note(**db, id);
        return n.value().value();
    }
    stdfs::path folder(int64_t id) const { return row(id).folder; }

    // Every row names a folder of the program that holds the note's files and the user's.
    void expect_whole() const {
        for (int64_t id : ids) {
            SCOPED_TRACE("note " + std::to_string(id));
            notes::Note n = row(id);
            stdfs::path f = n.folder;
            ASSERT_TRUE(stdfs::is_directory(f)) << f;
            EXPECT_TRUE(notes::files::folder_is_ours(f, n.created_at));
            EXPECT_TRUE(stdfs::exists(f / "summary.md"));
            EXPECT_EQ(testkit::read_text(f / "images" / "pic.png"), user_image(id));
            EXPECT_EQ(testkit::read_text(f / "my notes.txt"), user_text(id));
        }
        size_t folders = 0;
        for (const auto& e : stdfs::directory_iterator(notes())) folders += e.is_directory();
        EXPECT_EQ(folders, ids.size());
    }
};

// One run of the program on the copy's data folder.
struct Program {
    int pid = 0;
    std::unique_ptr<httplib::Client> cli;
    httplib::Headers auth;

    static std::unique_ptr<Program> start(const Copy& c, std::optional<std::string> kill_step = std::nullopt) {
        const auto bridge_file = c.data() / "bridge.json";
        stdfs::remove(bridge_file);  // a killed run leaves its own behind
        proc::Options o;
        o.env_set = {{"MONDREL_DATA_DIR", c.data().string()},
                     {"MONDREL_HEADLESS", "1"},
                     {"HOME", c.dir.path().string()}};
        o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO", "MONDREL_TEST_KILL_STEP"};
        if (kill_step) o.env_set["MONDREL_TEST_KILL_STEP"] = *kill_step;
        auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
        if (!pid.ok()) return nullptr;
        auto p = std::make_unique<Program>();
        p->pid = *pid;
        std::optional<json::Json> info;
        wait_for(
            [&] {
                auto parsed = json::parse(testkit::read_text(bridge_file));
                if (parsed.ok()) info = std::move(*parsed);
                return info.has_value();
            },
            20s);
        if (!info) {
            p->kill();
            return nullptr;
        }
        std::string url = (*info)["url"];
        p->cli = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
        p->cli->set_read_timeout(20, 0);
        p->auth = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
        // The bridge listens before the notes side has started; a rename of no note tells when it has.
        if (!wait_for(
                [&] {
                    auto res = p->cli->Post("/ipc/notes_rename", p->auth, R"({"id":0,"title":"x"})",
                                            "application/json");
                    return res && res->body.find("Still starting") == std::string::npos;
                },
                20s))
            return nullptr;
        return p;
    }

    // The answer's body, or none when the call got no answer.
    std::optional<std::string> rename(int64_t id, const std::string& title) {
        json::Json args = {{"id", id}, {"title", title}};
        auto res = cli->Post("/ipc/notes_rename", auth, args.dump(), "application/json");
        if (!res || res->status != 200) return std::nullopt;
        return res->body;
    }

    // Waits for the end; answers the wait status.
    int wait_end() {
        // Past the limit it is killed: the status of an end by SIGKILL.
        const int status = testkit::wait_child(pid, 20s).value_or(SIGKILL);
        pid = 0;
        return status;
    }
    int kill() {
        ::kill(pid, SIGKILL);
        return wait_end();
    }
    int stop() {
        ::kill(pid, SIGTERM);
        return wait_end();
    }
    ~Program() {
        if (pid != 0) kill();
    }
};

}  // namespace

TEST(RenameKill, AKillAtEveryStepOfARenameIsRecoveredAtTheNextStart) {
    struct Case {
        const char* step;
        bool relinked;  // the folder had moved and the row not yet been saved
    };
    for (const Case& k : {Case{"write .quevravoice", false}, Case{"rename folder", false}, Case{"renamed folder", true},
                          Case{"write summary.md", true}, Case{"write transcript.md", true}, Case{"save note", true},
                          Case{"saved note", false}}) {
        SCOPED_TRACE(k.step);
        Copy c;
        const int64_t id = c.ids[0];
        {
            auto p = Program::start(c, k.step);
            ASSERT_TRUE(p);
            EXPECT_FALSE(p->rename(id, "Quarterly plan"));
            int status = p->wait_end();
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached: " << status;
        }
        auto p = Program::start(c);
        ASSERT_TRUE(p);
        c.expect_whole();
        ASSERT_TRUE(p->rename(id, "After the crash"));
        c.expect_whole();
        EXPECT_EQ(c.folder(id).filename(), "2026-12-16 After the crash");
        EXPECT_EQ(notes::files::marker_note_id(c.folder(id)), id);
        EXPECT_EQ(c.row(id).title, "After the crash");
        const std::string log = testkit::read_text(c.data() / "logs" / "mondrel.log");
        EXPECT_EQ(count_of(log, kRelinked), k.relinked ? 1u : 0u);
        EXPECT_EQ(count_of(log, "files not written"), 0u);
        int status = p->stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(RenameKill, KillsAtRandomMomentsOfRenamesLeaveEveryNoteOneWholeFolder) {
    int kills = 5;
    if (const char* v = std::getenv("MONDREL_RENAME_KILLS")) kills = std::max(1, std::atoi(v));
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    Copy c;
    int renames = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i + 1) + ", seed " + std::to_string(seed));
        auto p = Program::start(c);
        ASSERT_TRUE(p);
        std::atomic<int> answered{0};
        std::thread client([&] {
            for (int k = 0;; ++k) {
                if (!p->rename(c.ids[k % 2], "Loop " + std::to_string(i) + " " + std::to_string(k))) return;
                ++answered;
            }
        });
        // Kill after a few renames, at a random moment of the ones that follow.
        const int after = std::uniform_int_distribution<int>(1, 6)(rng);
        wait_for([&] { return answered >= after; }, 20s);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(rng)));
        p->kill();
        client.join();
        renames += answered;
    }
    auto p = Program::start(c);
    ASSERT_TRUE(p);
    c.expect_whole();
    for (int64_t id : c.ids) {
        ASSERT_TRUE(p->rename(id, "Final " + std::to_string(id)));
        EXPECT_EQ(c.folder(id).filename(), "2026-12-16 Final " + std::to_string(id));
        EXPECT_EQ(notes::files::marker_note_id(c.folder(id)), id);
    }
    c.expect_whole();
    const std::string log = testkit::read_text(c.data() / "logs" / "mondrel.log");
    EXPECT_EQ(count_of(log, "files not written"), 0u);
    size_t folders = 0;
    for (const auto& e : stdfs::directory_iterator(c.notes())) folders += e.is_directory();
    std::cout << "rename kill loop: " << kills << " kills, " << renames << " renames answered, "
              << count_of(log, kRelinked) << " notes relinked at a start, " << folders << " folders for "
              << c.ids.size() << " notes (seed " << seed << ")\n";
    EXPECT_TRUE(WIFEXITED(p->stop()));
}
