// The dictation key machine: holds, taps, hands-free, caps, failures and the take it sends.
#include "dictation/keys.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "dictation/speech.hpp"
#include "dictation_fixture.hpp"

namespace mondrel::dictation {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using settings::HandsFreeMode;

struct Keys : EngineFixture {
    explicit Keys(std::optional<std::string> fake_mic = std::nullopt) : EngineFixture(std::move(fake_mic)) { init(); }
    ChannelPtr<Take> takes = make_channel<Take>();
    bool ready = true;
    std::vector<bool> escape;
    std::vector<uint64_t> warmed;
    std::optional<std::string> last_ok;
    std::vector<std::string> pasted;
    std::unique_ptr<KeyMachine> machine;
    Clock::SteadyPoint t0 = clock.now();

    void init() {
        // The system's parts as this fixture's fields; no clipboard to take back.
        struct Deps final : KeyDeps {
            Keys& k;
            explicit Deps(Keys& k) : k(k) {}
            bool provider_ready(const settings::Settings&) override { return k.ready; }
            void escape_key(bool on) override { k.escape.push_back(on); }
            uint64_t foreground_window() override { return 42; }
            void warm_up(uint64_t s) override { k.warmed.push_back(s); }
            std::optional<std::string> last_ok_text() override { return k.last_ok; }
            void paste_last(const std::string& t, const settings::Settings&) override { k.pasted.push_back(t); }
            std::shared_ptr<SnapshotTask> start_snapshot() override { return nullptr; }
        };
        machine = std::make_unique<KeyMachine>(*engine, takes, std::make_unique<Deps>(*this));
    }
    // An event at `at` after the start (the clock moves there first).
    void at(std::chrono::milliseconds when, uint32_t kind) {
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(t0 + when - clock.now()));
        machine->handle({kind, clock.now()});
    }
    void tick_at(std::chrono::milliseconds when) {
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(t0 + when - clock.now()));
        machine->tick();
    }
    std::optional<Take> take() { return takes->try_recv(); }
};

TEST(KeyMachine, QuickTapIsDroppedSilently) {
    Keys k;
    log::Capture logs;
    k.at(0ms, hotkey::DictationDown);
    k.tick_at(200ms);
    k.at(200ms, hotkey::DictationUp);
    EXPECT_FALSE(k.machine->recording());
    EXPECT_EQ(k.audio->starts, 1);
    EXPECT_EQ(k.audio->stops, 1);
    EXPECT_TRUE(k.ui->tones.empty());
    EXPECT_TRUE(k.warmed.empty());
    EXPECT_EQ(k.ui->last(), PillState(pill::Hidden{}));
    EXPECT_TRUE(logs.contains("quick tap (200 ms): dropped silently, no API call"));
    EXPECT_FALSE(k.take());
    EXPECT_FALSE(k.engine->busy);
    EXPECT_EQ(k.escape, (std::vector<bool>{true, false}));
}

TEST(KeyMachine, HoldAndReleaseSendsATake) {
    struct Case {
        std::chrono::milliseconds release;
        HandsFreeMode mode;
        bool take;
        bool is_short;
    };
    const std::vector<Case> cases = {
        {249ms, HandsFreeMode::Off, false, false},
        {250ms, HandsFreeMode::Off, true, true},
        {1400ms, HandsFreeMode::Off, true, true},
        {1500ms, HandsFreeMode::Off, true, false},
        {1400ms, HandsFreeMode::Tap, true, false},
        {1400ms, HandsFreeMode::Key, true, true},
    };
    for (const auto& c : cases) {
        Keys k;
        k.set([&](settings::Settings& s) { s.dictation.hands_free = c.mode; });
        k.at(0ms, hotkey::DictationDown);
        k.at(c.release, hotkey::DictationUp);
        auto t = k.take();
        ASSERT_EQ(t.has_value(), c.take) << c.release.count();
        if (!t) continue;
        EXPECT_EQ(t->is_short, c.is_short) << c.release.count();
        EXPECT_EQ(t->released_at, k.t0 + c.release);
        EXPECT_EQ(t->target_window_id, 42u);
        EXPECT_EQ(t->samples.size(), 48000u);
        EXPECT_EQ(t->start_lag_ms, 12u);
        EXPECT_EQ(k.ui->last(), PillState(pill::Transcribing{}));
        EXPECT_EQ(k.engine->pending_takes, 1u);
        EXPECT_TRUE(k.engine->busy);
        EXPECT_EQ(k.ui->tones.back(), 1);
    }
}

TEST(KeyMachine, TapTurnsHandsFreeWhenSetToTap) {
    Keys k;
    k.set([](settings::Settings& s) { s.dictation.hands_free = HandsFreeMode::Tap; });
    log::Capture logs;
    k.at(0ms, hotkey::DictationDown);
    EXPECT_EQ(k.ui->tones, (std::vector<int>{0}));  // at the press
    EXPECT_EQ(k.warmed, (std::vector<uint64_t>{30}));
    k.at(200ms, hotkey::DictationUp);
    EXPECT_TRUE(logs.contains("tap: hands-free"));
    EXPECT_TRUE(k.machine->recording());
    k.tick_at(500ms);
    EXPECT_EQ(k.ui->tones, (std::vector<int>{0}));  // no second start tone
    k.at(3000ms, hotkey::DictationUp);               // ignored while hands-free
    EXPECT_TRUE(k.machine->recording());
    k.at(4000ms, hotkey::DictationDown);
    auto t = k.take();
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->is_short);
}

TEST(KeyMachine, HandsFreeKeyHeldOrTapped) {
    for (auto [release, stops] : std::vector<std::pair<std::chrono::milliseconds, bool>>{{599ms, false},
                                                                                         {600ms, true}}) {
        Keys k;
        k.set([](settings::Settings& s) { s.dictation.hands_free = HandsFreeMode::Key; });
        k.at(0ms, hotkey::HandsFreeDown);
        ASSERT_TRUE(k.machine->recording());
        k.at(release, hotkey::HandsFreeUp);
        EXPECT_EQ(k.take().has_value(), stops) << release.count();
        EXPECT_EQ(k.machine->recording(), !stops);
    }
    Keys off;  // the hands-free key does nothing unless the mode is key
    off.at(0ms, hotkey::HandsFreeDown);
    EXPECT_FALSE(off.machine->recording());
}

TEST(KeyMachine, StartToneAndWarmUpWaitForAQuarterSecond) {
    Keys k;
    k.at(0ms, hotkey::DictationDown);
    k.tick_at(249ms);
    EXPECT_TRUE(k.ui->tones.empty());
    k.tick_at(250ms);
    EXPECT_EQ(k.ui->tones, (std::vector<int>{0}));
    EXPECT_EQ(k.warmed, (std::vector<uint64_t>{30}));
    auto* r = std::get_if<pill::Recording>(&k.ui->pills.back());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->elapsed_ms, 250u);
    EXPECT_FALSE(r->hands_free);
    EXPECT_FALSE(r->finish_key);
}

TEST(KeyMachine, HandsFreeCap) {
    {
        Keys k;  // a cap of 5 counts as 10
        k.set([](settings::Settings& s) {
            s.dictation.hands_free = HandsFreeMode::Key;
            s.dictation.hands_free_cap_secs = 5;
        });
        k.at(0ms, hotkey::HandsFreeDown);
        k.tick_at(9999ms);
        EXPECT_TRUE(k.machine->recording());
        log::Capture logs;
        k.tick_at(10000ms);
        EXPECT_FALSE(k.machine->recording());
        EXPECT_TRUE(logs.contains("hands-free cap reached"));
        EXPECT_TRUE(k.take());
    }
    Keys k;
    k.set([](settings::Settings& s) { s.dictation.hands_free = HandsFreeMode::Key; });
    k.at(0ms, hotkey::HandsFreeDown);
    k.tick_at(540000ms);
    auto* r = std::get_if<pill::Recording>(&k.ui->pills.back());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->cap_warning);
    EXPECT_EQ(r->finish_key, "Ctrl+Shift+Space");
    log::Capture logs;
    k.tick_at(541000ms);
    r = std::get_if<pill::Recording>(&k.ui->pills.back());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cap_warning, 59u);
    EXPECT_TRUE(logs.contains("hands-free cap in under a minute"));
    k.tick_at(599999ms);
    EXPECT_TRUE(k.machine->recording());
    k.tick_at(600000ms);
    EXPECT_FALSE(k.machine->recording());
}

TEST(KeyMachine, NoSpeechProviderNeverOpensTheMicrophone) {
    Keys k;
    k.ready = false;
    k.at(0ms, hotkey::DictationDown);
    EXPECT_EQ(k.ui->last(), PillState(pill::Error{"Pick how Quevra Voice hears you first", "speech"}));
    EXPECT_EQ(k.audio->starts, 0);
    EXPECT_TRUE(k.ui->tones.empty());
    EXPECT_FALSE(k.machine->recording());
    EXPECT_FALSE(k.engine->busy);
}

TEST(KeyMachine, MicrophoneStartFailures) {
    {
        Keys k;
        k.audio->start_error = "No microphone found";
        log::Capture logs;
        k.at(0ms, hotkey::DictationDown);
        EXPECT_EQ(k.ui->last(), PillState(pill::Error{"No microphone found", "audio"}));
        EXPECT_EQ(k.ui->tones, (std::vector<int>{3}));
        EXPECT_TRUE(logs.contains("mic start failed: No microphone found"));
        EXPECT_FALSE(k.engine->busy);
        EXPECT_FALSE(k.machine->recording());
    }
    Keys k;
    k.audio_tx->close();
    k.at(0ms, hotkey::DictationDown);
    EXPECT_EQ(k.ui->last(), PillState(pill::Error{"audio thread stopped", "audio"}));
}

TEST(KeyMachine, SilentStopShowsTheMicrophoneStopped) {
    Keys k;
    k.audio->silent_stop = true;
    k.at(0ms, hotkey::DictationDown);
    k.at(800ms, hotkey::DictationUp);
    EXPECT_EQ(k.ui->last(), PillState(pill::Error{"The microphone stopped", "audio"}));
    EXPECT_EQ(k.ui->tones, (std::vector<int>{1}));  // the stop tone, no error tone
    EXPECT_FALSE(k.take());
    EXPECT_FALSE(k.engine->busy);
}

TEST(KeyMachine, TwoTakesAndAClosedTakeChannel) {
    Keys k;
    k.at(0ms, hotkey::DictationDown);
    k.at(500ms, hotkey::DictationUp);
    k.at(600ms, hotkey::DictationDown);
    k.at(1200ms, hotkey::DictationUp);
    EXPECT_EQ(k.engine->pending_takes, 2u);
    EXPECT_TRUE(k.engine->busy);
    k.engine->take_finished();
    EXPECT_TRUE(k.engine->busy);
    k.engine->take_finished();
    EXPECT_FALSE(k.engine->busy);

    k.takes->close();  // the processing thread is gone
    k.at(2000ms, hotkey::DictationDown);
    k.at(2600ms, hotkey::DictationUp);
    EXPECT_EQ(k.engine->pending_takes, 0u);
    EXPECT_FALSE(k.engine->busy);
    EXPECT_EQ(k.ui->last(), PillState(pill::Hidden{}));
}

TEST(KeyMachine, EscapeStopAndPasteLast) {
    Keys k;
    k.at(0ms, hotkey::Escape);  // idle: nothing
    EXPECT_TRUE(k.ui->pills.empty());
    k.at(10ms, hotkey::PasteLast);
    EXPECT_EQ(k.ui->last(), PillState(pill::Notice{"Nothing to paste yet"}));
    k.last_ok = "earlier text";
    k.at(20ms, hotkey::PasteLast);
    EXPECT_EQ(k.pasted, (std::vector<std::string>{"earlier text"}));

    k.at(100ms, hotkey::DictationDown);
    k.at(200ms, hotkey::PasteLast);  // ignored while recording
    EXPECT_EQ(k.pasted.size(), 1u);
    k.at(900ms, kKindCancel);
    EXPECT_EQ(k.ui->last(), PillState(pill::Cancelled{}));
    EXPECT_EQ(k.ui->tones.back(), 2);
    EXPECT_FALSE(k.take());

    k.at(1000ms, hotkey::DictationDown);
    k.at(1100ms, kKindStop);  // the pill's stop
    auto t = k.take();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->released_at, k.t0 + 1100ms);
}

TEST(KeyMachine, FakeMicrophoneGivesTheHeldStretchOfTheFile) {
    testkit::TempDir dir;
    const auto wav = dir.path() / "take.wav";
    std::vector<float> pcm(48000, 0.25f);  // 3 s at 16 kHz
    auto bytes = wav_16k(pcm, 0, pcm.size());
    ASSERT_TRUE(fs::write_atomic(wav, std::string(bytes.begin(), bytes.end()), ".tmp"));
    Keys k(wav.string());
    k.at(0ms, hotkey::DictationDown);
    k.tick_at(500ms);
    auto* r = std::get_if<pill::Recording>(&k.ui->pills.back());
    ASSERT_TRUE(r);
    EXPECT_GT(r->level, 0.5f);  // read from the file at the elapsed time
    k.at(1000ms, hotkey::DictationUp);
    auto t = k.take();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sample_rate, 16000u);
    EXPECT_EQ(t->samples.size(), 16000u);
    EXPECT_EQ(t->start_lag_ms, 0u);
    EXPECT_EQ(k.audio->starts, 0);  // the microphone is never opened
    EXPECT_EQ(k.audio->stops, 0);
}

}  // namespace
}  // namespace mondrel::dictation
