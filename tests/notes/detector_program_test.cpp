// Calls recorded by themselves in the running program (a headless test copy on a private sound
// server): a copy of pacat named zoom takes the microphone, the program records the call, and
// stops once the copy has let go.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "audio/pulse_daemon.hpp"
#include "core/sqlite.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

extern char** environ;

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// The notes of the database as (id, app, status).
std::vector<std::tuple<int64_t, std::string, std::string>> notes_of(const stdfs::path& db_path) {
    std::vector<std::tuple<int64_t, std::string, std::string>> out;
    auto db = sql::Db::open(db_path);
    if (!db) return out;
    auto st = (*db)->prepare("SELECT id, COALESCE(app, ''), status FROM notes ORDER BY id");
    if (!st) return out;
    (void)st->each([&](const sql::Stmt& row) { out.emplace_back(row.i64(0), row.text(1), row.text(2)); });
    return out;
}

}  // namespace

TEST(CallDetectorProgram, AZoomCallIsRecordedAndStoppedByItself) {
    testaudio::PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.start_error();
    testkit::TempDir d;
    const stdfs::path data = d / "data", silent = d / "silent";
    stdfs::create_directories(data);
    stdfs::create_directories(silent);
    testkit::write_text(data / "settings.json", R"({"notes": {"folder": ")" + (d / "Notes").string() +
                                                    R"(", "auto_zoom": true, "ended_countdown_secs": 0,)"
                                                    R"( "live_transcript": false, "live_window": false}})");

    const stdfs::path zoom = d / "zoom";
    stdfs::copy_file("/usr/bin/pacat", zoom);
    stdfs::permissions(zoom, stdfs::perms::owner_all);
    std::vector<std::string> args = {zoom.string(), "-r", "--raw", "-d", "mica", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const auto end_zoom = [&] {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    };

    testkit::HeadlessOptions o;
    o.env["MONDREL_FAKE_NOTES"] = silent.string();
    testkit::HeadlessProgram program(data, d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    const auto logged = [&](const std::string& s) { return testkit::read_text(log).find(s) != std::string::npos; };

    ASSERT_TRUE(testkit::wait_for([&] { return logged("Zoom call detected; recording"); }, 30s));
    std::vector<std::tuple<int64_t, std::string, std::string>> rows;
    ASSERT_TRUE(testkit::wait_for([&] { return !(rows = notes_of(data / "notes.db")).empty(); }, 10s));
    ASSERT_EQ(rows.size(), 1u);
    const auto [id, app, status] = rows[0];
    EXPECT_EQ(app, "zoom");
    const std::string stopping = "note " + std::to_string(id) + ": the call ended; stopping";
    EXPECT_FALSE(logged(stopping));

    end_zoom();
    ASSERT_TRUE(testkit::wait_for([&] { return logged(stopping); }, 30s));
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            rows = notes_of(data / "notes.db");
            return rows.size() == 1 && std::get<2>(rows[0]) != "recording";
        },
        30s));
    EXPECT_TRUE(program.end());
    EXPECT_FALSE(logged("did not end in time"));
}
