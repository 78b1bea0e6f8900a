#include <gtest/gtest.h>

#include <future>

#include "core/installed.hpp"
#include "audio/fake_harness.hpp"
#include "audio/mute.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "testkit/fakes/audio_backend.hpp"

using namespace mondrel;
using namespace mondrel::testaudio;
using audio::capture::InputDevice;
using platform::MuteRead;

namespace {

// A scripted sound system, installed for the test's scope.
struct FakeSystem {
    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    Installed<platform::AudioSystem> system{fake};
};

}  // namespace

TEST(DeviceList, MicrophonesOnlyInServerOrder) {
    FakeSystem sound;
    auto fake = sound.fake;
    auto mon = mic("out.monitor", 48000, 2, SampleFormat::F32, "Monitor of Speakers");
    mon.info.monitor = true;
    fake->add(mon);
    fake->add(mic("usb", 48000, 1, SampleFormat::F32, "USB Microphone"));
    auto unnamed = mic("raw");
    unnamed.info.name = std::nullopt;
    fake->add(unnamed);
    fake->add(speaker("out"));
    EXPECT_EQ(audio::capture::list_inputs(),
              (std::vector<InputDevice>{{"pulse:usb", "USB Microphone"}, {"pulse:raw", "raw"}}));
    EXPECT_EQ(audio::capture::list_outputs(), (std::vector<InputDevice>{{"pulse:out", "Speaker out"}}));
    fake->set_default_input("usb");
    EXPECT_EQ(audio::capture::default_input_name(), "USB Microphone");
    fake->set_default_input("out.monitor");
    EXPECT_EQ(audio::capture::default_input_name(), std::nullopt);
    EXPECT_EQ(audio::capture::default_input_id(), std::nullopt);
    fake->set_unreachable(true);
    EXPECT_TRUE(audio::capture::list_inputs().empty());
}

TEST(MuteState, WhichDeviceIsAsked) {
    FakeSystem sound;
    auto fake = sound.fake;
    fake->add(mic("def"));
    fake->add(mic("other"));
    fake->add(speaker("spk"));
    fake->set_default_input("def");
    fake->set_mute("def", MuteRead::Muted);
    fake->set_mute("spk", MuteRead::Muted);
    struct Case {
        std::optional<std::string> id;
        uint8_t want;
    };
    std::vector<Case> cases = {
        {std::nullopt, 1},        // the default
        {"", 1},                  // empty: the default
        {"pulse:", 1},            // prefix alone: the default
        {"pulse:other", 0},       //
        {"other", 0},             // a bare name is used whole
        {"pulse:gone", 1},        // a device that is gone: the default
        {"pulse:spk", 1},         // an output's own flag
        {"PULSE:other", 1},       // not the prefix: used whole, unknown, so the default
    };
    for (auto& c : cases) EXPECT_EQ(audio::mute::is_muted(c.id), c.want) << c.id.value_or("(none)");
    fake->set_mute("other", MuteRead::Unreadable);
    EXPECT_EQ(audio::mute::is_muted("pulse:other"), 2);
    fake->set_default_input(std::nullopt);
    EXPECT_EQ(audio::mute::is_muted(std::nullopt), 2);
    fake->set_unreachable(true);
    EXPECT_EQ(audio::mute::is_muted("pulse:other"), 2);
}

TEST(MuteCheck, SlowProbeAnswersUnknownAt600ms) {
    FakeSystem sound;
    auto fake = sound.fake;
    auto m = mic("a");
    m.mute = MuteRead::Muted;
    m.mute_delay = std::chrono::milliseconds(900);
    fake->add(m);
    log::Capture cap;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(audio::mute::check_muted("pulse:a"), 2);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 590ms);
    EXPECT_LT(took, 900ms);
    EXPECT_TRUE(cap.contains("mic mute check gave no answer in 600 ms"));
    // A quick one, asked while the slow probe still runs, waits for it to end and answers within
    // its own limit.
    fake->add(mic("b"));
    fake->set_mute("b", MuteRead::Muted);
    EXPECT_EQ(audio::mute::check_muted("pulse:b"), 1);
}

TEST(MuteCheck, SlowSearchAnswersNothingAt900ms) {
    FakeSystem sound;
    auto fake = sound.fake;
    auto m = mic("a");
    m.mute_delay = std::chrono::milliseconds(1500);
    fake->add(m);
    fake->add(mic("b"));
    log::Capture cap;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(audio::mute::find_unmuted_input("pulse:b"), std::nullopt);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 890ms);
    EXPECT_LT(took, 1300ms);
    EXPECT_TRUE(cap.contains("mic mute check gave no answer in 900 ms"));
}

TEST(MuteCheck, FindsAnotherUnmutedMicrophone) {
    FakeSystem sound;
    auto fake = sound.fake;
    fake->add(mic("a", 48000, 1, SampleFormat::F32, "Mic A"));
    fake->add(mic("b", 48000, 1, SampleFormat::F32, "Mic B"));
    fake->add(mic("c", 48000, 1, SampleFormat::F32, "Mic C"));
    fake->set_mute("a", MuteRead::Muted);
    fake->set_mute("c", MuteRead::Unreadable);
    fake->set_default_input("b");
    // In use: A (muted); B is free; C can't be read and is never proposed.
    EXPECT_EQ(audio::mute::find_unmuted_input("pulse:a"), (InputDevice{"pulse:b", "Mic B"}));
    fake->set_mute("b", MuteRead::Muted);
    EXPECT_EQ(audio::mute::find_unmuted_input("pulse:a"), std::nullopt);
    // No device named: the default (B, now unmuted again) is the reference and never proposed.
    fake->set_mute("b", MuteRead::Unmuted);
    fake->set_mute("a", MuteRead::Unmuted);
    EXPECT_EQ(audio::mute::find_unmuted_input(std::nullopt), (InputDevice{"pulse:a", "Mic A"}));
    fake->set_mute("a", MuteRead::Muted);
    EXPECT_EQ(audio::mute::find_unmuted_input(std::nullopt), std::nullopt);
}

// A probe that answers after its asker left must not harm anything (run under AddressSanitizer too).
TEST(MuteCheck, LateAnswersAreDropped) {
    FakeSystem sound;
    auto fake = sound.fake;
    auto m = mic("a");
    m.mute_delay = std::chrono::milliseconds(1000);
    fake->add(m);
    EXPECT_EQ(audio::mute::check_muted("pulse:a"), 2);
    std::this_thread::sleep_for(600ms);  // the probe answers into a closed channel meanwhile
    fake->set_mute("a", MuteRead::Muted);
    auto m2 = mic("q");
    fake->add(m2);
    EXPECT_EQ(audio::mute::check_muted("pulse:q"), 0);
}

// A sound server that hangs: checks asked one after another and side by side answer as before,
// and one probe thread waits on the server, not one more per check.
TEST(MuteCheck, AHungServerHoldsOneProbeThread) {
    FakeSystem sound;
    auto fake = sound.fake;
    fake->add(mic("a"));
    fake->add(mic("b"));
    fake->set_mute("a", MuteRead::Muted);
    fake->hold_mute(true);
    struct Release {
        std::shared_ptr<FakeAudioBackend> f;
        ~Release() { f->hold_mute(false); }
    } release{fake};
    const size_t before = background_jobs().running();
    EXPECT_EQ(audio::mute::check_muted("pulse:a"), 2);
    {
        auto same = std::async(std::launch::async, [] { return audio::mute::check_muted("pulse:a"); });
        auto other = std::async(std::launch::async, [] { return audio::mute::check_muted("pulse:b"); });
        auto search = std::async(std::launch::async, [] { return audio::mute::find_unmuted_input("pulse:a"); });
        EXPECT_EQ(same.get(), 2);
        EXPECT_EQ(other.get(), 2);
        EXPECT_EQ(search.get(), std::nullopt);
    }
    EXPECT_EQ(audio::mute::check_muted("pulse:b"), 2);
    EXPECT_EQ(background_jobs().running(), before + 1);
    EXPECT_EQ(fake->mute_reads(), 1);

    // The server answers again: the waiting probe ends and the checks get their answers.
    fake->hold_mute(false);
    EXPECT_EQ(audio::mute::check_muted("pulse:a"), 1);
    EXPECT_EQ(audio::mute::check_muted("pulse:b"), 0);
    EXPECT_EQ(audio::mute::find_unmuted_input("pulse:a"), (InputDevice{"pulse:b", "Microphone b"}));
}
