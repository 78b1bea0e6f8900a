// Tones on a real (private) sound server, recorded from the null sink's monitor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "core/installed.hpp"
#include "audio/fake_harness.hpp"
#include "audio/pulse_daemon.hpp"
#include "core/fs.hpp"
#include "sounds/sounds.hpp"

using namespace mondrel;
using namespace mondrel::testaudio;

namespace {

// Records the null sink's monitor as mono float32 at 48 kHz into a file while it lives.
class Recorder {
public:
    explicit Recorder(const std::filesystem::path& file) : file_(file) {
        proc::Options o;
        o.capture_output = false;
        auto pid = proc::spawn_detached({"parec", "--device=nullsink.monitor", "--raw", "--format=float32le",
                                         "--rate=48000", "--channels=1", "--latency-msec=10", file.string()},
                                        o);
        if (pid) pid_ = *pid;
    }
    ~Recorder() { stop(); }
    bool started() const { return pid_ > 0; }
    size_t bytes() const {
        std::error_code ec;
        auto n = std::filesystem::file_size(file_, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }
    std::vector<float> stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        auto data = fs::read_file(file_);
        std::vector<float> out;
        if (!data) return out;
        out.resize(data->size() / 4);
        std::memcpy(out.data(), data->data(), out.size() * 4);
        return out;
    }

private:
    std::filesystem::path file_;
    int pid_ = -1;
};

std::vector<float> record_tone(PulseDaemon& pa) {
    Installed<platform::AudioSystem> audio_system{platform::make_pulse_backend()};
    Installed<sounds::Player> player;
    Recorder rec(pa.dir() / "tone.raw");
    EXPECT_TRUE(rec.started());
    EXPECT_TRUE(eventually([&] { return rec.bytes() > 4800; }, std::chrono::milliseconds(5000)));
    sounds::play(sounds::Tone::Start, 1.0f, std::nullopt);
    size_t from = rec.bytes();
    // (A fresh null sink hands its monitor the first block only after about 2 s.)
    // The tone and its output latency fit well within 0.6 s of recording.
    EXPECT_TRUE(eventually([&] { return rec.bytes() > from + 48000 * 4 * 6 / 10; }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(sounds::shutdown(std::chrono::milliseconds(2000)));
    return rec.stop();
}

}  // namespace

TEST(TonesPulse, StartToneReachesTheDefaultOutput) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    auto rec = record_tone(pa);
    ASSERT_FALSE(rec.empty());
    size_t first = rec.size(), last = 0;
    for (size_t i = 0; i < rec.size(); ++i)
        if (std::fabs(rec[i]) > 0.002f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, rec.size()) << "nothing audible was recorded";
    double ms = static_cast<double>(last - first + 1) * 1000.0 / 48000.0;
    EXPECT_NEAR(ms, 105.0, 12.0);
    double sum = 0;
    for (size_t i = first; i <= last; ++i) sum += static_cast<double>(rec[i]) * rec[i];
    double dbfs = 20 * std::log10(std::sqrt(sum / static_cast<double>(last - first + 1)));
    EXPECT_GT(dbfs, -40.0);
}

TEST(TonesPulse, SilentModePlaysZeros) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    testkit::ScopedEnv silent("MONDREL_TONES_SILENT", std::string("1"));
    auto rec = record_tone(pa);
    ASSERT_GT(rec.size(), 48000u * 5 / 10);
    for (float x : rec) ASSERT_EQ(x, 0.0f);
}

TEST(TonesPulse, FallbackPlaysWithoutTheToneThread) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    auto backend = platform::make_pulse_backend();
    const std::string& wav = sounds::fallback_wav(sounds::Tone::Stop, 20);
    Recorder rec(pa.dir() / "fallback.raw");
    ASSERT_TRUE(eventually([&] { return rec.bytes() > 4800; }, std::chrono::milliseconds(5000)));
    auto st = backend->play_once(reinterpret_cast<const int16_t*>(wav.data() + 44), (wav.size() - 44) / 2, 44100);
    ASSERT_TRUE(st.ok()) << st.error().message;
    auto samples = rec.stop();
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
}

TEST(TonesPulse, NoServerFallsBackAtOnce) {
    testkit::TempDir d;
    testkit::ScopedEnv env("PULSE_SERVER", "unix:" + (d / "nothing-here").string());
    auto backend = std::shared_ptr<platform::AudioBackend>(platform::make_pulse_backend());
    std::mutex m;
    int fallbacks = 0;
    sounds::Deps deps;
    deps.backend = backend;
    deps.fallback_player = [&](const std::string&) {
        std::lock_guard lk(m);
        ++fallbacks;
    };
    Installed<sounds::Player> player(deps);
    auto t0 = std::chrono::steady_clock::now();
    sounds::play(sounds::Tone::Start, 1.0f, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));  // never waits on the output
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lk(m);
        return fallbacks == 1;
    }));
    EXPECT_TRUE(sounds::shutdown(std::chrono::milliseconds(2000)));
    EXPECT_FALSE(backend->play_once(nullptr, 0, 44100).ok());
}
