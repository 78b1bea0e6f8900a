// Load on the loopback bridge of the real program, run by hand:
//   bench_bridge_load [seconds=60] [clients=8] [command=app_info]
// Starts the program as a headless test copy, then `clients` threads each keep one connection
// open and post the command over and over (a new connection only when the bridge closes one).
// Prints requests per second, the 50th and 99th percentile of the answer time, and the program's
// resident memory before and after the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int connect_to(int port) {
    int fd = testkit::connect_loopback(port);
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One answer on a kept connection; false when the connection ended. `close_after` tells that
// the bridge closes this connection after the answer.
bool exchange(int fd, const std::string& request, std::string& buf, bool& close_after) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    char chunk[16384];
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buf.substr(0, head_end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t len = 0;
    if (auto p = head.find("content-length:"); p != std::string::npos) len = std::stoul(head.substr(p + 15));
    close_after = head.find("connection: close") != std::string::npos;
    while (buf.size() < head_end + 4 + len) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
    buf.erase(0, head_end + 4 + len);
    return head.rfind("http/1.1 200", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::string command = argc > 3 ? argv[3] : "app_info";

    testkit::TempDir d;
    testkit::HeadlessOptions o;
    o.unset = {"DISPLAY"};
    o.bridge_limit = 20s;
    testkit::HeadlessProgram program(d / "data", d.path(), o);
    if (!program.ready()) {
        std::fprintf(stderr, "%s\n", program.error().c_str());
        return 1;
    }
    const int pid = program.pid();
    std::this_thread::sleep_for(2s);  // let the start settle before the first memory figure
    const int port = program.port();
    const auto& [header, secret] = *program.auth().begin();
    const std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\n" + header + ": " + secret +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

    const long rss_before = rss_kib(pid);
    std::atomic<long> failures{0}, reconnects{0};
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto& mine = times[static_cast<size_t>(c)];
            int fd = -1;
            std::string buf;
            while (Clock::now() < until) {
                if (fd < 0) {
                    fd = connect_to(port);
                    buf.clear();
                    ++reconnects;
                    if (fd < 0) {
                        ++failures;
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                }
                bool close_after = false;
                const auto t0 = Clock::now();
                const bool ok = exchange(fd, request, buf, close_after);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (ok) mine.push_back(ms);
                else ++failures;
                if (!ok || close_after) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    const long rss_after = rss_kib(pid);

    std::vector<double> all;
    for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
    std::printf("%s, %d keep-alive clients, %d s: %zu answers, %.0f requests/s, p50 %.2f ms, p99 %.2f ms, "
                "%ld failures, %ld connections\n",
                command.c_str(), clients, seconds, all.size(), double(all.size()) / seconds, pct(0.5), pct(0.99),
                failures.load(), reconnects.load());
    std::printf("RSS before %ld KiB, after %ld KiB\n", rss_before, rss_after);

    if (!program.end(10s)) {
        std::fprintf(stderr, "the program did not end cleanly on SIGTERM\n");
        return 1;
    }
    return 0;
}
