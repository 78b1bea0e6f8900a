// Runs the built program: MCP mode, and two desktop copies meeting through the single-instance socket.
// Copies that are not test copies run from a private copy of the program: their stale-copy
// clean-up then never meets the programs other tests run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/process.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

proc::Options isolated(const testkit::TempDir& d) {
    proc::Options o;
    o.env_set = {{"HOME", (d / "home").string()},
                 {"XDG_DATA_HOME", (d / "data").string()},
                 {"XDG_RUNTIME_DIR", (d / "rt").string()}};
    o.env_unset = {"MONDREL_DATA_DIR", "DISPLAY", "MONDREL_LOG"};
    o.timeout = 30s;
    return o;
}

using testkit::wait_for;

std::string log_text(const testkit::TempDir& d) {
    return testkit::read_text(d / "data" / "com.fenwarp.mondrel" / "logs" / "mondrel.log");
}

}  // namespace

TEST(Program, McpModeWritesNothingAndMakesNoLogFolder) {
    testkit::TempDir d;
    auto o = isolated(d);
    o.env_set["MONDREL_DATA_DIR"] = (d / "data").string();
    o.stdin_data = "";
    auto r = proc::run({testkit::mondrel_binary().string(), "\xff", "--mcp"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "");
    EXPECT_FALSE(stdfs::exists(d / "data" / "logs"));
}

TEST(Program, SecondStartHandsOverThenHungCopyIsEnded) {
    testkit::TempDir d;
    stdfs::create_directories(d / "rt");
    ::chmod((d / "rt").c_str(), 0700);
    auto o = isolated(d);
    testkit::PrivateProgram program;
    std::string bin = program.exe().string();
    auto sock = d / "rt" / "com.fenwarp.mondrel" / "instance.sock";

    auto first = proc::spawn_detached({bin}, o);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(sock); }, 10s));
    struct stat st;
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A live copy answers: the second start hands over and ends with 0.
    auto second = proc::run({bin, "--autostart"}, o);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_TRUE(wait_for([&] { return log_text(d).find("a second start asked for the main window") != std::string::npos; }, 5s));

    // A hung copy does not answer within 3 s and then 4 s: the next start ends it and takes over.
    ASSERT_EQ(::kill(*first, SIGSTOP), 0);
    auto third = proc::spawn_detached({bin}, o);
    ASSERT_TRUE(third.ok());
    int st_first = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(*first, &st_first, WNOHANG) == *first; }, 20s));
    EXPECT_TRUE(WIFSIGNALED(st_first));
    std::string pid = std::to_string(*first);
    ASSERT_TRUE(wait_for([&] { return log_text(d).find("copy " + pid + " ended") != std::string::npos; }, 10s));
    std::string text = log_text(d);
    EXPECT_NE(text.find("the copy running (" + pid + ") did not answer within 7000 ms; ending it"), std::string::npos);

    ::kill(*third, SIGTERM);
    int st_third = 0;
    EXPECT_TRUE(wait_for([&] { return ::waitpid(*third, &st_third, WNOHANG) == *third; }, 10s));
    EXPECT_TRUE(WIFEXITED(st_third) && WEXITSTATUS(st_third) == 0) << "wait status " << st_third;
}

TEST(Program, StaleSocketIsReplaced) {
    testkit::TempDir d;
    stdfs::create_directories(d / "rt" / "com.fenwarp.mondrel");
    ::chmod((d / "rt").c_str(), 0700);
    // A socket file left by a crashed copy (nobody listens on it).
    testkit::write_text(d / "rt" / "com.fenwarp.mondrel" / "instance.sock", "");
    auto o = isolated(d);
    o.timeout = 6s;
    testkit::PrivateProgram program;
    auto r = proc::run({program.exe().string()}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out) << r->out << r->err;  // still running: it started
}

TEST(Program, FileInPlaceOfTheDataFolderStopsTheStart) {
    testkit::TempDir d;
    stdfs::create_directories(d / "rt");
    ::chmod((d / "rt").c_str(), 0700);
    // The data folder's place is taken by a file: logging falls back to standard output and the
    // setup stops.
    stdfs::create_directories(d / "data");
    testkit::write_text(d / "data" / "com.fenwarp.mondrel", "not a folder");
    auto o = isolated(d);
    o.timeout = 10s;
    testkit::PrivateProgram program;
    auto r = proc::run({program.exe().string()}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->timed_out);
    EXPECT_NE(r->exit_code, 0);
    EXPECT_NE(r->out.find("logging to standard output only"), std::string::npos) << r->out;
    EXPECT_NE(r->err.find("error while building Quevra Voice: "), std::string::npos) << r->err;
}
