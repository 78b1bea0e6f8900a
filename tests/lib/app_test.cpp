#include <gtest/gtest.h>

#include <chrono>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "lib/app.hpp"
#include "llm/store.hpp"
#include "local/gpu_state.hpp"
#include "local/report.hpp"
#include "notices/notices.hpp"
#include "platform/pulse_backend.hpp"
#include "search/db.hpp"
#include "sounds/sounds.hpp"
#include "stt/health.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::lib {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(NoticeList& list) { return **list.texts.lock(); }

// While an App lives, the free functions the libraries call reach its services; its end puts
// back the ones installed before it.
TEST(App, TheLibrariesReachItsServicesWhileItLives) {
    platform::FakeSecretStore outer_store, store;
    Installed<keys::KeyStore> outer_keys(&outer_store);
    Installed<NoticeList> outer_notices;
    Installed<local::gpu::CardState> outer_card;
    Installed<platform::AudioSystem> outer_audio(std::make_shared<platform::FakeAudioBackend>());
    queue_notice("before");

    auto audio = std::make_shared<platform::FakeAudioBackend>();
    platform::FakeAudioBackend::Device speaker;
    speaker.info.id = "out-1";
    speaker.info.name = "Speakers";
    speaker.info.input = false;
    audio->add(speaker);
    audio->set_default_output("out-1");
    FakeClock clock;
    testkit::TempDir data;
    {
        App::Options o;
        o.secrets = &store;
        o.audio = audio;
        o.clock = &clock;
        o.tones.fallback_player = [](const std::string&) {};
        App app(o);

        ASSERT_TRUE(keys::set("groq", " gsk_1 ").ok());
        EXPECT_EQ(store.entries().count(keys::service() + "/groq"), 1u);
        EXPECT_TRUE(outer_store.entries().empty());

        queue_notice("inside");
        EXPECT_EQ(texts(app.notices()), std::vector<std::string>{"inside"});

        llm::record_provider_failure(llm::HealthKind::Speech, "groq", "timed out");
        clock.advance(5s);
        ASSERT_EQ(llm::recent_provider_health().size(), 1u);
        EXPECT_EQ(llm::recent_provider_health()[0].ago_s, 5u);

        llm::models::load(data.path());
        EXPECT_TRUE(app.model_cache().held.lock().value()->loaded);

        local::gpu::note_failure("device lost");
        EXPECT_EQ(app.card_state().record.failure, "device lost");
        EXPECT_TRUE(local::set_model_sink([](const std::string&, const std::string&) {}));
        EXPECT_NE(app.report_sinks().model.get(), nullptr);

        EXPECT_EQ(platform::audio_backend(), audio);
        sounds::warm(std::nullopt);  // the tone player opens the App's sound output
        EXPECT_TRUE(testkit::wait_for([&] { return audio->opens() == 1; }, 5s));

        search::set_data_dir(data.path());
        EXPECT_EQ(app.index().data_dir, data.path());
        ASSERT_TRUE(search::lease_db().ok());
        EXPECT_TRUE(std::filesystem::exists(data / "search.db"));
    }
    EXPECT_EQ(keys::get("groq"), std::nullopt);
    EXPECT_EQ(texts(*outer_notices), std::vector<std::string>{"before"});
    EXPECT_EQ(local::gpu::failure(), std::nullopt);
    EXPECT_NE(search::data_dir(), std::optional<std::filesystem::path>(data.path()));
    EXPECT_EQ(platform::audio_backend(), outer_audio->backend);
}

}  // namespace
}  // namespace mondrel::lib
