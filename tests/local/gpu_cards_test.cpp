#include "core/installed.hpp"
#include "local/gpu/cards.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "testkit/fake_clock.hpp"
#include "local/engine.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;
using namespace std::chrono_literals;
using gpu::GpuProblem;

namespace {

// Adapters handed in by the test; counts the enumerations.
class FakeEnumerator final : public platform::GpuEnumerator {
public:
    std::vector<GpuCard> cards;
    int calls = 0;
    std::vector<GpuCard> list() override {
        ++calls;
        return cards;
    }
};

GpuCard card(std::string name, uint64_t dedicated, uint32_t index = 0, uint32_t preference = UINT32_MAX,
             bool uma = false, uint64_t luid = 0) {
    GpuCard c;
    c.name = std::move(name);
    c.dedicated = dedicated;
    c.index = index;
    c.preference = preference;
    c.uma = uma;
    c.luid = luid ? luid : 0x100 + index;
    c.vendor = 0x10de;
    c.d3d12 = true;
    return c;
}

constexpr uint64_t kGiB = 1073741824;

class GpuCardsTest : public ::testing::Test {
protected:
    Installed<gpu::CardState> card_state;
    void SetUp() override {
        enumerator = std::make_shared<FakeEnumerator>();
        gpu::set_enumerator(enumerator, &clock);
    }
    void TearDown() override { gpu::set_enumerator(nullptr); }
    // Marks a folder's manifest verified.
    void verified(const stdfs::path& dir) {
        stdfs::create_directories(dir);
        ASSERT_TRUE(write_manifest(dir, ModelManifest{true, {}, {}, {}}));
    }
    std::string problem_reason(std::string_view id) {
        auto r = gpu::card_for_model(id);
        auto* p = std::get_if<GpuProblem>(&r);
        return p ? p->reason() : "card " + std::get<GpuCard>(r).name;
    }

    FakeClock clock;
    std::shared_ptr<FakeEnumerator> enumerator;
    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
};

TEST_F(GpuCardsTest, UsableCardRules) {
    struct Case {
        GpuCard c;
        bool usable;
    };
    GpuCard software = card("Fast Card", 8 * kGiB);
    software.software = true;
    GpuCard remote = card("Fast Card", 8 * kGiB);
    remote.remote = true;
    GpuCard microsoft = card("Some Adapter", 8 * kGiB);
    microsoft.vendor = 0x1414;
    const Case cases[] = {
        {card("Microsoft Basic Render Driver", 0), false},
        {card("Virtual GPU (HYPER-V)", 16 * kGiB), false},
        {card("hyper-v video", 16 * kGiB), false},
        {card("Contoso Indirect Display", 16 * kGiB), false},
        {software, false},
        {remote, false},
        {microsoft, false},
        {card("Fabrikam Graphics 7000", 8 * kGiB), true},
    };
    for (const auto& c : cases) EXPECT_EQ(gpu::is_usable(c.c), c.usable) << c.c.name;
}

TEST_F(GpuCardsTest, BasicRenderOnlyIsListedButGivesNoCardAndTheProcessorPlan) {
    GpuCard basic = card("Microsoft Basic Render Driver", 0);
    basic.d3d12 = false;
    enumerator->cards = {basic};
    EXPECT_EQ(gpu::list_cards().size(), 1u);
    EXPECT_EQ(problem_reason("whisper-small"), "No supported graphics card found");

    verified(model_dir("whisper-small"));
    verified(gpu::variant_dir("whisper-small"));
    verified(support_dir());
    auto plan = engine_plan(*find_model("whisper-small"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->device, EnginePlan::Device::Cpu);
}

TEST_F(GpuCardsTest, ChoiceByNameThenLuidElseBest) {
    const std::vector<GpuCard> two_named = {card("Fabrikam 7000", 8 * kGiB, 0, 1, false, 0xA),
                                            card("Fabrikam 7000", 8 * kGiB, 1, 0, false, 0xB)};
    EXPECT_EQ(gpu::choose_card(two_named, gpu::CardChoice{"Fabrikam 7000", 0xB})->luid, 0xBu);
    // The luid changed after a driver update: the first card with the name.
    EXPECT_EQ(gpu::choose_card(two_named, gpu::CardChoice{"Fabrikam 7000", 0xC})->luid, 0xAu);
    // The chosen card is gone: the best card (lower preference wins).
    EXPECT_EQ(gpu::choose_card(two_named, gpu::CardChoice{"Gone Card", 0xA})->luid, 0xBu);

    // Integrated first in the preference order beats the discrete card.
    const std::vector<GpuCard> ordered = {card("Discrete", 8 * kGiB, 0, 1), card("Integrated", 512 << 20, 1, 0, true)};
    EXPECT_EQ(gpu::choose_card(ordered, std::nullopt)->name, "Integrated");
    // Neither in the order: the card without unified memory wins.
    const std::vector<GpuCard> unordered = {card("Integrated", 512 << 20, 0, UINT32_MAX, true),
                                            card("Discrete", 8 * kGiB, 1)};
    EXPECT_EQ(gpu::choose_card(unordered, std::nullopt)->name, "Discrete");
    // Then more memory, then the lower index; none usable: none.
    EXPECT_EQ(gpu::choose_card({card("A", 4 * kGiB, 0), card("B", 6 * kGiB, 1)}, std::nullopt)->name, "B");
    EXPECT_EQ(gpu::choose_card({card("A", 4 * kGiB, 1), card("B", 4 * kGiB, 0)}, std::nullopt)->name, "B");
    GpuCard no_device = card("A", 4 * kGiB);
    no_device.d3d12 = false;
    EXPECT_FALSE(gpu::choose_card({no_device}, std::nullopt));
}

TEST_F(GpuCardsTest, MemoryFitAndItsTexts) {
    EXPECT_EQ(gpu::memory_need(1536), 2093796556u);
    enumerator->cards = {card("Fabrikam 7000", 2093796556)};
    EXPECT_EQ(problem_reason("whisper-small"), "card Fabrikam 7000");

    gpu::drop_cards();
    enumerator->cards = {card("Fabrikam 7000", 2093796555)};
    EXPECT_EQ(problem_reason("whisper-small"), "Needs about 1.9 GB of graphics memory; this card has 1.9 GB");

    gpu::drop_cards();
    enumerator->cards = {card("Integrated", 512 << 20, 0, 0, true)};
    auto r = gpu::card_for_model("whisper-turbo");
    ASSERT_TRUE(std::holds_alternative<GpuProblem>(r));
    EXPECT_EQ(std::get<GpuProblem>(r), GpuProblem::of(GpuProblem::Kind::SharedMemory, 3769106432u));
    EXPECT_EQ(std::get<GpuProblem>(r).reason(),
              "Integrated graphics use shared memory. This model needs a card with about 3.5 GB of its own");
    EXPECT_EQ(std::get<GpuProblem>(r).advice(),
              "Integrated graphics use shared memory. This model needs a card with about 3.5 GB of its own.");
    EXPECT_EQ(problem_reason("parakeet-v2"), "No supported graphics card found");  // no card build
}

TEST_F(GpuCardsTest, FailuresGiveTheirNoticesAndOffWins) {
    enumerator->cards = {card("Fabrikam 7000", 16 * kGiB)};
    gpu::note_failure("bad result: x");
    EXPECT_EQ(problem_reason("whisper-small"), "Graphics card gave a bad result, used the processor");
    Installed<gpu::CardState> fresh;
    gpu::note_failure("bad result:x");
    EXPECT_EQ(problem_reason("whisper-small"), "Graphics card unavailable, used the processor");
    EXPECT_EQ(GpuProblem::of(GpuProblem::Kind::Failed).advice(),
              "The graphics card isn't working right now. Turn Use graphics card off and on to try again.");

    gpu::set_enabled(false);  // clears the failure
    EXPECT_EQ(problem_reason("whisper-small"), "Use graphics card is off");
}

TEST_F(GpuCardsTest, ListIsCachedSixtySecondsAndDroppedOnlyByAFailure) {
    enumerator->cards = {card("Fabrikam 7000", 8 * kGiB)};
    (void)gpu::list_cards();
    enumerator->cards.push_back(card("Second", 8 * kGiB, 1));
    clock.advance(59s);
    EXPECT_EQ(gpu::list_cards().size(), 1u);
    gpu::set_card(gpu::CardChoice{"Second", 0x101});
    gpu::set_enabled(false);
    gpu::set_enabled(true);
    EXPECT_EQ(gpu::list_cards().size(), 1u);
    EXPECT_EQ(enumerator->calls, 1);

    gpu::note_failure("device lost");
    EXPECT_EQ(gpu::list_cards().size(), 2u);
    EXPECT_EQ(enumerator->calls, 2);
    clock.advance(60s);
    (void)gpu::list_cards();
    EXPECT_EQ(enumerator->calls, 3);
}

TEST_F(GpuCardsTest, EnginePlanCases) {
    enumerator->cards = {card("Fabrikam 7000", 16 * kGiB)};
    verified(support_dir());
    EXPECT_EQ(engine_plan(*find_model("whisper-large-v3")).error().message, "Whisper Large v3 isn't downloaded");

    verified(gpu::variant_dir("whisper-large-v3"));
    gpu::set_enabled(false);
    EXPECT_EQ(engine_plan(*find_model("whisper-large-v3")).error().message,
              "Use graphics card is off. Turn it on to use this model.");

    // A fitting card but no runtime: the card-only model says so, a model with both builds
    // runs on the processor.
    gpu::set_enabled(true);
    EXPECT_EQ(engine_plan(*find_model("whisper-large-v3")).error().message,
              "Graphics-card support isn't downloaded. Download it in Settings › Speech models");
    verified(model_dir("whisper-small"));
    verified(gpu::variant_dir("whisper-small"));
    auto plan = engine_plan(*find_model("whisper-small"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->device, EnginePlan::Device::Cpu);
}

}  // namespace
