#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/installed.hpp"
#include "audio/fake_harness.hpp"
#include "core/log.hpp"
#include "sounds/sounds.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::testaudio;
using sounds::Tone;

namespace {

struct Rig {
    Rig() {
        fake->add(mic("mic", 48000, 1, SampleFormat::F32, "Built-in Microphone"));
        fake->add(speaker("spk", 48000, 2));
        fake->set_default_input("mic");
        fake->set_default_output("spk");
        deps.backend = fake;
        deps.clock = &clock;
        deps.mic_users = [this] { return users; };
        deps.fallback_player = [this](const std::string& wav) { fallbacks.push_back(&wav); };
    }
    sounds::Play play(Tone t, float v = 1.0f, std::optional<std::string> mic = {}) {
        return sounds::Play{t, v, std::move(mic), clock.now()};
    }
    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    Installed<platform::AudioSystem> audio_system{fake};
    FakeClock clock;
    std::vector<std::string> users;
    std::vector<const std::string*> fallbacks;
    sounds::Deps deps;
};

size_t queued(sounds::ToneThread& t) {
    auto& out = t.state().out;
    if (!out) return 0;
    std::lock_guard lk(out->queue->lock);
    return out->queue->samples.size();
}

}  // namespace

TEST(ToneSynth, LengthsAndShape) {
    struct Case {
        Tone tone;
        std::vector<size_t> notes;  // samples per note
    };
    std::vector<Case> cases = {
        {Tone::Start, {1984, 2646}}, {Tone::Stop, {1984, 2646}}, {Tone::Cancel, {1764, 1323, 1764}},
        {Tone::Error, {3969, 5292}}};
    for (auto& c : cases) {
        for (float v : {1.0f, 0.5f}) {
            auto s = sounds::synth(c.tone, v);
            size_t total = 0;
            for (auto n : c.notes) total += n;
            ASSERT_EQ(s.size(), total) << sounds::tone_name(c.tone);
            float peak = 0;
            for (float x : s) peak = std::max(peak, std::fabs(x));
            EXPECT_LE(peak, 0.22f * v + 1e-7f) << sounds::tone_name(c.tone);
            EXPECT_GT(peak, 0.15f * v) << sounds::tone_name(c.tone);
            // Every note starts at 0 and stays under its 4 ms linear attack.
            size_t start = 0;
            for (auto n : c.notes) {
                EXPECT_EQ(s[start], 0.0f);
                for (size_t k = 0; k < 176 && k < n; ++k) {
                    double attack = (static_cast<double>(k) / 44100.0) / 0.004;
                    EXPECT_LE(std::fabs(s[start + k]), 0.22 * v * attack + 1e-6) << k;
                }
                start += n;
            }
        }
    }
    // Cancel's rest is silent.
    auto cancel = sounds::synth(Tone::Cancel, 1.0f);
    for (size_t i = 1764; i < 1764 + 1323; ++i) ASSERT_EQ(cancel[i], 0.0f) << i;
    EXPECT_NE(cancel[1763], 0.0f);
    // Volume is clamped.
    EXPECT_EQ(sounds::synth(Tone::Start, 7.0f), sounds::synth(Tone::Start, 1.0f));
    for (float x : sounds::synth(Tone::Start, -1.0f)) ASSERT_EQ(x, 0.0f);
}

TEST(ToneSynth, RateConversion) {
    auto s = sounds::synth(Tone::Start, 1.0f);
    EXPECT_EQ(sounds::to_rate(s, 48000).size(), 5039u);
    EXPECT_EQ(sounds::to_rate(s, 44100), s);
    // Linear interpolation between neighbours, zero beyond the end.
    std::vector<float> ramp = {0.0f, 1.0f};
    auto up = sounds::to_rate(ramp, 88200);
    ASSERT_EQ(up.size(), 4u);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[3], 0.5f);
    EXPECT_TRUE(sounds::to_rate({0.1f}, 22050).empty());
}

TEST(ToneQueue, BackToBackTonesFollowEachOther) {
    Rig r;
    sounds::ToneThread t(r.deps);
    log::Capture cap;
    auto p1 = r.play(Tone::Start);
    r.clock.advance(std::chrono::milliseconds(3));
    sounds::ToneMsg m1 = p1;
    ASSERT_TRUE(t.handle(m1));
    r.clock.advance(std::chrono::milliseconds(5));
    sounds::ToneMsg p2 = r.play(Tone::Stop);
    ASSERT_TRUE(t.handle(p2));
    auto live = r.fake->live_outputs();
    ASSERT_EQ(live.size(), 1u);
    auto want = sounds::to_rate(sounds::synth(Tone::Start, 1.0f), 48000);
    auto second = sounds::to_rate(sounds::synth(Tone::Stop, 1.0f), 48000);
    want.insert(want.end(), second.begin(), second.end());
    want.resize(want.size() + 100, 0.0f);
    std::vector<float> got;
    for (size_t chunk : {1000u, 4321u, 7000u})  // buffers of any size
        for (auto x : r.fake->pull(live[0], chunk)) got.push_back(x);
    ASSERT_EQ(got.size(), 2 * 12321u);
    for (size_t f = 0; f < want.size(); ++f) {
        ASSERT_EQ(got[2 * f], want[f]) << f;
        ASSERT_EQ(got[2 * f + 1], want[f]) << f;
    }
    EXPECT_TRUE(cap.contains("tone Start: queued on the default output 3 ms after the request; output awake 0 ms"));
    EXPECT_TRUE(cap.contains("tone Stop: queued on the default output 0 ms after the request; output awake 5 ms"));
}

TEST(ToneQueue, SilentModeKeepsTheLength) {
    for (const char* value : {"", "1"}) {
        testkit::ScopedEnv silent("MONDREL_TONES_SILENT", std::string(value));
        Rig r;
        sounds::ToneThread t(r.deps);
        sounds::ToneMsg m = r.play(Tone::Error);
        ASSERT_TRUE(t.handle(m));
        EXPECT_EQ(queued(t), sounds::to_rate(sounds::synth(Tone::Error, 1.0f), 48000).size());
        auto got = r.fake->pull(r.fake->live_outputs().at(0), 12000);
        for (float x : got) ASSERT_EQ(x, 0.0f);
    }
}

TEST(ToneLifecycle, IdleCloseAndReopen) {
    Rig r;
    sounds::ToneThread t(r.deps);
    auto drain = [&] {
        for (int s : r.fake->live_outputs()) r.fake->pull(s, 20000);
    };
    auto tick = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            r.clock.advance(std::chrono::seconds(1));
            t.on_timeout();
        }
    };
    sounds::ToneMsg m = r.play(Tone::Start);
    ASSERT_TRUE(t.handle(m));
    // Requests 4 s apart keep one output.
    for (int i = 0; i < 3; ++i) {
        drain();
        tick(4);
        sounds::ToneMsg again = r.play(Tone::Stop);
        ASSERT_TRUE(t.handle(again));
    }
    EXPECT_EQ(r.fake->opens(), 1);
    // A queue that has not drained keeps it open past 5 s.
    tick(6);
    EXPECT_EQ(r.fake->live_outputs().size(), 1u);
    drain();
    tick(1);
    EXPECT_TRUE(r.fake->live_outputs().empty());
    // Closed 5 to 6 s after the last request.
    sounds::ToneMsg w = sounds::Warm{};
    ASSERT_TRUE(t.handle(w));
    EXPECT_EQ(r.fake->opens(), 2);
    tick(4);
    EXPECT_EQ(r.fake->live_outputs().size(), 1u);
    tick(1);
    EXPECT_TRUE(r.fake->live_outputs().empty());
    // 7 s later a request opens it anew.
    tick(2);
    sounds::ToneMsg late = r.play(Tone::Start);
    ASSERT_TRUE(t.handle(late));
    EXPECT_EQ(r.fake->opens(), 3);
    // Shutdown closes, answers and ends.
    auto [reply, waiter] = audio::capture::oneshot<bool>();
    sounds::ToneMsg sd = sounds::Shutdown{reply};
    EXPECT_FALSE(t.handle(sd));
    EXPECT_TRUE(waiter.wait_for(std::chrono::milliseconds(10)));
    EXPECT_TRUE(r.fake->live_outputs().empty());
}

TEST(ToneLifecycle, WarmFailureIsLogged) {
    Rig r;
    r.fake->set_default_output(std::nullopt);
    sounds::ToneThread t(r.deps);
    log::Capture cap;
    sounds::ToneMsg w = sounds::Warm{};
    ASSERT_TRUE(t.handle(w));
    EXPECT_TRUE(cap.contains("tone output not warmed: no output device"));
    EXPECT_TRUE(r.fallbacks.empty());
}

TEST(ToneTarget, CallOrDefault) {
    struct Case {
        std::string name;
        std::vector<std::string> users;
        std::optional<std::string> mic;
        std::optional<std::string> call_output;
        std::string label;
    };
    std::vector<Case> cases = {
        {"plain", {}, std::nullopt, "headset", "default"},
        {"an app uses the microphone", {"Zoom"}, std::nullopt, "headset", "call"},
        {"hands-free microphone", {}, "pulse:bt1", "headset", "call"},
        {"handsfree in capitals", {}, "pulse:bt2", "headset", "call"},
        {"no call output", {"Zoom"}, std::nullopt, std::nullopt, "default"},
        {"the same endpoint", {"Zoom"}, std::nullopt, "spk", "default"},
    };
    for (auto& c : cases) {
        Rig r;
        r.fake->add(mic("bt1", 16000, 1, SampleFormat::F32, "USB Hands-Free"));
        r.fake->add(mic("bt2", 16000, 1, SampleFormat::F32, "HANDSFREE mic"));
        r.fake->add(speaker("headset", 16000, 1));
        r.fake->set_default_call_output(c.call_output);
        r.users = c.users;
        sounds::OutputState st;
        st.deps = r.deps;
        auto res = sounds::open_output(st, c.mic);
        ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().message;
        EXPECT_EQ(st.out->label, c.label) << c.name;
        EXPECT_EQ(st.out->id, c.label == "call" ? "pulse:headset" : "pulse:spk") << c.name;
    }
}

TEST(ToneTarget, OutputFailuresFallBack) {
    struct Case {
        std::string name;
        std::function<void(FakeAudioBackend&)> setup;
        std::string text;
    };
    std::vector<Case> cases = {
        {"no default", [](FakeAudioBackend& f) { f.set_default_output(std::nullopt); }, "no output device"},
        {"gone", [](FakeAudioBackend& f) { f.set_default_output("vanished"); }, "the output is gone"},
        {"not float",
         [](FakeAudioBackend& f) {
             f.add(speaker("s16", 44100, 2, SampleFormat::I16));
             f.set_default_output("s16");
         },
         "the output takes i16"},
        {"server down", [](FakeAudioBackend& f) { f.set_unreachable(true); }, "no output device"},
        {"open fails", [](FakeAudioBackend& f) { f.fail_open = "Access denied"; }, "Access denied"},
    };
    for (auto& c : cases) {
        Rig r;
        c.setup(*r.fake);
        sounds::ToneThread t(r.deps);
        log::Capture cap;
        sounds::ToneMsg m = r.play(Tone::Start, 0.52f);
        ASSERT_TRUE(t.handle(m));
        EXPECT_TRUE(cap.contains("tone Start: " + c.text + "; playing it the old way")) << c.name;
        ASSERT_EQ(r.fallbacks.size(), 1u) << c.name;
        EXPECT_EQ(r.fallbacks[0], &sounds::fallback_wav(Tone::Start, 10)) << c.name;
    }
}

TEST(ToneTarget, StreamErrorAndANewDefault) {
    Rig r;
    sounds::ToneThread t(r.deps);
    log::Capture cap;
    sounds::ToneMsg m = r.play(Tone::Start);
    ASSERT_TRUE(t.handle(m));
    int first = r.fake->live_outputs().at(0);
    r.fake->remove("spk");
    r.fake->fail_stream(first, "Entity killed");
    EXPECT_TRUE(cap.contains("tone output: Entity killed"));
    EXPECT_EQ(r.fake->live_outputs().size(), 1u);  // stays until idle or a new target
    r.fake->add(speaker("spk2", 44100, 2));
    r.fake->set_default_output("spk2");
    sounds::ToneMsg m2 = r.play(Tone::Stop);
    ASSERT_TRUE(t.handle(m2));
    auto live = r.fake->live_outputs();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(r.fake->stream(live[0])->device, "spk2");
    EXPECT_EQ(queued(t), sounds::to_rate(sounds::synth(Tone::Stop, 1.0f), 44100).size());
}

TEST(ToneFallback, StepsAndWavHeader) {
    EXPECT_EQ(sounds::volume_step(0.5f), 10);
    EXPECT_EQ(sounds::volume_step(0.52f), 10);
    EXPECT_EQ(sounds::volume_step(0.525f), 11);
    EXPECT_EQ(sounds::volume_step(3.0f), 20);
    EXPECT_EQ(sounds::volume_step(-1.0f), 0);
    const std::string& a = sounds::fallback_wav(Tone::Start, sounds::volume_step(0.5f));
    const std::string& b = sounds::fallback_wav(Tone::Start, sounds::volume_step(0.52f));
    EXPECT_EQ(&a, &b);  // one cache entry
    uint32_t data = 4630 * 2;
    ASSERT_EQ(a.size(), 44 + data);
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, a.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, a.data() + at, 2);
        return v;
    };
    EXPECT_EQ(a.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), data + 36);
    EXPECT_EQ(a.substr(8, 4), "WAVE");
    EXPECT_EQ(a.substr(12, 4), "fmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 88200u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(a.substr(36, 4), "data");
    EXPECT_EQ(u32(40), data);
    // Samples: × 32767, truncated toward zero.
    auto s = sounds::synth(Tone::Start, 0.5f);
    for (size_t i = 0; i < s.size(); ++i) {
        int16_t v;
        std::memcpy(&v, a.data() + 44 + 2 * i, 2);
        ASSERT_EQ(v, static_cast<int16_t>(std::trunc(static_cast<double>(s[i]) * 32767.0))) << i;
    }
}

TEST(TonePlay, NothingForNoVolumeAndFallbackWhenTheThreadIsGone) {
    Rig r;
    std::mutex m;
    std::vector<const std::string*> played;
    r.deps.fallback_player = [&](const std::string& wav) {
        std::lock_guard lk(m);
        played.push_back(&wav);
    };
    Installed<sounds::Player> player(r.deps);
    sounds::play(Tone::Start, 0.0f, std::nullopt);
    sounds::play(Tone::Start, -0.5f, std::nullopt);
    EXPECT_FALSE(sounds::shutdown(std::chrono::milliseconds(50)));  // no thread was started
    EXPECT_TRUE(r.fake->live_outputs().empty());

    sounds::play(Tone::Cancel, 1.0f, std::nullopt);
    ASSERT_TRUE(eventually([&] { return r.fake->live_outputs().size() == 1; }));
    EXPECT_TRUE(sounds::shutdown(std::chrono::milliseconds(2000)));
    EXPECT_TRUE(r.fake->live_outputs().empty());
    log::Capture cap;
    sounds::play(Tone::Error, 1.0f, std::nullopt);
    EXPECT_TRUE(cap.contains("tone Error: the tone thread is gone; playing it the old way"));
    std::lock_guard lk(m);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], &sounds::fallback_wav(Tone::Error, 20));
}

TEST(TonePlay, WarmStartsTheThreadAndOpensEarly) {
    Rig r;
    Installed<sounds::Player> player(r.deps);
    sounds::warm(std::nullopt);
    ASSERT_TRUE(eventually([&] { return r.fake->live_outputs().size() == 1; }));
    EXPECT_TRUE(sounds::shutdown(std::chrono::milliseconds(2000)));
    EXPECT_EQ(sounds::default_render_id(sounds::Role::Console), "pulse:spk");
    EXPECT_EQ(sounds::default_render_id(sounds::Role::Communications), std::nullopt);
}
