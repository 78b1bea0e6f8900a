// The microphone, the device list and the mute checks against a real (private) sound server.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/installed.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/fake_harness.hpp"
#include "audio/mute.hpp"
#include "audio/pulse_daemon.hpp"
#include "core/log.hpp"

using namespace mondrel;
using namespace mondrel::testaudio;
using audio::capture::InputDevice;

namespace {

// A capture thread on the real server.
struct RealHarness {
    std::shared_ptr<platform::AudioBackend> backend = platform::make_pulse_backend();
    Installed<platform::AudioSystem> audio_system{backend};
    RealHarness() {
        audio::capture::Options o;
        o.backend = backend;
        level = std::make_shared<audio::capture::InputLevel>(0.0f);
        cmds = make_channel<audio::capture::CaptureCmd>();
        thread = std::thread([c = cmds, l = level, o] { audio::capture::run(c, l, o); });
    }
    ~RealHarness() {
        cmds->close();
        thread.join();
    }
    std::optional<audio::capture::StartAnswer> start(audio::capture::DeviceId d, bool keep = false) {
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::StartAnswer>();
        cmds->send(audio::capture::StartTake{reply, std::move(d), std::chrono::steady_clock::now(), keep});
        return waiter.wait_for(5000ms);
    }
    std::optional<audio::capture::StopAnswer> stop() {
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::StopAnswer>();
        cmds->send(audio::capture::StopTake{reply});
        return waiter.wait_for(5000ms);
    }
    std::shared_ptr<audio::capture::InputLevel> level;
    ChannelPtr<audio::capture::CaptureCmd> cmds;
    std::thread thread;
};

// `seconds` of 1 kHz, left at `l`, right at `r` of full scale, s16 interleaved at 44.1 kHz.
std::vector<int16_t> tone(double seconds, double l, double r) {
    size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> out;
    out.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double s = std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0);
        out.push_back(static_cast<int16_t>(std::lround(s * l * 32767)));
        out.push_back(static_cast<int16_t>(std::lround(s * r * 32767)));
    }
    return out;
}

double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace

TEST(CapturePulse, PipeSourceGivesTheTakeAtItsOwnRate) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    RealHarness h;
    auto a = h.start("pulse:pipe");
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->error) << *a->error;
    ASSERT_TRUE(feed_fifo(pa.fifo(), tone(1.0, 0.5, 0.25)));
    // The stream hands on what the server read within a few 10 ms fragments.
    ASSERT_TRUE(eventually([&] { return h.level->load() > 0.0f; }));
    std::this_thread::sleep_for(150ms);
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);
    const auto& t = *stop->take;
    EXPECT_EQ(t.rate, 44100u);
    EXPECT_FALSE(t.fell_back);
    EXPECT_NEAR(static_cast<double>(t.samples.size()), 44100.0, 2205.0);
    EXPECT_NEAR(rms(t.samples), 0.2652, 0.2652 * 0.02);
    ASSERT_TRUE(t.lag_ms);
}

TEST(CapturePulse, ListsMicrophonesAndReadsTheirMuteFlags) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    Installed<platform::AudioSystem> audio_system{platform::make_pulse_backend()};
    auto list = audio::capture::list_inputs();
    std::vector<std::string> ids;
    for (auto& d : list) ids.push_back(d.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:mica"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:micb"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:pipe"), ids.end());
    for (auto& id : ids) EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;
    for (auto& d : list) EXPECT_FALSE(d.name.empty());

    ASSERT_EQ(pa.pactl({"set-source-mute", "mica", "1"}).exit_code, 0);
    EXPECT_EQ(audio::mute::is_muted("pulse:mica"), 1);
    EXPECT_EQ(audio::mute::is_muted("pulse:micb"), 0);
    EXPECT_EQ(audio::mute::check_muted("pulse:mica"), 1);
    auto other = audio::mute::find_unmuted_input("pulse:mica");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id, "pulse:micb");

    // The default microphone: a monitor is none, a real source is itself.
    ASSERT_EQ(pa.pactl({"set-default-source", "nullsink.monitor"}).exit_code, 0);
    EXPECT_EQ(audio::capture::default_input_id(), std::nullopt);
    ASSERT_EQ(pa.pactl({"set-default-source", "micb"}).exit_code, 0);
    EXPECT_EQ(audio::capture::default_input_id(), "pulse:micb");
    EXPECT_EQ(audio::mute::is_muted(std::nullopt), 0);
}

TEST(CapturePulse, VanishedSourceEndsTheTakeWithWhatWasRecorded) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    log::Capture cap;
    RealHarness h;
    auto a = h.start("pulse:pipe");
    ASSERT_TRUE(a && !a->error);
    ASSERT_TRUE(feed_fifo(pa.fifo(), tone(0.5, 0.5, 0.5)));
    ASSERT_TRUE(eventually([&] { return h.level->load() > 0.0f; }));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(pa.pactl({"unload-module", pa.pipe_module()}).exit_code, 0);
    ASSERT_TRUE(eventually([&] {
        for (auto& l : cap.lines())
            if (l.message.rfind("audio stream error: ", 0) == 0) return true;
        return false;
    }));
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);
    EXPECT_NEAR(static_cast<double>(stop->take->samples.size()), 22050.0, 2205.0);
}

TEST(CapturePulse, ServerKilledDuringATake) {
    auto pa = std::make_unique<PulseDaemon>();
    ASSERT_TRUE(pa->ok()) << pa->start_error();
    log::Capture cap;
    RealHarness h;
    auto a = h.start("pulse:mica");
    ASSERT_TRUE(a && !a->error);
    pa->kill();
    ASSERT_TRUE(eventually([&] { return cap.contains("audio stream error: "); }, 5000ms));
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);  // what was recorded, no crash
    auto t0 = std::chrono::steady_clock::now();
    auto again = h.start("pulse:mica");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->error, "No microphone found");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(CapturePulse, NoServer) {
    testkit::TempDir d;
    testkit::ScopedEnv env("PULSE_SERVER", "unix:" + (d / "nothing-here").string());
    Installed<platform::AudioSystem> audio_system{platform::make_pulse_backend()};
    log::Capture logged;
    auto t0 = std::chrono::steady_clock::now();
    auto shared = std::make_shared<audio::capture::Shared>();
    shared->level = std::make_shared<audio::capture::InputLevel>(0.0f);
    auto r = audio::capture::open_input(*platform::audio_backend(), std::nullopt, shared);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No microphone found");
    EXPECT_TRUE(audio::capture::list_inputs().empty());
    EXPECT_EQ(audio::mute::is_muted("pulse:mica"), 2);
    EXPECT_EQ(audio::mute::check_muted(std::nullopt), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Each call failed on its own; the log says once that there is no server.
    int said = 0;
    for (const auto& l : logged.lines())
        if (l.message.rfind("no sound server (", 0) == 0) ++said;
    EXPECT_EQ(said, 1);
}
