#include "testkit/program.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.hpp"

namespace mondrel::testkit {

using namespace std::chrono_literals;

namespace {

void link_or_copy(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::create_hard_link(from, to, ec);
    if (ec) stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
}

}  // namespace

std::optional<std::set<std::string>> log_words_after(const stdfs::path& data, const std::string& mark) {
    std::ifstream f(data / "logs" / "mondrel.log");
    for (std::string line; std::getline(f, line);) {
        const auto at = line.find(mark);
        if (at == std::string::npos) continue;
        std::set<std::string> out;
        std::istringstream words(line.substr(at + mark.size()));
        for (std::string w; words >> w;)
            if (w != "none") out.insert(w);
        return out;
    }
    return std::nullopt;
}

PrivateProgram::PrivateProgram() {
    const stdfs::path built = mondrel_binary();
    exe_ = dir_ / built.filename();
    link_or_copy(built, exe_);
    link_or_copy(built.parent_path() / "mondrel-desktop.so", dir_ / "mondrel-desktop.so");
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

HeadlessProgram::HeadlessProgram(const stdfs::path& data, const stdfs::path& home, HeadlessOptions o)
    : data_(data.empty() && o.cwd ? *o.cwd : data) {
    proc::Options po;
    po.env_set = std::move(o.env);
    po.env_set["MONDREL_DATA_DIR"] = data.string();
    po.env_set["MONDREL_HEADLESS"] = "1";
    po.env_set["HOME"] = home.string();
    po.env_unset = std::move(o.unset);
    po.cwd = o.cwd;
    auto p = proc::spawn_detached({mondrel_binary().string()}, po);
    if (!p) {
        error_ = "the program did not start: " + p.error().message;
        return;
    }
    pid_ = *p;
    const stdfs::path file = data_ / "bridge.json";
    std::optional<json::Json> info;
    wait_for(
        [&] {
            auto parsed = json::parse(read_text(file));
            if (parsed && parsed->contains("url")) info = std::move(*parsed);
            return info.has_value();
        },
        o.bridge_limit);
    if (!info) {
        error_ = "no bridge.json within " + std::to_string(o.bridge_limit.count()) + " ms; log:\n" +
                 read_text(data_ / "logs" / "mondrel.log");
        return;
    }
    const std::string url = (*info)["url"];
    auth_ = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    cli_->set_read_timeout(o.read_limit);
}

HeadlessProgram::~HeadlessProgram() {
    if (pid_ > 0) end();
}

HeadlessProgram::Reply HeadlessProgram::post(const std::string& command, const std::string& body,
                                             const httplib::Headers& extra) {
    if (!cli_) return {};
    httplib::Headers h = auth_;
    h.insert(extra.begin(), extra.end());
    auto r = cli_->Post("/ipc/" + command, h, body, "application/json");
    if (!r) return {};
    return {r->status, r->get_header_value("Content-Type"), r->body};
}

std::optional<int> HeadlessProgram::ended_within(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    auto status = wait_child(pid_, limit);
    pid_ = -1;
    return status;
}

bool HeadlessProgram::end(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    auto status = ended_within(limit);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void HeadlessProgram::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {

// The children of `pid`, from /proc.
std::vector<int> children_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> out;
    for (int c = 0; f >> c;) out.push_back(c);
    return out;
}

// The first process under `root` (breadth first) running `exe`, or -1.
int descendant_running(int root, const stdfs::path& exe) {
    std::vector<int> todo = children_of(root);
    for (size_t i = 0; i < todo.size(); ++i) {
        std::ifstream cmd("/proc/" + std::to_string(todo[i]) + "/cmdline");
        std::string first;
        std::getline(cmd, first, '\0');
        if (first == exe.string()) return todo[i];
        for (int c : children_of(todo[i])) todo.push_back(c);
    }
    return -1;
}

}  // namespace

BusSession::BusSession(const std::vector<std::string>& argv, proc::Options o, stdfs::path program)
    : exe_(std::move(program)), failed_before_(::testing::Test::HasFailure()) {
    std::vector<std::string> line = {"dbus-run-session",
                                     "--config-file=" + (source_dir() / "tests/testkit/private-bus.conf").string(), "--"};
    line.insert(line.end(), argv.begin(), argv.end());
    o.capture_output = false;
    o.output_file = output();
    o.new_session = true;
    auto p = proc::spawn_detached(line, o);
    if (!p) {
        error_ = "the session did not start: " + p.error().message;
        return;
    }
    runner_ = *p;
}

int BusSession::program() {
    if (program_ > 0 || runner_ <= 0) return program_;
    wait_for([&] { return (program_ = descendant_running(runner_, exe_)) > 0; }, 10s);
    return program_;
}

std::optional<int> BusSession::signal_and_wait(int sig, std::chrono::milliseconds limit,
                                               std::chrono::milliseconds* took) {
    if (runner_ <= 0) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    print_stacks_if_failed();
    const int p = program();
    ::kill(p > 0 ? p : runner_, sig);
    const auto code = wait(limit);
    if (took)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return code;
}

std::optional<int> BusSession::wait(std::chrono::milliseconds limit) {
    if (runner_ <= 0) return std::nullopt;
    const auto st = wait_child(runner_, limit);
    end_group();
    if (!st) return std::nullopt;
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
}

void BusSession::print_stacks_if_failed() {
    if (stacks_printed_ || failed_before_ || !::testing::Test::HasFailure()) return;
    stacks_printed_ = true;
    const int p = program();
    if (p <= 0) return;
    proc::Options o;
    o.timeout = 30s;
    // The main thread first (gdb lists the newest threads first), then every thread's top.
    auto r = proc::run({"gdb", "-p", std::to_string(p), "-batch", "-nx", "-ex", "thread apply 1 bt 60", "-ex",
                        "thread apply all bt 20"},
                       o);
    if (!r) return;  // no gdb on this machine
    std::string all;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[New LWP", 0) != 0) all += line + "\n";
    const size_t keep = 60000;
    std::cerr << "--- where the program's threads stood when the test failed ---\n"
              << (all.size() > keep ? all.substr(0, keep) + "\n[...]\n" : all) << "--- end ---\n";
}

void BusSession::end_group() {
    // The runner led the group: whatever it left behind (the bus daemon, a service the test
    // started on the bus) goes with it.
    ::kill(-runner_, SIGKILL);
    runner_ = -1;
}

BusSession::~BusSession() {
    if (runner_ > 0) {
        print_stacks_if_failed();
        const int p = program();
        ::kill(p > 0 ? p : runner_, SIGKILL);
        wait_child(runner_, 10s);
        end_group();
    }
    if (::testing::Test::HasFailure() && !failed_before_) {
        const std::string all = read_text(output());
        const size_t keep = 8000;
        std::cerr << "--- the session's output" << (all.size() > keep ? " (its end)" : "") << " ---\n"
                  << (all.size() > keep ? all.substr(all.size() - keep) : all) << "--- end ---\n";
    }
}

}  // namespace mondrel::testkit
