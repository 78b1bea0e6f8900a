#include "audio/pulse_daemon.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace mondrel::testaudio {

using namespace std::chrono_literals;

PulseDaemon::PulseDaemon() {
    auto d = dir_.path();
    server_ = "unix:" + (d / "native").string();
    proc::Options o;
    // A session bus the daemon can't reach: without one to hand, it would start one of its own
    // (and the accessibility bus after it), which outlives the daemon and the test.
    o.env_set = {{"HOME", d.string()},
                 {"XDG_RUNTIME_DIR", d.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-session-bus").string()}};
    o.env_unset = {"PULSE_SERVER", "DISPLAY"};
    o.capture_output = false;
    auto pid = proc::spawn_detached({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes", "--log-target=file:" + (d / "pulse.log").string(),
                                     "--log-level=error", "-L",
                                     "module-native-protocol-unix socket=" + (d / "native").string() +
                                         " auth-anonymous=1"},
                                    o);
    if (!pid) {
        error_ = "pulseaudio could not start: " + pid.error().message;
        ADD_FAILURE() << error_;
        return;
    }
    pid_ = *pid;
    env_ = std::make_unique<testkit::ScopedEnv>("PULSE_SERVER", server_);
    if (!testkit::wait_for([&] { return pactl({"info"}).exit_code == 0; }, 10s)) {
        error_ = "pulseaudio did not answer within 10 s";
        ADD_FAILURE() << error_;
        return;
    }
    auto load = [&](std::vector<std::string> args) -> std::string {
        args.insert(args.begin(), "load-module");
        auto r = pactl(args);
        if (r.exit_code != 0) {
            error_ = "loading " + args[1] + " failed: " + r.err;
            ADD_FAILURE() << error_;
            return "";
        }
        std::string idx = r.out;
        while (!idx.empty() && (idx.back() == '\n' || idx.back() == ' ')) idx.pop_back();
        return idx;
    };
    load({"module-null-sink", "sink_name=nullsink"});
    load({"module-null-source", "source_name=mica"});
    load({"module-null-source", "source_name=micb"});
    pipe_module_ = load({"module-pipe-source", "source_name=pipe", "file=" + fifo().string(), "format=s16le",
                         "rate=44100", "channels=2"});
    if (ok()) {
        auto r = pactl({"set-default-sink", "nullsink"});
        if (r.exit_code != 0) ADD_FAILURE() << "set-default-sink: " << r.err;
    }
}

PulseDaemon::~PulseDaemon() { kill(); }

void PulseDaemon::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)testkit::wait_child(pid_, 3s);
    pid_ = -1;
}

proc::Output PulseDaemon::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl", "--server=" + server_};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::Options o;
    o.timeout = 10s;
    auto r = proc::run(argv, o);
    if (!r) {
        proc::Output out;
        out.err = r.error().message;
        return out;
    }
    return *r;
}

bool feed_fifo(const std::filesystem::path& fifo, const std::vector<int16_t>& samples) {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const char* p = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size() * 2;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    const bool drained = testkit::wait_for(
        [&] {
            int pending = 0;
            return ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        },
        5s);
    ::close(fd);
    return drained;
}

}  // namespace mondrel::testaudio
