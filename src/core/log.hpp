#pragma once
// The program's log: one file in <data folder>/logs plus standard output, levels from
// MONDREL_LOG, rotation by size, and a text target on every line ("mondrel_lib::state").
// Until init() is called, lines reach only the capture sinks (tests) and are otherwise dropped,
// which keeps standard output clean in MCP mode.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mondrel {
class Clock;
}

namespace mondrel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level l);
// Exactly "debug" gives Debug, exactly "trace" gives Trace; anything else (or null) Info.
Level level_from_env(const char* value);

struct Config {
    Level level = Level::Info;
    std::optional<std::filesystem::path> logs_dir;  // the file is <logs_dir>/mondrel.log
    bool to_stdout = true;
    size_t max_bytes = 2'000'000;  // rotate before a write would pass this
    size_t keep_dated = 5;         // dated files kept beside the current one
    Clock* clock = nullptr;        // for time stamps and rotation names; the real clock when null
};

// Sets the destinations. Returns the reason when the log file can't be used (the log then
// goes to standard output only, and that reason is logged once as a warning).
std::optional<std::string> init(const Config& cfg);
// Closes the file and forgets the destinations (tests).
void shutdown();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }
inline void trace(std::string_view target, std::string_view m) { write(Level::Trace, target, m); }

// A sink that sees every line that passes the level checks (tests, diagnostics).
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
int add_sink(Sink sink);
void remove_sink(int id);

// Captures lines for the life of the object (tests). Captures every level regardless of
// the configured one.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    std::vector<Line> lines() const;
    bool contains(std::string_view needle) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace mondrel::log
