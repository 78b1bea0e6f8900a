#include "core/installed.hpp"
#include "local_provider/status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "testkit/fake_clock.hpp"
#include "local_provider/download.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu/runtime.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local/report.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;

namespace {

class OneCard final : public platform::GpuEnumerator {
public:
    explicit OneCard(uint64_t dedicated) {
        card.name = "Fabrikam 7000";
        card.dedicated = dedicated;
        card.vendor = 0x10de;
        card.d3d12 = true;
    }
    GpuCard card;
    std::vector<GpuCard> list() override { return {card}; }
};

class StatusTest : public ::testing::Test {
protected:
    Installed<gpu::CardState> card_state;
    Installed<ReportSinks> sinks;
    void SetUp() override { gpu::set_enumerator(std::make_shared<OneCard>(0), &clock); }
    void TearDown() override { gpu::set_enumerator(nullptr); }
    void verified(const stdfs::path& dir, std::optional<uint32_t> speed = {}, std::optional<uint32_t> clip = {}) {
        stdfs::create_directories(dir);
        ASSERT_TRUE(write_manifest(dir, ModelManifest{true, speed, clip, {}}));
    }
    json::OJson status(const char* id) { return *model_status(id); }

    FakeClock clock;
    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
};

TEST_F(StatusTest, AModelWithNothingInstalled) {
    EXPECT_EQ(json::write(status("whisper-small")),
              R"({"id":"whisper-small","provider":"local:whisper-small","name":"Small","label":"Whisper Small",)"
              R"("maker":"Whisper","english_only":false,"needs_gpu":false,"description":"OpenAI Whisper, small size. )"
              R"(Accurate, but slower than Parakeet for dictation.","languages":"99 languages","license":"MIT",)"
              R"("size":375485327,"download_size":407395406,"state":"none","done":0,"total":0,"error":null,)"
              R"("speed_ms":null,"clip_ms":null,"live_ok":false,"blocked":null,"blocked_kind":null,"card":null,)"
              R"("on_card":false,"gpu_size":766497245,"gpu_ready":false,"downloading_gpu":false,"gpu_memory":2093796556})");
    EXPECT_EQ(status("whisper-large-v3")["size"], 4696494117u);
    EXPECT_EQ(status("whisper-large-v3")["download_size"],
              4696494117u + kSupportBytes + gpu::runtime::table()->package_size);
    EXPECT_EQ(model_status("graphics-runtime"), std::nullopt);
    EXPECT_EQ(model_status("nope"), std::nullopt);
}

TEST_F(StatusTest, AMediumModelOnAFourGigabyteCard) {
    gpu::set_enumerator(std::make_shared<OneCard>(4ull << 30), &clock);
    verified(support_dir());
    verified(gpu::variant_dir("whisper-medium"));
    auto j = status("whisper-medium");
    EXPECT_EQ(j["state"], "ready");
    EXPECT_EQ(j["blocked_kind"], "no_fit");
    EXPECT_EQ(j["blocked"], "Needs about 4.7 GB of graphics memory; this card has 4.0 GB. Try Large v3 Turbo instead.");
    EXPECT_EQ(j["card"], nullptr);
    EXPECT_EQ(j["on_card"], false);
    EXPECT_EQ(j.size(), 27u);
}

TEST_F(StatusTest, LiveFitnessAndUnverifiedSupport) {
    verified(model_dir("parakeet-v2"), 1450, 2900);
    EXPECT_EQ(status("parakeet-v2")["state"], "none");  // support not verified
    EXPECT_EQ(status("parakeet-v2")["speed_ms"], nullptr);
    verified(support_dir());
    EXPECT_EQ(status("parakeet-v2")["speed_ms"], 1450);
    EXPECT_EQ(status("parakeet-v2")["live_ok"], false);
    verified(model_dir("parakeet-v2"), 1449, 2900);
    EXPECT_EQ(status("parakeet-v2")["live_ok"], true);
}

TEST_F(StatusTest, TheSpeakerModelAndTheRuntime) {
    auto v = status("voice");
    EXPECT_EQ(v["state"], "none");
    EXPECT_EQ(v["maker"], "SpeechBrain");
    EXPECT_EQ(v["size"], kVoiceModelSize);
    verified(voice_dir());
    EXPECT_EQ(status("voice")["state"], "none");  // the model file is missing
    stdfs::create_directories(voice_dir() / kVoiceModelName);
    EXPECT_FALSE(voice_model_present());  // a folder is not the model

    auto r = runtime_state();
    EXPECT_EQ(json::write(r), R"({"state":"none","size":0,"done":0,"total":0,"error":null,"version":"1.28.2"})");

    std::vector<std::pair<std::string, std::string>> events;
    ASSERT_TRUE(set_model_sink([&](const std::string& e, const std::string& p) { events.emplace_back(e, p); }));
    ASSERT_TRUE(set_runtime_sink([&](const std::string& e, const std::string& p) { events.emplace_back(e, p); }));
    emit_status("graphics-runtime");
    emit_status("nope");
    emit_status("voice");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "gpu-runtime");
    EXPECT_EQ(events[1].first, "local-model");
}

}  // namespace
