#pragma once
// The built program in tests: a private copy of its files, and a headless test copy driven over
// its loopback bridge.
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::testkit {

// The built program and its desktop module in a folder of their own (hard links where the file
// system allows, copies elsewhere). A start that is not a test copy ends the windowless copies of
// its own executable path older than 25 s; started from here it can only reach copies started
// from this folder, never the programs other tests run beside it.
class PrivateProgram {
public:
    PrivateProgram();
    const stdfs::path& exe() const { return exe_; }

private:
    TempDir dir_;
    stdfs::path exe_;
};

// A blocking TCP socket connected to 127.0.0.1:`port`, or -1.
int connect_loopback(int port);

// The words after `mark` on the first line of the program's log (data/logs/mondrel.log) that
// holds it, without the word "none"; nothing while no line holds it yet.
std::optional<std::set<std::string>> log_words_after(const stdfs::path& data, const std::string& mark);

struct HeadlessOptions {
    // Set beside MONDREL_DATA_DIR, MONDREL_HEADLESS=1 and HOME.
    std::map<std::string, std::string> env;
    std::vector<std::string> unset{"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    std::optional<stdfs::path> cwd;
    std::chrono::milliseconds bridge_limit{15000};  // for bridge.json to be written
    std::chrono::milliseconds read_limit{15000};    // for each answer of post()
};

// The built program started as a headless test copy on `data` (MONDREL_DATA_DIR; the empty path
// makes the working folder `cwd` the data folder) with HOME `home`; the constructor waits for the
// bridge file. Ended with end() when the object goes.
class HeadlessProgram {
public:
    HeadlessProgram(const stdfs::path& data, const stdfs::path& home, HeadlessOptions o = {});
    ~HeadlessProgram();
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    // Whether it started and its bridge file was read; else error() says what went wrong.
    bool ready() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int pid() const { return pid_; }
    int port() const { return port_; }
    // The bridge's secret as the request header that carries it.
    const httplib::Headers& auth() const { return auth_; }
    const stdfs::path& data() const { return data_; }

    struct Reply {
        int status = 0;  // 0: no answer
        std::string type;
        std::string body;
    };
    // POST /ipc/<command> with the secret and `extra` headers.
    Reply post(const std::string& command, const std::string& body = "{}", const httplib::Headers& extra = {});

    // SIGTERM; true when it ended with exit code 0 within `limit` (else it is killed).
    bool end(std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits for it to end by itself: its wait status, or nullopt (and it is killed) past `limit`.
    std::optional<int> ended_within(std::chrono::milliseconds limit);
    void kill();

private:
    stdfs::path data_;
    int pid_ = -1;
    int port_ = 0;
    std::string error_;
    httplib::Headers auth_;
    std::unique_ptr<httplib::Client> cli_;
};

// A program run on a session bus of its own (tests/testkit/private-bus.conf). That bus starts
// nothing on demand, so no keyring or file manager answers on it unless the test starts one, and
// nothing the bus started can outlive the test. The session runner leads a process group of its
// own, which goes whole when the object goes, and everything it runs writes into output() rather
// than into the test's own output, which ctest reads until the last holder has closed it.
class BusSession {
public:
    // Runs `argv` (the program, or something that starts it, like a fake service) as the
    // session's child with `o`'s environment and folder. `program`: the executable program()
    // looks for among the session's processes.
    explicit BusSession(const std::vector<std::string>& argv, proc::Options o = {},
                        stdfs::path program = mondrel_binary());
    // Kills the program, waits for the runner (which ends the bus) and kills whatever is left in
    // the session's group. A test that failed while the session ran gets the end of its output
    // on stderr.
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    bool ok() const { return runner_ > 0; }
    const std::string& error() const { return error_; }
    // The program's process id, found among the session's processes within 10 s, or -1.
    int program();
    // Sends `sig` to the program and waits up to `limit` for the session to end: the program's
    // exit code as the runner passes it on (128 + signal when a signal ended it), or nullopt when
    // it didn't end in time (it is then killed with its group). `took`: the time it took.
    std::optional<int> signal_and_wait(int sig, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds* took = nullptr);
    // Waits up to `limit` for the session to end by itself; the same answers as signal_and_wait.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // The file the session's processes write their output into.
    stdfs::path output() const { return out_ / "output.log"; }

private:
    void end_group();
    // Once, when the test has failed while the program still runs: where each of its threads
    // stands (gdb's backtraces), on stderr, before it is signalled.
    void print_stacks_if_failed();

    TempDir out_;
    stdfs::path exe_;
    std::string error_;
    int runner_ = -1;
    int program_ = -1;
    bool failed_before_ = false;
    bool stacks_printed_ = false;
};

}  // namespace mondrel::testkit
