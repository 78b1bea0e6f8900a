#include "core/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/time.hpp"

namespace mondrel::log {

namespace stdfs = std::filesystem;

namespace {

// Targets of the network and windowing stacks are capped whatever MONDREL_LOG says.
struct Cap {
    const char* prefix;
    Level max;
};
constexpr Cap kCaps[] = {
    {"http", Level::Info}, {"curl", Level::Info}, {"hyper", Level::Info}, {"h2", Level::Info},
    {"tls", Level::Warn},  {"gtk", Level::Warn},  {"webkit", Level::Warn},
};

struct State {
    std::mutex m;
    bool initialised = false;
    Config cfg;
    std::FILE* file = nullptr;
    size_t size = 0;
    std::map<int, Sink> sinks;
    int next_sink = 1;
    bool capture_all = false;
};

State& st() {
    static State* s = new State;  // never destroyed: threads may log during exit
    return *s;
}

Level cap_for(std::string_view target) {
    for (auto& c : kCaps) {
        std::string_view p = c.prefix;
        if (target.substr(0, p.size()) == p && (target.size() == p.size() || target[p.size()] == ':'))
            return c.max;
    }
    return Level::Trace;
}

Clock& clock_of(State& s) { return s.cfg.clock ? *s.cfg.clock : real_clock(); }

std::string format_line(State& s, Level level, std::string_view target, std::string_view message) {
    auto t = clock_of(s).system_now();
    std::string stamp = timefmt::rfc3339(t);  // 2026-12-16T21:48:21Z
    std::string line;
    line.reserve(message.size() + target.size() + 40);
    line += '[';
    line += stamp.substr(0, 10);
    line += "][";
    line += stamp.substr(11, 8);
    line += "][";
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

stdfs::path log_path(const State& s) { return *s.cfg.logs_dir / "mondrel.log"; }

void rotate(State& s) {
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    const stdfs::path dir = *s.cfg.logs_dir;
    std::error_code ec;
    std::vector<stdfs::path> dated;
    for (auto& e : stdfs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.size() > 12 && n.rfind("mondrel_", 0) == 0 && n.size() >= 4 && n.substr(n.size() - 4) == ".log")
            dated.push_back(e.path());
    }
    std::sort(dated.begin(), dated.end());
    stdfs::path target = dir / ("mondrel_" + timefmt::compact_utc(clock_of(s).system_now()) + ".log");
    if (stdfs::exists(target, ec)) {
        stdfs::path bak = target;
        bak += ".bak";
        stdfs::rename(target, bak, ec);
        dated.erase(std::remove(dated.begin(), dated.end(), target), dated.end());
    }
    size_t keep_before = s.cfg.keep_dated > 0 ? s.cfg.keep_dated - 1 : 0;
    while (dated.size() > keep_before) {
        stdfs::remove(dated.front(), ec);
        dated.erase(dated.begin());
    }
    stdfs::rename(log_path(s), target, ec);
    s.file = std::fopen(log_path(s).c_str(), "ab");
    s.size = 0;
}

}  // namespace

const char* level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

Level level_from_env(const char* value) {
    if (!value) return Level::Info;
    std::string_view v = value;
    if (v == "debug") return Level::Debug;
    if (v == "trace") return Level::Trace;
    return Level::Info;
}

std::optional<std::string> init(const Config& cfg) {
    std::optional<std::string> problem;
    {
        State& s = st();
        std::lock_guard lk(s.m);
        if (s.file) std::fclose(s.file);
        s.file = nullptr;
        s.cfg = cfg;
        s.initialised = true;
        s.size = 0;
        if (cfg.logs_dir) {
            std::error_code ec;
            stdfs::create_directories(*cfg.logs_dir, ec);
            if (ec) {
                problem = "can't create the logs folder " + cfg.logs_dir->string() + ": " + ec.message() +
                          "; logging to standard output only";
            } else {
                s.file = std::fopen(log_path(s).c_str(), "ab");
                if (!s.file) {
                    problem = "can't open " + log_path(s).string() + ": " + std::string(std::strerror(errno)) +
                              "; logging to standard output only";
                } else {
                    std::fseek(s.file, 0, SEEK_END);
                    long pos = std::ftell(s.file);
                    s.size = pos > 0 ? static_cast<size_t>(pos) : 0;
                }
            }
            if (problem) {
                s.cfg.logs_dir.reset();
                s.cfg.to_stdout = true;
            }
        }
    }
    if (problem) warn("mondrel_lib", *problem);
    return problem;
}

void shutdown() {
    State& s = st();
    std::lock_guard lk(s.m);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.initialised = false;
    s.cfg = Config{};
}

bool enabled(Level level, std::string_view target) {
    State& s = st();
    std::lock_guard lk(s.m);
    if (!s.sinks.empty()) return true;
    if (!s.initialised) return false;
    return level <= s.cfg.level && level <= cap_for(target);
}

void write(Level level, std::string_view target, std::string_view message) {
    State& s = st();
    std::lock_guard lk(s.m);
    bool pass = s.initialised && level <= s.cfg.level && level <= cap_for(target);
    if (!s.sinks.empty()) {
        for (auto& [id, sink] : s.sinks) sink(level, target, message);
    }
    if (!pass) return;
    std::string line = format_line(s, level, target, message);
    if (s.cfg.logs_dir) {
        if (s.size > 0 && s.size + line.size() > s.cfg.max_bytes) rotate(s);
        if (!s.file) s.file = std::fopen(log_path(s).c_str(), "ab");
        if (s.file) {
            std::fwrite(line.data(), 1, line.size(), s.file);
            std::fflush(s.file);
            s.size += line.size();
        }
    }
    if (s.cfg.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

int add_sink(Sink sink) {
    State& s = st();
    std::lock_guard lk(s.m);
    int id = s.next_sink++;
    s.sinks[id] = std::move(sink);
    return id;
}

void remove_sink(int id) {
    State& s = st();
    std::lock_guard lk(s.m);
    s.sinks.erase(id);
}

struct Capture::Impl {
    mutable std::mutex m;
    std::vector<Line> lines;
    int id = 0;
};

Capture::Capture() : impl_(new Impl) {
    impl_->id = add_sink([impl = impl_](Level l, std::string_view t, std::string_view msg) {
        std::lock_guard lk(impl->m);
        impl->lines.push_back({l, std::string(t), std::string(msg)});
    });
}

Capture::~Capture() {
    remove_sink(impl_->id);
    delete impl_;
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lk(impl_->m);
    return impl_->lines;
}

bool Capture::contains(std::string_view needle) const {
    std::lock_guard lk(impl_->m);
    for (auto& l : impl_->lines)
        if (l.message.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace mondrel::log
