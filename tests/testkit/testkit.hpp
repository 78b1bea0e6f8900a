#pragma once
// Helpers shared by the tests: private temporary folders, environment overrides, files.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::testkit {

namespace stdfs = std::filesystem;

// A fresh 0700 folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const stdfs::path& path() const { return path_; }
    stdfs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    stdfs::path path_;
};

// Sets (or unsets, with nullopt) one environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Polls `cond` every 20 ms until it holds or `limit` passes; the last answer of `cond`.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// Runs `body(i)` for i in [0, n) on n threads released together; each one's error sentence (empty
// when it succeeded), in the order of i.
std::vector<std::string> at_once(int n, const std::function<std::string(int)>& body);

void write_text(const stdfs::path& p, const std::string& text);
std::string read_text(const stdfs::path& p);
// Waits for the child process `pid` to end: its wait status, or nullopt when it is still running
// after `limit` (it is then killed and reaped).
std::optional<int> wait_child(int pid, std::chrono::milliseconds limit);
// How many lines of the text file `p` contain `what` (0 when there is no such file).
int lines_with(const stdfs::path& p, const std::string& what);
// Waits for the program logging into `log` to hold its dictation key, without touching the key
// (a probing grab could take it from the program at the moment it registers). False when the
// registration failed or didn't come within `limit`.
bool wait_dictation_key(const stdfs::path& log, std::chrono::milliseconds limit);
// The built mondrel executable (set by CTest in MONDREL_BINARY).
stdfs::path mondrel_binary();
// The source tree's root (MONDREL_SOURCE_DIR).
stdfs::path source_dir();

}  // namespace mondrel::testkit
