// The search index in the running program, started as a headless test copy.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "search/db.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A copy that starts with a damaged search.db, or a folder in its place: search_query answers
// hits, not "Still starting" or an open error, within seconds of start; the damaged file (or the
// folder with what it holds) is set aside under a dated name, a new index at the current version
// takes its place, and a start-up notice says so.
TEST(HeadlessSearch, GuardOpensAndADamagedIndexIsSetAside) {
    std::string junk = "SQLite format 3";
    junk.push_back('\0');
    junk += std::string(8192, 'x');
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> make;
        std::function<std::string(const stdfs::path&)> kept;  // what the set-aside copy holds
    } cases[] = {
        {"damaged file", [&](const stdfs::path& p) { testkit::write_text(p, junk); },
         [](const stdfs::path& p) { return testkit::read_text(p); }},
        {"folder",
         [](const stdfs::path& p) {
             stdfs::create_directories(p);
             testkit::write_text(p / "kept.txt", "the user's own file");
         },
         [](const stdfs::path& p) { return testkit::read_text(p / "kept.txt"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir d;
        const stdfs::path data = d / "data";
        stdfs::create_directories(data);
        c.make(data / "search.db");

        testkit::HeadlessOptions o;
        o.bridge_limit = 10s;
        o.read_limit = 5s;
        const auto started = std::chrono::steady_clock::now();
        testkit::HeadlessProgram p(data, d.path(), o);
        ASSERT_TRUE(p.ready()) << p.error();

        std::string answer;
        const bool opened = testkit::wait_for(
            [&] {
                auto res = p.post("search_query", R"({"query":"budget","filters":{}})");
                if (!res.status) return false;
                answer = res.body;
                return answer.find("\"hits\"") != std::string::npos;
            },
            5s);
        EXPECT_TRUE(opened) << answer;
        EXPECT_EQ(answer.find("Still starting"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

        std::vector<stdfs::path> aside;
        ASSERT_TRUE(testkit::wait_for(
            [&] {
                aside.clear();
                std::error_code ec;
                for (const auto& e : stdfs::directory_iterator(data, ec))
                    if (e.path().filename().string().rfind("search.db.damaged-", 0) == 0) aside.push_back(e.path());
                return aside.size() == 1;
            },
            10s));
        EXPECT_EQ(c.kept(aside[0]), c.what == std::string("folder") ? "the user's own file" : junk);
        ASSERT_TRUE(testkit::wait_for(
            [&] {
                auto db = sql::Db::open(data / "search.db");
                if (!db) return false;
                auto v = (*db)->user_version();
                return v && *v == search::kSchemaVersion;
            },
            10s));
        const auto log = [&] { return testkit::read_text(data / "logs" / "mondrel.log"); };
        EXPECT_TRUE(testkit::wait_for([&] { return log().find("search.db: damaged") != std::string::npos; }, 5s));
        EXPECT_TRUE(testkit::wait_for(
            [&] {
                return log().find("startup notice: The search index was damaged. It is being rebuilt from your notes "
                                  "and dictations; the old file is saved beside it") != std::string::npos;
            },
            10s))
            << log();
    }
}

// MCP servers started four at a time while the program edits notes (each edit writes notes.db and
// a note folder, and the program's own index refresh writes search.db): each server's start-up
// refresh waits for the other writers rather than failing, so its search finds the title the
// program saved just before it started.
TEST(HeadlessSearch, McpStartsBesideNoteEditsRefreshTheIndex) {
    testkit::TempDir d;
    const stdfs::path data = d / "data", notes_root = d / "Notes";
    constexpr int kNotes = 12;
    std::vector<int64_t> ids;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        for (int i = 0; i < kNotes; ++i) {
            notes::Note n;
            n.created_at = "2026-12-16T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00+00:00";
            n.title = "Weekly " + std::to_string(i);
            n.status = "ready";
            n.source = "manual";
            n.channels = "both";
            n.template_id = "meeting-notes";
            n.summary = "Agreed on the plan.";
            n.folder = notes::files::free_folder_path(notes_root, n).string();
            n.id = notes::insert_note(**db, n).value();
            auto written = notes::files::write_note_folder(n, {});
            ASSERT_TRUE(written.ok());
            n.folder = written->string();
            ASSERT_TRUE(notes::save_note(**db, n).ok());
            ids.push_back(n.id);
        }
    }
    testkit::write_text(data / "settings.json",
                        json::Json{{"connectors", {{"mcp", true}}}, {"notes", {{"folder", notes_root.string()}}}}.dump());
    testkit::HeadlessProgram p(data, d.path());
    ASSERT_TRUE(p.ready()) << p.error();

    // Another client keeps renaming the other notes, one after another, while the servers start.
    std::atomic<bool> editing{true};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        httplib::Client cli("127.0.0.1", p.port());
        cli.set_keep_alive(true);
        cli.set_read_timeout(20, 0);
        for (int n = 0; editing; ++n) {
            const int64_t id = ids[1 + n % (kNotes - 1)];
            auto res = cli.Post("/ipc/notes_rename", p.auth(),
                                json::Json{{"id", id}, {"title", "Weekly " + std::to_string(n)}}.dump(),
                                "application/json");
            if (res && res->status == 200) ++edits;
        }
    });
    std::shared_ptr<void> stop_editor(nullptr, [&](void*) {
        editing = false;
        editor.join();
    });

    constexpr int kRounds = 4, kAtOnce = 4;
    int refreshed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string word = "quillmark" + std::string(1, char('a' + round));
        auto renamed = p.post("notes_rename", json::Json{{"id", ids[0]}, {"title", "Budget " + word}}.dump());
        ASSERT_EQ(renamed.status, 200) << renamed.body;

        proc::Options o;
        o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"HOME", d.path().string()}};
        o.env_unset = {"DISPLAY", "MONDREL_HEADLESS"};
        o.stdin_data = json::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                  {"params", {{"name", "search_notes"}, {"arguments", {{"query", word}}}}}}
                           .dump() +
                       "\n";
        o.timeout = 30s;
        std::vector<Result<proc::Output>> runs(kAtOnce, Error("not run"));
        std::vector<std::thread> starts;
        for (int k = 0; k < kAtOnce; ++k)
            starts.emplace_back([&, k] { runs[size_t(k)] = proc::run({testkit::mondrel_binary().string(), "--mcp"}, o); });
        for (auto& t : starts) t.join();
        for (const auto& mcp : runs) {
            ASSERT_TRUE(mcp.ok());
            ASSERT_FALSE(mcp->timed_out);
            EXPECT_EQ(mcp->err.find("index refresh failed"), std::string::npos) << mcp->err;
            // The hit carries the title saved before the start, in the tool's JSON text.
            const bool found = mcp->out.find("Budget " + word) != std::string::npos;
            EXPECT_TRUE(found) << mcp->out;
            refreshed += found;
        }
    }
    EXPECT_EQ(refreshed, kRounds * kAtOnce);
    stop_editor.reset();
    EXPECT_GT(edits.load(), 0);
}
