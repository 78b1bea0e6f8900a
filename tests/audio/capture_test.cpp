#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <span>

#include "audio/capture.hpp"
#include "audio/fake_harness.hpp"
#include "core/log.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::testaudio;
using audio::capture::RawTake;
using audio::capture::Shared;

namespace {

std::shared_ptr<Shared> recording_state() {
    auto s = std::make_shared<Shared>();
    s->level = std::make_shared<audio::capture::InputLevel>(0.0f);
    s->state.recording = true;
    return s;
}

std::vector<float> ramp(size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * 1e-6f;
    return v;
}

}  // namespace

TEST(CaptureConvert, FormatsAndMixDown) {
    struct Case {
        platform::SampleFormat fmt;
        uint16_t channels;
        std::vector<uint8_t> bytes;  // little-endian interleaved samples
        size_t count;
        std::vector<float> mono;
    };
    auto le16 = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> b;
        for (auto x : v) {
            b.push_back(static_cast<uint8_t>(x & 0xff));
            b.push_back(static_cast<uint8_t>(x >> 8));
        }
        return b;
    };
    auto le32 = [](std::initializer_list<uint32_t> v) {
        std::vector<uint8_t> b;
        for (auto x : v)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
        return b;
    };
    auto f32 = [](std::initializer_list<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    std::vector<Case> cases = {
        {platform::SampleFormat::I16, 1, le16({0x8000, 0x4000, 0}), 3, {-1.0f, 0.5f, 0.0f}},
        {platform::SampleFormat::U16, 1, le16({0, 32768, 49152}), 3, {-1.0f, 0.0f, 0.5f}},
        {platform::SampleFormat::I32, 1, le32({0x80000000u, 0x40000000u}), 2, {-1.0f, 0.5f}},
        {platform::SampleFormat::F32, 2, f32({0.5f, 0.25f, -1.0f, 1.0f}), 4, {0.375f, 0.0f}},
        // A short last frame of a 3-channel block is still divided by 3.
        {platform::SampleFormat::F32, 3, f32({0.3f, 0.3f, 0.3f, 0.6f}), 4, {0.3f, 0.2f}},
    };
    for (auto& c : cases) {
        auto s = recording_state();
        audio::capture::on_data(*s, c.fmt, c.channels, c.bytes.data(), c.count);
        ASSERT_EQ(s->state.take.size(), c.mono.size()) << platform::sample_format_name(c.fmt);
        for (size_t i = 0; i < c.mono.size(); ++i)
            EXPECT_NEAR(s->state.take[i], c.mono[i], 1e-6) << platform::sample_format_name(c.fmt) << " #" << i;
    }
    // 960 interleaved stereo values become 480 means.
    auto s = recording_state();
    std::vector<float> block(960);
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0) ? 0.2f : 0.4f;
    audio::capture::on_data(*s, platform::SampleFormat::F32, 2, block.data(), block.size());
    ASSERT_EQ(s->state.take.size(), 480u);
    for (float v : s->state.take) EXPECT_NEAR(v, 0.3f, 1e-6);
}

TEST(CaptureConvert, Level) {
    std::vector<float> silence(480, 0.0f), full(480, 1.0f), quiet(480);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 2) ? 0.01f : -0.01f;
    EXPECT_EQ(audio::capture::level_of(silence.data(), silence.size()), 0.0f);
    EXPECT_EQ(audio::capture::level_of(full.data(), full.size()), 1.0f);
    EXPECT_NEAR(audio::capture::level_of(quiet.data(), quiet.size()), 0.245f, 0.001f);
    EXPECT_EQ(audio::capture::level_of(nullptr, 0), 0.0f);
    // The cell follows every block, in a take or not.
    auto s = recording_state();
    s->state.recording = false;
    audio::capture::push_samples(*s, quiet.data(), quiet.size());
    EXPECT_NEAR(s->level->load(), 0.245f, 0.001f);
}

TEST(CaptureOpen, PrerollCapFollowsTheRate) {
    auto fake = std::make_shared<FakeAudioBackend>();
    for (uint32_t rate : {48000u, 44100u, 22050u}) fake->add(mic("m" + std::to_string(rate), rate));
    for (auto [rate, cap] : std::vector<std::pair<uint32_t, uint64_t>>{{48000, 9600}, {44100, 8820}, {22050, 4410}}) {
        auto s = recording_state();
        auto r = audio::capture::open_input(*fake, "pulse:m" + std::to_string(rate), s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(s->state.preroll_cap, cap);
        EXPECT_EQ(r->rate, rate);
        EXPECT_FALSE(r->fell_back);
    }
}

TEST(CaptureOpen, ErrorsAndIdForms) {
    struct Case {
        std::string name;
        std::function<void(FakeAudioBackend&)> setup;
        audio::capture::DeviceId device;
        std::optional<std::string> error;  // nothing: opens
        bool fell_back = false;
    };
    std::vector<Case> cases = {
        {"no devices", [](auto&) {}, std::nullopt, "No microphone found"},
        {"default is a monitor",
         [](FakeAudioBackend& f) {
             auto m = mic("out.monitor");
             m.info.monitor = true;
             f.add(m);
             f.set_default_input("out.monitor");
         },
         std::nullopt, "No microphone found"},
        {"a sink", [](FakeAudioBackend& f) { f.add(speaker("spk")); }, "pulse:spk",
         "Microphone unavailable: Device does not support input"},
        {"format unreadable",
         [](FakeAudioBackend& f) {
             auto m = mic("a");
             m.format = err("No such entity");
             f.add(m);
         },
         "pulse:a", "Microphone unavailable: No such entity"},
        {"u8", [](FakeAudioBackend& f) { f.add(mic("a", 48000, 1, SampleFormat::U8)); }, "pulse:a",
         "Unsupported microphone format u8"},
        {"f64", [](FakeAudioBackend& f) { f.add(mic("a", 48000, 1, SampleFormat::F64)); }, "pulse:a",
         "Unsupported microphone format f64"},
        {"build fails",
         [](FakeAudioBackend& f) {
             f.add(mic("a"));
             f.fail_open = "Access denied";
         },
         "pulse:a", "Couldn't open the microphone: Access denied"},
        {"start fails",
         [](FakeAudioBackend& f) {
             f.add(mic("a"));
             f.fail_start = "Timeout";
         },
         "pulse:a", "Couldn't start the microphone: Timeout"},
        {"prefix in capitals", [](FakeAudioBackend& f) { f.add(mic("a")); }, "PULSE:a", std::nullopt, false},
        {"no colon falls back",
         [](FakeAudioBackend& f) {
             f.add(mic("a"));
             f.set_default_input("a");
         },
         "a", std::nullopt, true},
        {"another prefix falls back",
         [](FakeAudioBackend& f) {
             f.add(mic("a"));
             f.set_default_input("a");
         },
         "wasapi:a", std::nullopt, true},
        {"unknown name falls back, no default",
         [](FakeAudioBackend& f) { f.add(mic("a")); }, "pulse:gone", "No microphone found", true},
        {"server down", [](FakeAudioBackend& f) { f.set_unreachable(true); }, std::nullopt, "No microphone found"},
    };
    for (auto& c : cases) {
        auto fake = std::make_shared<FakeAudioBackend>();
        c.setup(*fake);
        log::Capture cap;
        auto s = recording_state();
        auto r = audio::capture::open_input(*fake, c.device, s);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
            EXPECT_TRUE(fake->live_inputs().empty()) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(r->fell_back, c.fell_back) << c.name;
            EXPECT_EQ(r->chosen, c.device) << c.name;
            EXPECT_EQ(fake->live_inputs().size(), 1u) << c.name;
        }
        EXPECT_EQ(cap.contains("chosen microphone not found; using the system default"), c.fell_back) << c.name;
    }
}

TEST(CaptureThread, KeepReadyTakeBeginsWithThePreroll) {
    Harness h;
    h.fake->add(mic("a"));
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    // 1 s of distinct stereo frames at 48 kHz, in 10 ms blocks.
    std::vector<float> mono_sent;
    for (int b = 0; b < 100; ++b) {
        std::vector<float> block(960);
        for (int i = 0; i < 480; ++i) {
            float v = static_cast<float>(b * 480 + i) / 48000.0f;
            block[2 * i] = block[2 * i + 1] = v;
            mono_sent.push_back(v);
        }
        ASSERT_TRUE(h.fake->deliver_f32(block));
    }
    auto key_down = std::chrono::steady_clock::now() - 120ms;
    auto a = h.start("pulse:a", true, 5000ms, key_down);
    ASSERT_TRUE(a && !a->error);
    std::vector<float> after(960, 0.75f);
    ASSERT_TRUE(h.fake->deliver_f32(after));
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);
    const RawTake& t = *stop->take;
    ASSERT_EQ(t.samples.size(), 9600u + 480u);
    EXPECT_TRUE(std::equal(t.samples.begin(), t.samples.begin() + 9600, mono_sent.end() - 9600));
    EXPECT_EQ(t.samples.back(), 0.75f);
    EXPECT_EQ(t.rate, 48000u);
    ASSERT_TRUE(t.lag_ms);
    EXPECT_GE(*t.lag_ms, 120u);
    EXPECT_LT(*t.lag_ms, 2000u);
    EXPECT_EQ(h.fake->opens(), 1);
    EXPECT_EQ(h.fake->live_inputs().size(), 1u);  // kept open
}

TEST(CaptureThread, WithoutKeepOpensAtStartAndClosesAtStop) {
    Harness h;
    h.fake->add(mic("a", 44100, 1));
    h.fake->set_default_input("a");
    h.fake->open_delay = 60ms;
    auto key_down = std::chrono::steady_clock::now();
    auto a = h.start(std::nullopt, false, 5000ms, key_down);
    ASSERT_TRUE(a && !a->error);
    ASSERT_EQ(h.fake->live_inputs().size(), 1u);
    std::vector<float> block(441, 0.5f);
    ASSERT_TRUE(h.fake->deliver_f32(block));
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);
    EXPECT_EQ(stop->take->samples, block);
    EXPECT_EQ(stop->take->rate, 44100u);
    ASSERT_TRUE(stop->take->lag_ms);
    EXPECT_GE(*stop->take->lag_ms, 60u);  // includes the device's opening time
    EXPECT_TRUE(h.fake->live_inputs().empty());
    EXPECT_EQ(h.level->load(), 0.0f);
}

TEST(CaptureThread, StopAfterAFailedStartHasNoTake) {
    Harness h;
    h.fake->add(mic("a"));
    h.fake->fail_start = "Timeout";
    auto a = h.start("pulse:a", false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, "Couldn't start the microphone: Timeout");
    auto stop = h.stop();
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop->take);
    EXPECT_TRUE(h.fake->live_inputs().empty());
}

TEST(CaptureThread, ConfigureKeepWithTheSameDeviceNeverReopens) {
    Harness h;
    h.fake->add(mic("a"));
    h.fake->set_default_input("a");
    h.configure("pulse:gone", true);  // falls back to the default
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    h.configure("pulse:gone", true);
    auto barrier = h.stop();  // answered after the Configure was handled
    ASSERT_TRUE(barrier && barrier->take);
    EXPECT_TRUE(barrier->take->fell_back);
    EXPECT_EQ(h.fake->opens(), 1);
    // Another device does reopen; keep off closes.
    h.fake->add(mic("b"));
    h.configure("pulse:b", true);
    ASSERT_TRUE(h.stop());
    EXPECT_EQ(h.fake->opens(), 2);
    ASSERT_EQ(h.fake->live_inputs().size(), 1u);
    EXPECT_EQ(h.fake->stream(h.fake->live_inputs()[0])->device, "b");
    h.configure("pulse:b", false);
    ASSERT_TRUE(h.stop());
    EXPECT_TRUE(h.fake->live_inputs().empty());
}

TEST(CaptureThread, KeptMicrophoneIsMendedAtTheIdleCheck) {
    audio::capture::Options o;
    o.idle_wait = 30ms;
    Harness h(o);
    h.fake->add(mic("a"));
    log::Capture cap;
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    h.fake->fail_stream(h.fake->live_inputs()[0], "Entity killed");
    EXPECT_TRUE(cap.contains("audio stream error: Entity killed"));
    ASSERT_TRUE(eventually([&] { return h.fake->opens() == 2 && h.fake->live_inputs().size() == 1; }));
    // A healthy stream is left alone by later idle checks.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(h.fake->opens(), 2);
}

TEST(CaptureThread, IdleCheckFollowsANewDefault) {
    audio::capture::Options o;
    o.idle_wait = 30ms;
    Harness h(o);
    h.fake->add(mic("a"));
    h.fake->add(mic("b"));
    h.fake->set_default_input("a");
    h.configure(std::nullopt, true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    h.fake->set_default_input("b");
    ASSERT_TRUE(eventually([&] {
        auto live = h.fake->live_inputs();
        return live.size() == 1 && h.fake->stream(live[0])->device == "b";
    }));
    // A chosen microphone is not moved by a new default.
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] {
        auto live = h.fake->live_inputs();
        return live.size() == 1 && h.fake->stream(live[0])->device == "a";
    }));
    int opens = h.fake->opens();
    h.fake->set_default_input("a");
    h.fake->set_default_input("b");
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(h.fake->opens(), opens);
}

TEST(CaptureThread, FailedStreamIsReopenedAtTheNextStart) {
    Harness h;
    h.fake->add(mic("a"));
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    h.fake->fail_stream(h.fake->live_inputs()[0], "Entity killed");
    auto a = h.start("pulse:a", true);
    ASSERT_TRUE(a && !a->error);
    EXPECT_EQ(h.fake->opens(), 2);
    EXPECT_EQ(h.fake->live_inputs().size(), 1u);
}

TEST(CaptureThread, DefaultChangeOpensTheNewDefault) {
    Harness h;
    h.fake->add(mic("a"));
    h.fake->add(mic("b"));
    h.fake->set_default_input("a");
    ASSERT_TRUE(h.start(std::nullopt, true).value().error == std::nullopt);
    ASSERT_TRUE(h.stop());
    h.fake->set_default_input("b");
    ASSERT_FALSE(h.start(std::nullopt, true).value().error);
    auto live = h.fake->live_inputs();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(h.fake->stream(live[0])->device, "b");
    // The same default serves the next take without a reopen.
    ASSERT_TRUE(h.stop());
    ASSERT_FALSE(h.start(std::nullopt, true).value().error);
    EXPECT_EQ(h.fake->opens(), 2);
}

TEST(CaptureThread, MonitorOffClosesUnlessKept) {
    Harness h;
    h.fake->add(mic("a"));
    h.monitor("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    ASSERT_TRUE(h.fake->deliver_f32(std::vector<float>(960, 0.5f)));
    EXPECT_GT(h.level->load(), 0.0f);
    h.monitor("pulse:a", false);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().empty(); }));
    EXPECT_EQ(h.level->load(), 0.0f);

    h.configure("pulse:a", true);
    h.monitor("pulse:a", true);
    h.monitor("pulse:a", false);
    ASSERT_TRUE(h.stop());
    EXPECT_EQ(h.fake->live_inputs().size(), 1u);
}

TEST(CaptureThread, ReleaseAnswersAndEndsTheThread) {
    Harness h;
    h.fake->add(mic("a"));
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    auto [reply, waiter] = audio::capture::oneshot<audio::capture::Done>();
    ASSERT_TRUE(h.cmds->send(audio::capture::Release{reply}));
    EXPECT_TRUE(waiter.wait_for(1000ms));
    h.thread.join();
    EXPECT_TRUE(h.fake->live_inputs().empty());
    EXPECT_FALSE(h.cmds->send(audio::capture::Configure{std::nullopt, true}));
}

// The starter gave up during a slow open: no take keeps growing, and the microphone is closed.
TEST(CaptureThread, AbandonedStartLeavesNoTake) {
    Harness h;
    h.fake->add(mic("a"));
    h.fake->open_delay = 300ms;
    log::Capture cap;
    auto a = h.start("pulse:a", false, 20ms);
    EXPECT_FALSE(a);  // gave up
    auto stop = h.stop();  // handled after the StartTake
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop->take);
    EXPECT_TRUE(h.fake->live_inputs().empty());
    EXPECT_EQ(h.fake->opens(), 1);
    EXPECT_TRUE(cap.contains("the take's starter stopped waiting; take dropped"));
}

TEST(CaptureThread, TakeStopsAtTheCap) {
    audio::capture::Options o;
    o.max_take_seconds = 1;
    Harness h(o);
    h.fake->add(mic("a", 1000, 1));
    log::Capture cap;
    ASSERT_FALSE(h.start("pulse:a", false).value().error);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.fake->deliver_f32(ramp(700, static_cast<float>(i))));
    auto stop = h.stop();
    ASSERT_TRUE(stop && stop->take);
    ASSERT_EQ(stop->take->samples.size(), 1000u);
    EXPECT_EQ(stop->take->samples[999], ramp(700, 1.0f)[299]);
    int warnings = 0;
    for (auto& l : cap.lines())
        if (l.message == "take reached its limit of 1 s of audio; the rest is not recorded") ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(CaptureThread, CommandsAfterTheChannelClosesEndTheThread) {
    Harness h;
    h.fake->add(mic("a"));
    h.configure("pulse:a", true);
    ASSERT_TRUE(eventually([&] { return h.fake->live_inputs().size() == 1; }));
    h.cmds->close();
    h.thread.join();
    EXPECT_TRUE(h.fake->live_inputs().empty());
}

TEST(CaptureFakeMic, ReadsTheWavFileWhole) {
    testkit::TempDir d;
    testkit::write_text(d / "take.wav", "RIFF-bytes");
    auto reader = [](std::span<const uint8_t> b) -> std::optional<std::pair<std::vector<float>, uint32_t>> {
        if (b.size() < 4 || b[0] != 'R') return std::nullopt;
        return std::make_pair(std::vector<float>{0.25f, -0.5f}, 16000u);
    };
    auto t = audio::capture::wav_file_take((d / "take.wav").string(), reader);
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_FALSE(t->lag_ms);
    EXPECT_EQ(t->samples, (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ(t->rate, 16000u);
    EXPECT_FALSE(t->fell_back);
    testkit::write_text(d / "bad.wav", "nope");
    EXPECT_FALSE(audio::capture::wav_file_take((d / "bad.wav").string(), reader).ok());
    EXPECT_FALSE(audio::capture::wav_file_take((d / "missing.wav").string(), reader).ok());
}
