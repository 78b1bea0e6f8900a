#include "testkit/testkit.hpp"

#include <latch>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/tempdir.hpp"

namespace mondrel::testkit {

TempDir::TempDir() {
    auto r = make_temp_subdir("test-");
    if (!r) throw std::runtime_error(r.error().message);
    path_ = *r;
}

TempDir::~TempDir() {
    std::error_code ec;
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::vector<std::string> at_once(int n, const std::function<std::string(int)>& body) {
    std::latch ready(n);
    std::vector<std::string> errors(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            errors[size_t(i)] = body(i);
        });
    for (auto& t : threads) t.join();
    return errors;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

void write_text(const stdfs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

std::string read_text(const stdfs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::optional<int> wait_child(int pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

int lines_with(const stdfs::path& p, const std::string& what) {
    std::ifstream f(p);
    int n = 0;
    for (std::string line; std::getline(f, line);)
        if (line.find(what) != std::string::npos) ++n;
    return n;
}

bool wait_dictation_key(const stdfs::path& log, std::chrono::milliseconds limit) {
    wait_for([&] { return lines_with(log, "dictation key registered") + lines_with(log, "dictation key not registered") > 0; },
             limit);
    return lines_with(log, "dictation key registered") > 0;
}

stdfs::path mondrel_binary() {
    const char* b = std::getenv("MONDREL_BINARY");
    return b ? stdfs::path(b) : stdfs::path(MONDREL_TEST_BINARY);
}

stdfs::path source_dir() {
    const char* s = std::getenv("MONDREL_SOURCE_DIR");
    return s ? stdfs::path(s) : stdfs::path(MONDREL_TEST_SOURCE_DIR);
}

}  // namespace mondrel::testkit
