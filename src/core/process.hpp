#pragma once
// Runs another program from an argument vector (never through a shell).
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mondrel::proc {

struct Options {
    std::string stdin_data;                     // written to the child's standard input, then closed
    std::optional<std::chrono::milliseconds> timeout;  // the child is killed when it passes
    std::map<std::string, std::string> env_set;  // added to (or replacing in) the inherited environment
    std::vector<std::string> env_unset;
    std::optional<std::filesystem::path> cwd;
    bool capture_output = true;                 // else the child inherits stdout/stderr
    // Without capture_output: the child's stdout and stderr are appended to this file instead of
    // going to ours (so nothing it leaves running holds our output open).
    std::optional<std::filesystem::path> output_file = std::nullopt;
    bool new_session = false;                   // the child leads a session of its own (setsid)
};

struct Output {
    int exit_code = -1;     // -1 when ended by a signal
    int signal = 0;         // the signal that ended it, 0 otherwise
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
// Fails only when the program can't be started.
Result<Output> run(const std::vector<std::string>& argv, const Options& opts = {});

// Starts a program and returns at once; the caller owns the pid.
Result<int> spawn_detached(const std::vector<std::string>& argv, const Options& opts = {});

}  // namespace mondrel::proc
