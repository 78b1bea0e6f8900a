// A whole start of the real program as a headless test copy.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

int64_t user_version(const stdfs::path& p) {
    auto db = sql::Db::open(p);
    if (!db) return -1;
    auto v = (*db)->user_version();
    return v ? *v : -1;
}

std::map<std::string, int> thread_names(int pid) {
    std::map<std::string, int> out;
    std::error_code ec;
    for (auto& t : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "comm");
        std::string name;
        std::getline(f, name);
        ++out[name];
    }
    return out;
}

// A headless test copy on `data` (the empty text: the working folder `cwd`), started until its
// bridge file is written and its core has opened notes.db; ended with SIGTERM by end().
struct Copy {
    int pid = -1;
    stdfs::path data;

    Copy(const testkit::TempDir& d, const std::string& data_env, std::optional<stdfs::path> cwd = std::nullopt) {
        proc::Options o;
        o.env_set = {{"MONDREL_DATA_DIR", data_env}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
        o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
        o.cwd = cwd;
        data = data_env.empty() ? *cwd : stdfs::path(data_env);
        auto p = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
        if (p) pid = *p;
    }
    bool started() const {
        return pid > 0 && wait_for([&] { return stdfs::exists(data / "bridge.json") && stdfs::exists(data / "notes.db"); },
                                   15s);
    }
    std::string log() const { return testkit::read_text(data / "logs" / "mondrel.log"); }
    // SIGTERM; true when it ended with exit code 0 within 10 s.
    bool end() {
        if (pid <= 0) return false;
        ::kill(pid, SIGTERM);
        const auto status = testkit::wait_child(pid, 10s);
        pid = -1;
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    ~Copy() {
        if (pid > 0) end();
    }
};

mode_t modes_of(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// MONDREL_DATA_DIR set to the empty text: a test copy whose data folder is the working folder.
TEST(HeadlessStart, EmptyDataFolderIsTheWorkingFolder) {
    testkit::TempDir d;
    const stdfs::path work = d / "work";
    stdfs::create_directories(work);
    ::chmod(work.c_str(), 0755);
    Copy c(d, "", work);
    ASSERT_TRUE(c.started()) << testkit::read_text(work / "logs" / "mondrel.log");
    for (const char* f : {"settings.json", "history.db", "notes.db", "logs/mondrel.log", "bridge.json"})
        EXPECT_TRUE(stdfs::exists(work / f)) << f;
    EXPECT_NE(c.log().find("Quevra Voice 0.7.8 starting"), std::string::npos);
    EXPECT_TRUE(c.end());
    EXPECT_FALSE(stdfs::exists(work / "bridge.json"));
    // The working folder is someone's own folder: its modes stay.
    EXPECT_EQ(modes_of(work), 0755u);
}

// The data folder and the program's files in it are for the user alone; a folder that was open
// to others is narrowed once, with one log line; the notes folder keeps the user's modes.
TEST(HeadlessStart, DataFolderAndItsFilesArePrivate) {
    testkit::TempDir d;
    const stdfs::path fresh = d / "fresh";
    {
        Copy c(d, fresh.string());
        ASSERT_TRUE(c.started());
        EXPECT_EQ(modes_of(fresh), 0700u);
        for (const char* f : {"settings.json", "history.db", "notes.db", "logs/mondrel.log", "bridge.json"})
            EXPECT_EQ(modes_of(fresh / f), 0600u) << f;
        EXPECT_EQ(c.log().find("open to other users"), std::string::npos);
        EXPECT_TRUE(c.end());
    }
    const stdfs::path wide = d / "wide";
    const stdfs::path notes = d / "Documents" / "Quevra Voice" / "Notes";
    stdfs::create_directories(wide);
    stdfs::create_directories(notes);
    ::chmod(wide.c_str(), 0755);
    ::chmod(notes.c_str(), 0755);
    for (int start = 0; start < 2; ++start) {
        Copy c(d, wide.string());
        ASSERT_TRUE(c.started());
        EXPECT_EQ(modes_of(wide), 0700u);
        EXPECT_EQ(count_of(c.log(), "the data folder was open to other users (0755)"), 1u);
        EXPECT_EQ(modes_of(notes), 0755u);
        EXPECT_TRUE(c.end());
    }
}

// A settings.json that can't be read as a file: the program starts and says why; the MCP server
// answers.
TEST(HeadlessStart, SettingsFileThatIsNoFile) {
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> make;
        const char* why;  // in the log line; empty when the file reads (mode 000 as root)
    };
    const std::vector<Case> cases{
        {"folder", [](const stdfs::path& f) { stdfs::create_directories(f); }, "Is a directory"},
        {"empty", [](const stdfs::path& f) { testkit::write_text(f, ""); }, "unexpected end of input"},
        {"mode 000",
         [](const stdfs::path& f) {
             testkit::write_text(f, "{}");
             ::chmod(f.c_str(), 0);
         },
         ::geteuid() == 0 ? "" : "Permission denied"},
        {"link to /dev/zero", [](const stdfs::path& f) { stdfs::create_symlink("/dev/zero", f); }, "not a regular file"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::TempDir d;
        // The MCP server repairs the file it finds: each side gets its own copy.
        const stdfs::path data = d / "data", mcp_data = d / "mcp";
        for (const auto& dir : {data, mcp_data}) {
            stdfs::create_directories(dir);
            k.make(dir / "settings.json");
        }

        proc::Options o;
        o.env_set = {{"MONDREL_DATA_DIR", mcp_data.string()}, {"HOME", d.path().string()}};
        o.stdin_data = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                       "\n";
        o.timeout = 20s;
        auto mcp = proc::run({testkit::mondrel_binary().string(), "--mcp"}, o);
        ASSERT_TRUE(mcp.ok());
        EXPECT_FALSE(mcp->timed_out);
        EXPECT_NE(mcp->out.find(R"("id":1)"), std::string::npos) << mcp->out;
        EXPECT_NE(mcp->out.find("get_action_items"), std::string::npos) << mcp->out;

        Copy c(d, data.string());
        ASSERT_TRUE(c.started());
        const std::string log = c.log();
        if (*k.why) {
            EXPECT_NE(log.find("settings.json unreadable ("), std::string::npos) << log;
        }
        EXPECT_NE(log.find(k.why), std::string::npos) << log;
        EXPECT_TRUE(c.end());
    }
}

// A keyring that waits for its unlock prompt (a Secret Service that never answers) holds neither
// the start, whose notes-engine check reads a key, nor the main loop while a command reads keys.
TEST(HeadlessStart, AWaitingKeyringHoldsNeitherTheStartNorTheMainLoop) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json", R"({"notes": {"engine_check_pending": true}})");
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    testkit::BusSession session({HELD_SECRET_SERVICE, testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(session.ok()) << session.error();
    // A keyring call gives up after 20 s; the core is up long before.
    const bool started =
        wait_for([&] { return stdfs::exists(data / "bridge.json") && stdfs::exists(data / "notes.db"); }, 10s);
    EXPECT_TRUE(started);
    if (started) {
        auto info = json::parse(testkit::read_text(data / "bridge.json"));
        ASSERT_TRUE(info.ok());
        const std::string url = (*info)["url"];
        const int port = std::stoi(url.substr(url.rfind(':') + 1));
        const httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
        std::thread report([&] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_read_timeout(60, 0);
            (void)cli.Post("/ipc/diagnostics", h, "{}", "application/json");
        });
        // For three seconds after the report was asked for, every cheap call answers at once.
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(2, 0);
        const auto until = std::chrono::steady_clock::now() + 3s;
        int answered = 0;
        while (std::chrono::steady_clock::now() < until) {
            auto res = cli.Post("/ipc/app_info", h, "{}", "application/json");
            ASSERT_TRUE(res) << "app_info unanswered after " << answered << " answers";
            EXPECT_NE(res->body.find("\"version\""), std::string::npos) << res->body;
            ++answered;
        }
        // The check is still waiting for the key.
        EXPECT_NE(testkit::read_text(data / "settings.json").find("\"engine_check_pending\": true"), std::string::npos);
        // The report's call ends with the program.
        session.signal_and_wait(SIGKILL, 10s);
        report.join();
    }
}

TEST(HeadlessStart, FreshCopyStartsWhole) {
    testkit::TempDir d;
    proc::Options o;
    const stdfs::path data = d / "data";
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    const auto bridge_file = data / "bridge.json";
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(bridge_file); }, 10s));
    auto info = json::parse(testkit::read_text(bridge_file));
    ASSERT_TRUE(info.ok());
    std::string url = (*info)["url"];
    httplib::Client cli("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    cli.set_read_timeout(15, 0);
    httplib::Headers h = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};

    // A command of the notes engine gets past its readiness guard once the core has started.
    auto res = cli.Post("/ipc/notes_rename", h, R"({"id":999,"title":"x"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("Still starting"), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("Not available yet"), std::string::npos) << res->body;

    auto settings = json::parse(testkit::read_text(data / "settings.json"));
    ASSERT_TRUE(settings.ok());
    const std::string id = (*settings)["privacy"]["install_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ((*settings)["privacy"]["milestones_seeded"], true);
    EXPECT_EQ((*settings)["privacy"]["first_ping_pending"], true);
    EXPECT_EQ(user_version(data / "history.db"), 3);
    EXPECT_EQ(user_version(data / "notes.db"), 8);
    EXPECT_NE(testkit::read_text(data / "logs" / "mondrel.log").find("Quevra Voice 0.7.8 starting"), std::string::npos);

    const std::vector<const char*> expected{"mondrel-audio", "mondrel-dictati", "mondrel-process", "mondrel-warm",
                                            "mondrel-keys-fw", "mondrel-hotkeys", "qvr-search-inde"};
    std::map<std::string, int> names;
    wait_for(
        [&] {
            names = thread_names(*pid);
            for (const char* n : expected)
                if (!names.count(n)) return false;
            return names["mondrel-net"] == 2;
        },
        5s);
    for (const char* n : expected)
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(names["mondrel-net"], 2);

    ::kill(*pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 10s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HeadlessStart, HandOffDrillLetsGoAndEndsWithCodeZero) {
    testkit::TempDir d;
    proc::Options o;
    const stdfs::path data = d / "data";
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()},
                 {"MONDREL_TEST_HANDOFF", "1"}, {"MONDREL_TEST_HANG_STEP", "clipboard"},
                 {"MONDREL_TONES_SILENT", "1"}};
    o.env_unset = {"DISPLAY", "MONDREL_PILL_DEMO"};
    // The drill ends the process from its watchdog without joining the threads its steps
    // stopped, as a real hand-off does; a ThreadSanitizer build would call each of them leaked.
    if (const char* t = std::getenv("TSAN_OPTIONS")) o.env_set["TSAN_OPTIONS"] = std::string(t) + ":report_thread_leaks=0";
    const auto started = std::chrono::steady_clock::now();
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 15s);
    if (!ended) ::kill(*pid, SIGKILL);
    ASSERT_TRUE(ended) << "still running after 15 s";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = testkit::read_text(data / "logs" / "mondrel.log");
    for (const char* line : {"hand-off drill: starting", "update hand-off: single instance stopped in",
                             "update hand-off: dictation capture stopped in", "update hand-off: hotkeys stopped in",
                             "update hand-off: clipboard still running after", "update hand-off: windows stopped in",
                             "update hand-off: 7 steps in", "1 still running", "handing off to the installer (pid ",
                             "exit watchdog fired after"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The order: the clipboard is left behind before the windows go.
    EXPECT_LT(log.find("clipboard still running"), log.find("windows stopped in"));
}
