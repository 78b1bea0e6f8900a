#include "core/installed.hpp"
#include "local/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "local/gpu_state.hpp"
#include "local/report.hpp"
#include "local/speech_fixture.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::local;
using mondrel::speech_test::ModelsFolder;
using namespace std::chrono_literals;

namespace {

GpuCard named_card(const char* name) {
    GpuCard c;
    c.name = name;
    return c;
}

constexpr const char* kWhisperText = "Hello world from the table.";

std::vector<float> silence(size_t n) { return std::vector<float>(n, 0.0f); }

// Puts the default seams back after each test.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override { set_seams({}); }
};

TEST_F(EngineTest, TheLoadedRuntimeIsTheVersionOurDeclarationsDescribe) {
    EXPECT_EQ(runtime_version(), "1.13.8");
    EXPECT_TRUE(runtime_matches());
}

TEST_F(EngineTest, TheTransducerWritesOnlyWhereThereIsSpeech) {
    ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support();
    auto slot = engine("parakeet-v2", std::nullopt);
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    auto text = run_engine(**slot, speech_test::read_wav(speech_test::audio() / "speech.wav"));
    ASSERT_TRUE(text.ok());
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->find_first_not_of('a'), std::string::npos) << *text;
    auto quiet = run_engine(**slot, silence(48000));
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(*quiet, "");
    auto none = run_engine(**slot, {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "");
}

TEST_F(EngineTest, WhisperModelsGiveTheirKnownText) {
    struct Case {
        const char* generated;
        const char* id;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"whisper", "whisper-small", "de"},
        {"whisper", "whisper-small", std::nullopt},
        // A language the model lacks would end the process inside sherpa-onnx: it detects instead.
        {"whisper", "whisper-small", "xx"},
        // An English-only model runs as "en" whatever it is asked for.
        {"whisper-en", "whisper-tiny.en", "de"},
    };
    auto clip = speech_test::read_wav(speech_test::audio() / "clip10.wav");
    clip.resize(32000);  // Whisper pads every input to 30 s: a short clip keeps the test quick
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.language.value_or("(none)"));
        ModelsFolder mf;
        mf.install(c.generated, c.id);
        mf.support();
        clear_cache();
        auto slot = engine(c.id, c.language);
        ASSERT_TRUE(slot.ok()) << slot.error().message;
        auto text = run_engine(**slot, clip);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, kWhisperText);
    }
}

// --- the cache, with fakes ---------------------------------------------------------------------

struct FakeEngine : LocalEngine {
    explicit FakeEngine(std::string name, bool card = false, std::string fail = {})
        : name(std::move(name)), card(card), fail(std::move(fail)) {}
    Result<std::string> transcribe(std::span<const float> s) override {
        ++calls;
        if (!fail.empty()) return err(fail);
        return name + ":" + std::to_string(s.size());
    }
    bool uses_card() const override { return card; }
    std::string name;
    bool card;
    std::string fail;
    std::atomic<int> calls{0};
};

struct Fakes {
    FakeClock clock;
    std::atomic<int> loads{0};
    std::vector<std::string> loaded_languages;
    std::mutex m;
    EngineSeams seams() {
        EngineSeams s;
        s.clock = &clock;
        s.plan = [](const ModelInfo& m) -> Result<EnginePlan> {
            if (m.id == "whisper-base") return err("Whisper Base isn't downloaded");
            return EnginePlan{};
        };
        s.load_cpu = [this](const ModelFiles&, unsigned, std::optional<std::string> lang) -> Result<EnginePtr> {
            ++loads;
            clock.advance(5ms);
            std::lock_guard lk(m);
            loaded_languages.push_back(lang.value_or("(none)"));
            return EnginePtr(std::make_shared<FakeEngine>("cpu"));
        };
        return s;
    }
};

TEST_F(EngineTest, TheCacheKeepsTheTwoEnginesUsedMostRecently) {
    Fakes f;
    set_seams(f.seams());
    auto de = engine("whisper-small", "de");
    f.clock.advance(1s);
    auto fr = engine("whisper-small", "fr");
    f.clock.advance(1s);
    auto de2 = engine("whisper-small", "de");
    ASSERT_TRUE(de.ok() && fr.ok() && de2.ok());
    EXPECT_EQ(f.loads, 2);
    EXPECT_EQ(de->get(), de2->get());
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"whisper-small|de|cpu", "whisper-small|fr|cpu"}));

    f.clock.advance(1s);
    auto it = engine("whisper-small", "it");
    ASSERT_TRUE(it.ok());
    EXPECT_EQ(f.loads, 3);
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"whisper-small|de|cpu", "whisper-small|it|cpu"}));
    // The evicted slot still answers the caller that holds it.
    auto text = run_engine(**fr, silence(10));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "cpu:10");
    // Asking for it again loads it again.
    ASSERT_TRUE(engine("whisper-small", "fr").ok());
    EXPECT_EQ(f.loads, 4);
}

TEST_F(EngineTest, OnlyMultilingualWhisperKeysCarryTheLanguage) {
    Fakes f;
    set_seams(f.seams());
    ASSERT_TRUE(engine("parakeet-v2", "de").ok());
    ASSERT_TRUE(engine("parakeet-v2", std::nullopt).ok());
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"parakeet-v2||cpu"});
    EXPECT_EQ(f.loaded_languages, std::vector<std::string>{"(none)"});
    clear_cache();
    ASSERT_TRUE(engine("whisper-small", std::nullopt).ok());
    ASSERT_TRUE(engine("whisper-tiny.en", "de").ok());
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"whisper-small||cpu", "whisper-tiny.en||cpu"}));
}

TEST_F(EngineTest, LoadFailuresAndTheLoadTimeLine) {
    Fakes f;
    set_seams(f.seams());
    log::Capture cap;
    auto unknown = engine("whisper-huge", std::nullopt);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Unknown model");
    auto plan = engine("whisper-base", std::nullopt);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, "Whisper Base isn't downloaded");
    EXPECT_EQ(f.loads, 0);
    ASSERT_TRUE(engine("parakeet-v2", std::nullopt).ok());
    bool seen = false;
    for (const auto& l : cap.lines()) {
        if (l.message == "model parakeet-v2: loaded in 5 ms") {
            seen = true;
            EXPECT_EQ(l.target, "mondrel_lib::local");
            EXPECT_EQ(l.level, log::Level::Info);
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(EngineTest, TheDefaultPlanNamesAModelThatIsNotDownloaded) {
    ModelsFolder mf;
    auto e = engine("parakeet-v2", std::nullopt);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Parakeet V2 isn't downloaded");
    mf.install("transducer", "parakeet-v2");  // no support files yet
    e = engine("parakeet-v2", std::nullopt);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Parakeet V2 isn't downloaded");
}

// --- the card fall-back, with fakes ------------------------------------------------------------

struct CardFakes : Fakes {
    std::vector<std::string> reports;
    std::shared_ptr<FakeEngine> card = std::make_shared<FakeEngine>("card", true, "card fault");
    std::shared_ptr<FakeEngine> cpu = std::make_shared<FakeEngine>("cpu");
    std::atomic<int> builds{0};
    std::string builder_error;
    bool builder_throws = false;
    EngineSeams seams() {
        EngineSeams s = Fakes::seams();
        s.plan = [](const ModelInfo&) -> Result<EnginePlan> {
            return EnginePlan{EnginePlan::Device::Gpu, named_card("Test Card")};
        };
        s.open_gpu = [this](const ModelInfo&, const GpuCard&, const stdfs::path&, std::optional<std::string>) {
            return Result<EnginePtr>(EnginePtr(card));
        };
        s.processor_builder = [this](const stdfs::path&, std::optional<std::string>, unsigned) -> EngineBuilder {
            return [this]() -> Result<EnginePtr> {
                ++builds;
                if (builder_throws) throw std::runtime_error("builder crashed");
                if (!builder_error.empty()) return err(builder_error);
                return EnginePtr(cpu);
            };
        };
        s.note_failure = [this](const std::string& t) { reports.push_back(t); };
        return s;
    }
};

TEST_F(EngineTest, AFailingCardFallsBackToTheProcessorOnce) {
    ModelsFolder mf;  // the processor build is not installed: the variant's builder is kept
    CardFakes f;
    set_seams(f.seams());
    log::Capture cap;
    auto slot = engine("whisper-small", "de");
    ASSERT_TRUE(slot.ok());
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"whisper-small|de|gpu"});
    EXPECT_TRUE(cap.contains(" on the graphics card (Test Card)"));
    EXPECT_TRUE((*slot)->uses_card());

    auto text = run_engine(**slot, silence(16));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "cpu:16");
    EXPECT_EQ(f.reports, std::vector<std::string>{"card fault"});
    EXPECT_EQ(f.builds, 1);
    EXPECT_FALSE((*slot)->uses_card());

    text = run_engine(**slot, silence(8));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "cpu:8");
    EXPECT_EQ(f.card->calls, 1);
    EXPECT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.builds, 1);
}

TEST_F(EngineTest, TheDefaultFailureReportRecordsTheCardFailureAndTellsThePages) {
    ModelsFolder mf;
    CardFakes f;
    EngineSeams s = f.seams();
    s.note_failure = nullptr;  // the default report
    set_seams(std::move(s));
    Installed<gpu::CardState> card_state;
    std::vector<std::string> events;
    gpu::set_failure_listener([&events] { events.push_back(gpu_failed_payload()); });
    log::Capture cap;

    auto slot = engine("whisper-small", std::nullopt);
    ASSERT_TRUE(slot.ok());
    auto text = run_engine(**slot, silence(16));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "cpu:16");
    EXPECT_EQ(events, std::vector<std::string>{R"("Graphics card unavailable, used the processor")"});
    EXPECT_EQ(gpu::failure(), "card fault");
    // One warning per failure.
    size_t warnings = 0;
    for (const auto& line : cap.lines())
        if (line.message.find("card fault") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(cap.contains("graphics card: Graphics card unavailable, used the processor (card fault)"));
}

TEST_F(EngineTest, AnInstalledProcessorBuildIsTheFallBack) {
    ModelsFolder mf;
    mf.install("whisper", "whisper-small");
    CardFakes f;
    set_seams(f.seams());
    auto slot = engine("whisper-small", std::nullopt);
    ASSERT_TRUE(slot.ok());
    auto text = run_engine(**slot, silence(4));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "cpu:4");
    EXPECT_EQ(f.builds, 0);  // the processor loader, not the variant's builder
    EXPECT_EQ(f.loads, 1);
}

TEST_F(EngineTest, AFailingBuilderLeavesNothingToFallBackTo) {
    ModelsFolder mf;
    CardFakes f;
    f.builder_error = "Processor build failed";
    set_seams(f.seams());
    auto slot = engine("whisper-small", std::nullopt);
    ASSERT_TRUE(slot.ok());
    auto first = run_engine(**slot, silence(4));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message, "Processor build failed");
    auto second = run_engine(**slot, silence(4));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message,
              "Graphics card unavailable, used the processor, and there is nothing to fall back to");
    EXPECT_EQ(f.reports.size(), 2u);
    EXPECT_EQ(f.builds, 1);
}

TEST_F(EngineTest, DroppingCardEnginesKeepsTheProcessorOnesAndTheirOrder) {
    CardFakes f;
    EngineSeams s = f.seams();
    s.plan = [](const ModelInfo& m) -> Result<EnginePlan> {
        if (m.id == "whisper-small") return EnginePlan{EnginePlan::Device::Gpu, named_card("Test Card")};
        return EnginePlan{};
    };
    set_seams(s);
    ASSERT_TRUE(engine("parakeet-v2", std::nullopt).ok());
    f.clock.advance(1s);
    ASSERT_TRUE(engine("whisper-small", "de").ok());
    drop_gpu_engines();
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"parakeet-v2||cpu"});
    ASSERT_TRUE(engine("whisper-small", "de").ok());
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"parakeet-v2||cpu", "whisper-small|de|gpu"}));
}

TEST_F(EngineTest, AFailureInsideTheSlotLockPoisonsTheSlot) {
    ModelsFolder mf;
    CardFakes f;
    f.builder_throws = true;
    set_seams(f.seams());
    auto slot = engine("whisper-small", std::nullopt);
    ASSERT_TRUE(slot.ok());
    auto first = run_engine(**slot, silence(4));
    ASSERT_FALSE(first.ok());
    auto next = run_engine(**slot, silence(4));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message, "poisoned lock: another task failed inside");
    EXPECT_FALSE((*slot)->uses_card());
}

TEST_F(EngineTest, CallsOnAProcessorSlotRunAtTheSameTime) {
    // Each call waits (bounded) until the other is inside transcribe too.
    struct Meeting : LocalEngine {
        std::mutex m;
        std::condition_variable cv;
        int inside = 0;
        Result<std::string> transcribe(std::span<const float>) override {
            std::unique_lock lk(m);
            ++inside;
            cv.notify_all();
            bool met = cv.wait_for(lk, 10s, [&] { return inside >= 2; });
            return std::string(met ? "met" : "alone");
        }
        bool uses_card() const override { return false; }
    };
    auto engine_ = std::make_shared<Meeting>();
    EngineSlot slot(engine_, [](const std::string&) {}, std::nullopt);
    std::string a, b;
    std::thread t([&] { a = run_engine(slot, silence(1)).value(); });
    b = run_engine(slot, silence(1)).value();
    t.join();
    EXPECT_EQ(a, "met");
    EXPECT_EQ(b, "met");
}

TEST(EngineThreads, HalfTheProcessorsBetweenOneAndFour) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2},
                                                   {6, 3}, {7, 3}, {8, 4}, {9, 4}, {64, 4}};
    for (auto [n, want] : cases) EXPECT_EQ(thread_count(n), want) << n;
}

TEST(EngineResult, OnlyTheTrimmedTextOfAWellFormedResultCounts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"text": "  Hello there \n", "tokens": ["a"], "timestamps": [0.1], "durations": []})", "Hello there"},
        {R"({"text": "\u3000x\u00a0"})", "x"},
        {R"({"text": 5})", ""},
        {R"({"tokens": []})", ""},
        {R"({"text": "x", "tokens": "a"})", ""},
        {"not json", ""},
        {"[]", ""},
    };
    for (auto [json, want] : cases) EXPECT_EQ(result_text(json), want) << json;
    EXPECT_EQ(result_text(nullptr), "");
}

}  // namespace
