// The dictation engine as start-up builds it, and its take counters.
#include "dictation/engine.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "dictation/keys.hpp"
#include "local/engine.hpp"
#include "local/speech_fixture.hpp"
#include "platform/pulse_backend.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/fakes/clipboard.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::dictation {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

class RecordingUi : public DictationUi {
public:
    void show_pill(const PillState& s) override { pills.push_back(s); }
    void play_sound(int tone) override { tones.push_back(tone); }
    void prepare_tones() override {}
    void report_row(const history::HistoryRow& r) override { rows.push_back(r); }
    bool deliver_text(const std::string&, uint64_t) override { return false; }
    std::vector<PillState> pills;
    std::vector<int> tones;
    std::vector<history::HistoryRow> rows;
};

class Engine : public ::testing::Test {
protected:
    std::shared_ptr<DictationEngine> start() {
        EngineParts parts;
        parts.audio.backend = std::make_shared<platform::FakeAudioBackend>();
        parts.clipboard = [c = clipboard] { return c->backend(); };
        parts.clock = &clock;
        return start_audio_thread(settings, history, ui, net::shared_runtime(), std::move(parts));
    }
    TempDir dir;
    FakeClock clock;
    std::shared_ptr<state::SharedSettings> settings =
        std::make_shared<state::SharedSettings>(dir.path(), settings::Settings{});
    std::shared_ptr<history::Shared> history = std::make_shared<history::Shared>(history::kLockName);
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
};

// A downloaded local model as the primary: the warm-up loads it into the local engine's cache on
// a thread of its own, and again after the window.
TEST_F(Engine, ALocalModelIsWarmedIntoTheEngineCache) {
    speech_test::ModelsFolder models;
    models.install("transducer", "parakeet-v2");
    models.support();
    local::set_seams({});
    settings->update([](settings::Settings& s) { s.speech.primary = "local:parakeet-v2"; });
    auto engine = start();
    warm_up(*engine, 30);
    EXPECT_TRUE(testkit::wait_for([] { return local::cached_keys() == std::vector<std::string>{"parakeet-v2||cpu"}; },
                                  std::chrono::seconds(20)));
    local::clear_cache();  // pushed out of the cache meanwhile: the next warm-up loads it again
    clock.advance(std::chrono::seconds(31));
    warm_up(*engine, 30);
    EXPECT_TRUE(testkit::wait_for([] { return local::cached_keys() == std::vector<std::string>{"parakeet-v2||cpu"}; },
                                  std::chrono::seconds(20)));
    local::set_seams({});
}

TEST_F(Engine, FreshEngineIsIdle) {
    ScopedEnv unset(kFakeMicVariable, std::nullopt);
    log::Capture logs;
    auto e = start();
    EXPECT_FALSE(e->busy);
    EXPECT_EQ(e->pending_takes, 0u);
    EXPECT_EQ(e->pill_window_id, 0u);
    EXPECT_EQ(e->level->load(), 0.0f);
    EXPECT_FALSE(e->fake_mic);
    EXPECT_FALSE(logs.contains("test mode"));
    EXPECT_EQ(*e->last_activity.lock_or_die(), clock.now());
    EXPECT_EQ(e->http.config().user_agent, "QuevraVoice/0.7.8");
    EXPECT_EQ(e->http.config().connect_timeout, std::chrono::milliseconds(4000));
    EXPECT_EQ(e->http.config().idle_keep, std::chrono::seconds(300));
    EXPECT_EQ(e->http.config().keepalive, std::chrono::seconds(30));
}

TEST_F(Engine, FakeMicIsNamedAndLogged) {
    ScopedEnv mic(kFakeMicVariable, "/tmp/take.wav");
    log::Capture logs;
    auto e = start();
    EXPECT_EQ(e->fake_mic, "/tmp/take.wav");
    EXPECT_TRUE(logs.contains("test mode: MONDREL_FAKE_MIC replaces the microphone"));
}

TEST_F(Engine, TwoTakesInARow) {
    auto e = start();
    e->busy = true;  // a recording started
    e->take_sent();
    EXPECT_EQ(e->pending_takes, 1u);
    EXPECT_TRUE(e->busy);
    e->take_sent();
    EXPECT_EQ(e->pending_takes, 2u);
    e->take_finished();
    EXPECT_TRUE(e->busy);
    EXPECT_EQ(e->pending_takes, 1u);
    e->take_finished();
    EXPECT_FALSE(e->busy);
    EXPECT_EQ(e->pending_takes, 0u);
    e->busy = true;
    e->ended_without_take();
    EXPECT_FALSE(e->busy);
}

TEST_F(Engine, TonesFollowTheSoundsSetting) {
    auto e = start();
    e->play_tone(0);
    settings->update([](settings::Settings& s) { s.audio.sounds = false; });
    e->play_tone(3);
    EXPECT_EQ(ui->tones, std::vector<int>{0});
    clock.advance(std::chrono::milliseconds(1500));
    e->touch();
    EXPECT_EQ(*e->last_activity.lock_or_die(), clock.now());
}

TEST_F(Engine, KeyErrorsShowOnThePill) {
    auto e = start();
    registration_pill_hook(e)("Ctrl+Space is in use by another app. Quit that app or choose another key.");
    ASSERT_EQ(ui->pills.size(), 1u);
    EXPECT_EQ(ui->pills[0], PillState(pill::Error{
                                "Ctrl+Space is in use by another app. Quit that app or choose another key.", "dictation"}));
}

}  // namespace
}  // namespace mondrel::dictation
