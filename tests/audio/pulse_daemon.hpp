#pragma once
// A private PulseAudio server for one test: its own 0700 folder for HOME and the runtime
// files, a unix socket there, a null sink, two null sources ("mica", "micb") and a pipe source
// ("pipe", s16le 44.1 kHz stereo) fed through a FIFO. PULSE_SERVER points at it while the
// object lives. It is ended by its pid.
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::testaudio {

class PulseDaemon {
public:
    // Starts the server and waits (at most 10 s) until every module is loaded. A failure is
    // recorded as a test failure (start_error() says why).
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& start_error() const { return error_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path fifo() const { return dir_ / "pipe.fifo"; }
    const std::string& pipe_module() const { return pipe_module_; }
    // Runs pactl against this server; the output, or the error text.
    proc::Output pactl(const std::vector<std::string>& args);
    // Ends the server now (the object then only cleans up).
    void kill();

private:
    testkit::TempDir dir_;
    std::string server_;
    int pid_ = -1;
    std::string error_;
    std::string pipe_module_;
    std::unique_ptr<testkit::ScopedEnv> env_;
};

// Writes interleaved s16le samples into the FIFO from this thread (blocks until written), then
// waits (at most 5 s) until the server has read them all.
bool feed_fifo(const std::filesystem::path& fifo, const std::vector<int16_t>& samples);

}  // namespace mondrel::testaudio
