// A meeting's capture against a private PulseAudio server: a sine source as the microphone and
// three null sinks as outputs, tones played into them with pacat.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/pulse_daemon.hpp"
#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "notes/capture/audio_loop.hpp"
#include "notes/capture_rig.hpp"

namespace mondrel::testcapture {
namespace {

// The real time, which the test may move forward at once: the capture and the writer see a
// stretch of time pass (the writer fills it with silence) without the test waiting for it.
class JumpClock final : public Clock {
public:
    SteadyPoint now() override { return std::chrono::steady_clock::now() + offset(); }
    SystemPoint system_now() override { return std::chrono::system_clock::now() + offset(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    void jump(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

private:
    std::chrono::milliseconds offset() const { return std::chrono::milliseconds(offset_ms_.load()); }
    std::atomic<int64_t> offset_ms_{0};
};

// Plays `seconds` of a sine at `hz` (half of full scale) into a sink; returns when it has played.
bool play(const std::string& sink, double hz, double seconds) {
    const uint32_t rate = 48000;
    std::string raw;
    for (size_t i = 0; i < static_cast<size_t>(seconds * rate); ++i) {
        auto v = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * hz * i / rate)));
        raw.push_back(static_cast<char>(v & 0xff));
        raw.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    proc::Options o;
    o.stdin_data = raw;
    o.timeout = 10s;
    auto r = proc::run({"pacat", "--playback", "-d", sink, "--format=s16le", "--rate=48000", "--channels=1"}, o);
    return r && r->exit_code == 0;
}

// Where a tone starts in a spool file (ms), and how many zero crossings a second it has there.
std::pair<uint64_t, double> onset(const std::vector<int16_t>& pcm, size_t from = 0) {
    size_t i = from;
    while (i < pcm.size() && std::abs(pcm[i]) < 3000) ++i;
    size_t crossings = 0;
    const size_t end = std::min(pcm.size(), i + 4000);
    for (size_t k = i + 1; k < end; ++k)
        if ((pcm[k - 1] < 0) != (pcm[k] < 0)) ++crossings;
    return {i / 16, crossings * 16000.0 / 2 / static_cast<double>(std::max<size_t>(1, end - i))};
}

TEST(CapturePulseServer, TonesLandAtTheirTimeAndTheSoundIsFollowedAcrossOutputs) {
    testaudio::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.start_error();
    auto load = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "load-module");
        auto r = pulse.pactl(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string idx = r.out;
        while (!idx.empty() && (idx.back() == '\n' || idx.back() == ' ')) idx.pop_back();
        return idx;
    };
    std::string out1 = load({"module-null-sink", "sink_name=out1"});
    load({"module-null-sink", "sink_name=out2"});
    load({"module-sine-source", "source_name=sinemic", "frequency=440", "rate=44100"});
    ASSERT_EQ(pulse.pactl({"set-default-source", "sinemic"}).exit_code, 0);

    log::Capture logs;
    std::shared_ptr<platform::AudioBackend> backend = platform::make_pulse_backend();
    Installed<platform::AudioSystem> sound(backend);
    JumpClock clock;
    WriterRig w;
    const Instant start = clock.now();
    std::thread writer([&] {
        auto [d, r] = oneshot<uint64_t>();
        w.done.emplace(std::move(r));
        writer_thread(w.ch, std::move(d), std::move(*w.mic), std::move(*w.them), start, w.status);
    });
    auto loop = std::make_unique<AudioLoop>(std::move(w.tx), SourceChoice::system_default(),
                                            SourceChoice::system_default(), start, w.status,
                                            CaptureOptions{backend, &clock, 1000ms, std::nullopt});
    // However the test leaves, the streams stop and the writer ends.
    struct Ending {
        std::unique_ptr<AudioLoop>& loop;
        std::thread& writer;
        ~Ending() {
            loop.reset();
            if (writer.joinable()) writer.join();
        }
    } ending{loop, writer};
    ASSERT_EQ(loop->start(), std::nullopt);
    EXPECT_EQ(loop->output_numbers(), (std::vector<uint32_t>{1, 2, 3}));  // nullsink, out1, out2
    auto rec_ms = [&] { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count()); };
    // The writer has taken the followed output's sound up to `ms`.
    auto writer_at = [&](uint64_t ms) {
        return testkit::wait_for([&] { return w.status->them_last_ms.load() >= ms; }, 5s);
    };

    // A new null sink or sine source renders its first 2 s at once, before any client asked for a
    // shorter latency: sound played then would reach the monitor only after that block. The sine
    // source (loaded after the sinks) delivers its second block when that time is over.
    ASSERT_TRUE(testkit::wait_for([&] { return w.status->mic_last_ms.load() >= 1000; }, 5s));

    // A tone on out1 becomes the followed output's sound (silent outputs are not followed).
    const uint64_t tone1_ms = rec_ms();
    ASSERT_TRUE(play("out1", 1000, 0.5));
    ASSERT_TRUE(writer_at(rec_ms()));

    // Two seconds later the sound comes from out2: followed.
    clock.jump(2000ms);
    ASSERT_TRUE(writer_at(rec_ms()));
    const uint64_t tone2_ms = rec_ms();
    ASSERT_TRUE(play("out2", 2000, 0.5));
    ASSERT_TRUE(writer_at(rec_ms()));

    // out1 goes away (its stream fails and is dropped at the next tick) and comes back: it keeps
    // its number when the outputs are looked at again.
    ASSERT_EQ(pulse.pactl({"unload-module", out1}).exit_code, 0);
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            loop->tick();
            return loop->outputs() == 2;
        },
        5s));
    load({"module-null-sink", "sink_name=out1"});
    clock.jump(5000ms);
    loop->tick();
    EXPECT_EQ(loop->output_numbers(), (std::vector<uint32_t>{1, 3, 2}));

    // The server goes: the sources fail and are retried quietly; the files stay in step.
    const size_t lines_before_kill = logs.lines().size();
    pulse.kill();
    for (int i = 0; i < 3; ++i) {
        clock.jump(1000ms);
        loop->tick();
    }
    loop.reset();  // stops every stream: the writer ends
    writer.join();
    const auto total = w.done->recv();
    ASSERT_TRUE(total);

    auto them = w.them_pcm();
    auto mic = w.mic_pcm();
    EXPECT_EQ(them.size(), *total);
    EXPECT_EQ(mic.size(), *total);
    auto [at1, hz1] = onset(them);
    EXPECT_NEAR(static_cast<double>(at1), static_cast<double>(tone1_ms), 250);
    EXPECT_NEAR(hz1, 1000, 50);
    auto [at2, hz2] = onset(them, static_cast<size_t>(tone2_ms - 100) * 16);
    EXPECT_NEAR(static_cast<double>(at2), static_cast<double>(tone2_ms), 250);
    EXPECT_NEAR(hz2, 2000, 100);
    auto [mic_at, mic_hz] = onset(mic);
    // From the start, not from a reopen 4 s in; a busy sound server may take a moment to deliver.
    EXPECT_LT(mic_at, 1000u) << "the microphone from the start";
    EXPECT_NEAR(mic_hz, 440, 30);
    int moved = 0, warnings = 0;
    const auto lines = logs.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (l.message == "notes Them: the sound moved to another output; following it") ++moved;
        if (i >= lines_before_kill && l.level == log::Level::Warn &&
            l.message.rfind("notes audio stream error: ", 0) != 0) {
            ++warnings;
            ADD_FAILURE() << l.message;
        }
    }
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(warnings, 0) << "retries after the server went are quiet";
}

}  // namespace
}  // namespace mondrel::testcapture
