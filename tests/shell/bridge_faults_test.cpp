// The bridge of the real program under hostile or unlucky use: deep arguments, slow and idle
// connections, oversized bodies, commands in flight when the program ends, failed starts and
// signals during the start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {
using testkit::wait_for;

std::string deep(size_t n) { return std::string(n, '[') + std::string(n, ']'); }

proc::Options headless(const stdfs::path& data, const testkit::TempDir& d) {
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()}, {"MONDREL_HEADLESS", "1"}, {"HOME", d.path().string()}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    return o;
}

// A headless test copy of the real program.
struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    int pid = -1;
    int port = 0;
    std::string header, secret;
    int status = -1;

    bool start(proc::Options o) {
        auto p = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
        if (!p) return false;
        pid = *p;
        const auto file = data / "bridge.json";
        if (!wait_for([&] { return stdfs::exists(file) && json::parse(testkit::read_text(file)).ok(); }, 15s)) return false;
        auto info = json::parse(testkit::read_text(file));
        const std::string url = (*info)["url"];
        port = std::stoi(url.substr(url.rfind(':') + 1));
        header = (*info)["header"];
        secret = (*info)["secret"];
        return true;
    }
    bool start() { return start(headless(data, d)); }
    // Waits for the end; false (and the program killed) when it does not come.
    bool ended_within(std::chrono::milliseconds limit) {
        if (pid < 0) return true;
        const auto ended = testkit::wait_child(pid, limit);
        if (ended) status = *ended;
        pid = -1;
        return ended.has_value();
    }
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    httplib::Headers auth() const { return {{header, secret}}; }
    httplib::Result post(const std::string& name, const std::string& body) const {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(10, 0);
        return cli.Post(("/ipc/" + name).c_str(), auth(), body, "application/json");
    }
};

using testkit::connect_loopback;

// Whether process `pid` has a handler of its own for `sig` (the SigCgt mask in /proc).
bool catches(int pid, int sig) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1u;
    return false;
}

void send_text(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Everything the peer sends until it closes or `limit` passes; `closed` tells which.
std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool& closed) {
    std::string out;
    const auto until = Steady::now() + limit;
    closed = false;
    while (Steady::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count());
        if (::poll(&p, 1, std::max(left, 0)) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        out.append(buf, size_t(n));
    }
    return out;
}

bool is_closed_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

TEST(BridgeFaults, DeepArgumentsAreAnsweredAndTheProgramLivesOn) {
    Program p;
    ASSERT_TRUE(p.start());
    struct Case {
        const char* what;
        std::string name, body;
        int column;  // of the bracket that opens level 513
    } cases[] = {
        {"settings", "save_settings", R"({"settings":)" + deep(80000) + "}", 524},
        {"event payload", "plugin:event|emit", R"({"event":"x","payload":)" + deep(80000) + "}", 535},
        {"top level", "get_settings", deep(80000), 513},
    };
    for (auto& c : cases) {
        auto res = p.post(c.name, c.body);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 400) << c.what;
        EXPECT_EQ(res->body, "\"The request body is not JSON: recursion limit exceeded at line 1 column " +
                                 std::to_string(c.column) + "\"")
            << c.what;
    }
    auto alive = p.post("app_info", "{}");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
}

TEST(BridgeFaults, OversizedBodyIsRefusedBeforeItIsRead) {
    Program p;
    ASSERT_TRUE(p.start());
    auto head = [&](bool with_secret) {
        return "POST /ipc/save_settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n" +
               (with_secret ? p.header + ": " + p.secret + "\r\n" : std::string()) +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(100u << 20) + "\r\n\r\n";
    };
    for (bool with_secret : {true, false}) {
        int fd = connect_loopback(p.port);
        ASSERT_GE(fd, 0);
        send_text(fd, head(with_secret));  // and not one byte of the body
        bool closed = false;
        std::string answer = read_until_closed(fd, 5s, closed);
        ::close(fd);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.rfind(with_secret ? "HTTP/1.1 413" : "HTTP/1.1 403", 0), 0u) << answer;
    }
    // 64 MiB is still taken (an octet-stream body for a command that wants JSON: its own error).
    ::signal(SIGPIPE, SIG_IGN);  // the bridge may close while the body over the limit is still being sent
    httplib::Client cli("127.0.0.1", p.port);
    cli.set_read_timeout(30, 0);
    cli.set_write_timeout(30, 0);
    auto ok = cli.Post("/ipc/app_info", p.auth(), std::string(64u << 20, 'x'), "application/octet-stream");
    ASSERT_TRUE(ok);
    EXPECT_NE(ok->status, 413);
    auto over = cli.Post("/ipc/app_info", p.auth(), std::string((64u << 20) + 1, 'x'), "application/octet-stream");
    if (over) {
        EXPECT_EQ(over->status, 413);  // or the connection was closed while the body was still being sent
    }
}

// Anyone on the machine can open connections: slow headers, idle sockets and event streams must
// not keep an authenticated call waiting, and a keep-alive call is not held back by Nagle.
TEST(BridgeFaults, SlowAndIdleConnectionsDoNotStallTheBridge) {
    Program p;
    ASSERT_TRUE(p.start());
    std::vector<int> slow, streams;
    for (int i = 0; i < 8; ++i) {
        int fd = connect_loopback(p.port);
        ASSERT_GE(fd, 0);
        send_text(fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n");
        slow.push_back(fd);
        int ev = connect_loopback(p.port);
        ASSERT_GE(ev, 0);
        send_text(ev, "GET /events?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n" +
                          p.header + ": " + p.secret + "\r\n\r\n");
        streams.push_back(ev);
    }
    // Trickling header lines keep none of them open past the header deadline of 5 s.
    std::atomic<bool> trickle{true};
    std::thread feeder([&] {
        for (int n = 0; trickle; ++n) {
            for (int fd : slow) send_text(fd, "X-Slow-" + std::to_string(n) + ": 1\r\n");
            std::this_thread::sleep_for(500ms);
        }
    });
    std::shared_ptr<void> stop_feeder(nullptr, [&](void*) {
        trickle = false;
        if (feeder.joinable()) feeder.join();
    });
    const auto t0 = Steady::now();
    auto res = p.post("app_info", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(Steady::now() - t0, 2s);

    // Keep-alive answers come without the ~40 ms delay of Nagle's algorithm.
    {
        httplib::Client cli("127.0.0.1", p.port);
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);
        ASSERT_TRUE(cli.Post("/ipc/app_info", p.auth(), "{}", "application/json"));
        const auto k0 = Steady::now();
        for (int i = 0; i < 50; ++i) {
            auto r = cli.Post("/ipc/app_info", p.auth(), "{}", "application/json");
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200);
        }
        EXPECT_LT(Steady::now() - k0, 1s);
    }
    EXPECT_TRUE(wait_for(
        [&] {
            for (int fd : slow)
                if (!is_closed_now(fd)) return false;
            return true;
        },
        8s));
    stop_feeder.reset();
    EXPECT_LT(Steady::now() - t0, 9s);
    for (int fd : slow) ::close(fd);
    // The event streams are still open and receive.
    for (int fd : streams) {
        bool closed = false;
        std::string got = read_until_closed(fd, 200ms, closed);
        EXPECT_FALSE(closed);
        ::close(fd);
    }

    // Idle connections that never show the secret: the 16 newest stay open, each further one
    // closes the oldest, and an authenticated call still answers.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_loopback(p.port));
    EXPECT_TRUE(wait_for([&] { return is_closed_now(idle[23]); }, 5s));
    for (size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(is_closed_now(idle[i]), i < 24) << i;
    auto after = p.post("app_info", "{}");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    for (int fd : idle) ::close(fd);
}

// Connections of the same user that trickle their headers without the secret don't shut out the
// pages: the pages' calls on an open connection and on new ones answer. Connections that have
// shown the secret are what the per-user cap counts; one past it is answered 503.
TEST(BridgeFaults, ConnectionsWithoutTheSecretDoNotShutOutThePages) {
    Program p;
    ASSERT_TRUE(p.start());
    httplib::Headers page = p.auth();
    page.emplace("Origin", "http://ipc.localhost");
    httplib::Client open_page("127.0.0.1", p.port);
    open_page.set_keep_alive(true);
    open_page.set_read_timeout(10, 0);
    auto first = open_page.Post("/ipc/app_info", page, "{}", "application/json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);

    std::vector<int> drips;
    for (int i = 0; i < 33; ++i) {
        int fd = connect_loopback(p.port);
        ASSERT_GE(fd, 0);
        send_text(fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n");
        send_text(fd, "X-Drip: 1\r\n");
        drips.push_back(fd);
    }
    std::shared_ptr<void> close_drips(nullptr, [&](void*) {
        for (int fd : drips) ::close(fd);
    });
    // The oldest 17 went to make room; the 16 newest still trickle.
    EXPECT_TRUE(wait_for([&] { return is_closed_now(drips[16]); }, 5s));
    for (size_t i = 0; i < drips.size(); ++i) EXPECT_EQ(is_closed_now(drips[i]), i < 17) << i;

    auto again = open_page.Post("/ipc/app_info", page, "{}", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    for (int i = 0; i < 4; ++i) {
        const auto t0 = Steady::now();
        auto fresh = p.post("app_info", "{}");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->status, 200);
        EXPECT_LT(Steady::now() - t0, 2s);
    }

    // 31 event streams beside the open page connection: 32 with the secret. One more connection
    // with the secret is refused; the open ones still answer, and once a stream ends a new
    // connection is served again.
    std::vector<int> streams;
    std::shared_ptr<void> close_streams(nullptr, [&](void*) {
        for (int fd : streams) ::close(fd);
    });
    for (int i = 0; i < 31; ++i) {
        int fd = connect_loopback(p.port);
        ASSERT_GE(fd, 0);
        send_text(fd, "GET /events?label=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n" +
                          p.header + ": " + p.secret + "\r\n\r\n");
        bool closed = false;
        std::string head;
        ASSERT_TRUE(wait_for(
            [&] {
                head += read_until_closed(fd, 50ms, closed);
                return head.find(": connected") != std::string::npos || closed;
            },
            5s));
        ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        streams.push_back(fd);
    }
    auto over = p.post("app_info", "{}");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 503);
    EXPECT_EQ(over->body, "\"Too many connections\"");
    auto still = open_page.Post("/ipc/app_info", page, "{}", "application/json");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
    ::close(streams.back());
    streams.pop_back();
    EXPECT_TRUE(wait_for(
        [&] {
            auto r = p.post("app_info", "{}");
            return r && r->status == 200;
        },
        5s));
}

// Requests the reader can't take are answered before the connection closes: a header over
// 64 KiB with 431, a Content-Length that overflows or isn't a number with 400, with or without
// the secret.
TEST(BridgeFaults, UnreadableRequestsAreAnswered) {
    Program p;
    ASSERT_TRUE(p.start());
    ::signal(SIGPIPE, SIG_IGN);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port) + "\r\n";
    const std::string secret = p.header + ": " + p.secret + "\r\n";
    struct Case {
        const char* what;
        std::string head;  // after the request line and Host
        const char* status;
        const char* body;
    } cases[] = {
        {"header over 64 KiB", "X-Big: " + std::string(70 << 10, 'a') + "\r\n\r\n", "HTTP/1.1 431",
         "\"The request header is larger than 64 KiB\""},
        {"Content-Length of 2^64+1", "Content-Type: application/json\r\nContent-Length: 18446744073709551617\r\n\r\n{}",
         "HTTP/1.1 400", "\"The request is not valid HTTP: "},
        {"Content-Length not a number", "Content-Length: 12ab\r\n\r\n", "HTTP/1.1 400",
         "\"The request is not valid HTTP: "},
    };
    for (const auto& c : cases) {
        for (bool with_secret : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (with_secret ? ", with the secret" : ", without the secret"));
            int fd = connect_loopback(p.port);
            ASSERT_GE(fd, 0);
            send_text(fd, "POST /ipc/app_info HTTP/1.1\r\n" + host + (with_secret ? secret : "") + c.head);
            bool closed = false;
            std::string answer = read_until_closed(fd, 5s, closed);
            ::close(fd);
            EXPECT_TRUE(closed);
            EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
            EXPECT_NE(answer.find("\r\n\r\n" + std::string(c.body)), std::string::npos) << answer;
        }
    }
    auto alive = p.post("app_info", "{}");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
}

// SIGTERM while clients keep calling: every call is answered, refused with 503 "The program is
// closing" or cut, and the program ends with 0 and takes bridge.json with it.
TEST(BridgeFaults, SignalWithCommandsInFlightEndsTheProgram) {
    for (int run = 0; run < 5; ++run) {
        Program p;
        ASSERT_TRUE(p.start());
        std::atomic<bool> go{true};
        std::atomic<int> odd{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                httplib::Client cli("127.0.0.1", p.port);
                cli.set_keep_alive(true);
                cli.set_read_timeout(20, 0);
                while (go) {
                    auto r = cli.Post("/ipc/get_settings", p.auth(), "{}", "application/json");
                    if (!r) continue;  // cut, or no longer listening
                    if (r->status == 503) {
                        if (r->body != "\"The program is closing\"") ++odd;
                    } else if (r->status != 200) {
                        ++odd;
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * run));
        ::kill(p.pid, SIGTERM);
        const bool ended = p.ended_within(10s);
        go = false;
        for (auto& t : clients) t.join();
        ASSERT_TRUE(ended) << "run " << run;
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
        EXPECT_FALSE(stdfs::exists(p.data / "bridge.json"));
        EXPECT_EQ(odd, 0);
    }
}

// A start that fails after the bridge is up (the notes database can't be opened) ends by itself,
// also with a command in flight, and removes bridge.json.
TEST(BridgeFaults, FailedStartEndsAndRemovesTheBridgeFile) {
    for (int run = 0; run < 3; ++run) {
        Program p;
        stdfs::create_directories(p.data / "notes.db");  // a folder where the database should be
        auto o = headless(p.data, p.d);
        auto spawned = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
        ASSERT_TRUE(spawned.ok());
        p.pid = *spawned;
        std::thread caller;
        const auto file = p.data / "bridge.json";
        if (wait_for([&] { return stdfs::exists(file) && json::parse(testkit::read_text(file)).ok(); }, 10s)) {
            auto info = json::parse(testkit::read_text(file));
            const std::string url = (*info)["url"];
            p.port = std::stoi(url.substr(url.rfind(':') + 1));
            p.header = (*info)["header"];
            p.secret = (*info)["secret"];
            caller = std::thread([&p] { (void)p.post("get_settings", "{}"); });
        }
        const bool ended = p.ended_within(10s);
        if (caller.joinable()) caller.join();
        ASSERT_TRUE(ended) << "run " << run;
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 1) << p.status;
        EXPECT_FALSE(stdfs::exists(file));
        EXPECT_NE(testkit::read_text(p.data / "logs" / "mondrel.log").find("error while building Quevra Voice"),
                  std::string::npos);
    }
}

// A regular file where the data folder should be: the start fails at once, every time.
TEST(BridgeFaults, FileInPlaceOfTheDataFolderEndsTheHeadlessStart) {
    testkit::TempDir d;
    testkit::write_text(d / "data", "not a folder");
    for (int run = 0; run < 10; ++run) {
        auto o = headless(d / "data", d);
        o.timeout = 10s;
        auto r = proc::run({testkit::mondrel_binary().string()}, o);
        ASSERT_TRUE(r.ok());
        ASSERT_FALSE(r->timed_out) << "run " << run;
        EXPECT_EQ(r->exit_code, 1);
        EXPECT_NE(r->err.find("error while building Quevra Voice: could not create the data folder"), std::string::npos)
            << r->err;
    }
}

// SIGTERM or SIGINT during the start ends the program with 0 within seconds: while it waits for
// another copy after an update, and as soon as the bridge is up.
TEST(BridgeFaults, SignalsDuringTheStartEndIt) {
    for (int sig : {SIGTERM, SIGINT}) {
        // Another copy of the executable runs and the update marker is there: the start waits up
        // to 10 s for that copy to go.
        Program p;
        stdfs::create_directories(p.data);
        testkit::write_text(p.data / "restarted-for-update", "");
        proc::Options other;
        other.env_set = {{"MONDREL_DATA_DIR", (p.d / "other").string()}};
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        pid_t mcp = ::fork();
        ASSERT_GE(mcp, 0);
        if (mcp == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            ::setenv("MONDREL_DATA_DIR", (p.d / "other").c_str(), 1);
            const std::string bin = testkit::mondrel_binary().string();
            ::execl(bin.c_str(), bin.c_str(), "--mcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        auto spawned = proc::spawn_detached({testkit::mondrel_binary().string()}, headless(p.data, p.d));
        ASSERT_TRUE(spawned.ok());
        p.pid = *spawned;
        // The program handles signals from the first steps of its start on, just before its 10 s
        // wait for the other copy: once it does, the signal comes at that wait.
        ASSERT_TRUE(wait_for([&] { return catches(p.pid, sig); }, 10s));
        const auto t0 = Steady::now();
        ::kill(p.pid, sig);
        const bool ended = p.ended_within(9s);
        ::close(in[1]);
        ::waitpid(mcp, nullptr, 0);
        ASSERT_TRUE(ended) << sig;
        EXPECT_LT(Steady::now() - t0, 7s);
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
        EXPECT_FALSE(stdfs::exists(p.data / "bridge.json"));

        // The signal as soon as bridge.json is there.
        Program q;
        auto s2 = proc::spawn_detached({testkit::mondrel_binary().string()}, headless(q.data, q.d));
        ASSERT_TRUE(s2.ok());
        q.pid = *s2;
        ASSERT_TRUE(wait_for([&] { return stdfs::exists(q.data / "bridge.json"); }, 15s));
        ::kill(q.pid, sig);
        ASSERT_TRUE(q.ended_within(9s)) << sig;
        EXPECT_TRUE(WIFEXITED(q.status) && WEXITSTATUS(q.status) == 0) << q.status;
        EXPECT_FALSE(stdfs::exists(q.data / "bridge.json"));
    }
}
