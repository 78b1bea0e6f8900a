#include "local/transcribe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "local/engine.hpp"
#include "local/speech_fixture.hpp"

using namespace mondrel;
using namespace mondrel::local;
using mondrel::speech_test::ModelsFolder;

namespace {

// Records the length of every stretch it is given; answers with a text per call.
struct Counting : LocalEngine {
    std::mutex m;
    std::vector<size_t> sizes;
    std::vector<std::string> answers;  // cycled; empty: "x"
    std::string fail_on_call;          // the n-th call (1-based, as text) fails
    Result<std::string> transcribe(std::span<const float> s) override {
        std::lock_guard lk(m);
        sizes.push_back(s.size());
        if (fail_on_call == std::to_string(sizes.size())) return err("engine broke");
        if (answers.empty()) return std::string("x");
        return answers[(sizes.size() - 1) % answers.size()];
    }
    bool uses_card() const override { return false; }
};

class TranscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineSeams s;
        s.plan = [](const ModelInfo&) -> Result<EnginePlan> { return EnginePlan{}; };
        s.load_cpu = [this](const ModelFiles&, unsigned, std::optional<std::string>) -> Result<EnginePtr> {
            return EnginePtr(fake);
        };
        set_seams(s);
    }
    void TearDown() override { set_seams({}); }
    std::shared_ptr<Counting> fake = std::make_shared<Counting>();
    stdfs::path no_vad = "/nonexistent/silero_vad_v5.onnx";
};

TEST_F(TranscribeTest, UpTo25SecondsGoInOnePieceBeyondThatVoiceDetectionCuts) {
    auto one = transcribe_samples(std::vector<float>(400000, 0.0f), "parakeet-v2", std::nullopt, no_vad);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(fake->sizes, std::vector<size_t>{400000});

    // One sample more goes through the detector in the support folder: silence holds no speech.
    ModelsFolder mf;
    mf.support(true);
    fake->sizes.clear();
    auto more = transcribe_samples(std::vector<float>(400001, 0.0f), "parakeet-v2", std::nullopt);
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(*more, "");
    EXPECT_TRUE(fake->sizes.empty());
}

TEST_F(TranscribeTest, LongAudioIsCutAtTheDetectedSpeech) {
    ModelsFolder mf;
    mf.support(true);
    auto samples = speech_test::read_wav(speech_test::audio() / "speech.wav");
    samples.resize(26 * 16000, 0.0f);  // over 25 s: the job asks the detector
    auto [a, b] = speech_test::sentence_samples();
    auto text = transcribe_samples(samples, "parakeet-v2", std::nullopt);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "x x");
    ASSERT_EQ(fake->sizes.size(), 2u);  // one piece per sentence, each at most its sentence plus margins
    EXPECT_LE(fake->sizes[0], a + 2 * 3200 + 16000);
    EXPECT_LE(fake->sizes[1], b + 2 * 3200 + 16000);
    EXPECT_GE(fake->sizes[0] + fake->sizes[1], (a + b) / 2);
}

TEST_F(TranscribeTest, WithoutVoiceDetectionFixedPiecesAreUsed) {
    auto text = transcribe_samples(std::vector<float>(900000, 0.0f), "parakeet-v2", std::nullopt, no_vad);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(fake->sizes, (std::vector<size_t>{400000, 400000, 100000}));
    EXPECT_EQ(*text, "x x x");
    // A damaged Silero file counts as no detection, and the process lives on.
    fake->sizes.clear();
    auto tampered = transcribe_samples(std::vector<float>(900000, 0.0f), "parakeet-v2", std::nullopt,
                                       speech_test::models() / "broken" / "vad-wrong-order.onnx");
    ASSERT_TRUE(tampered.ok());
    EXPECT_EQ(fake->sizes, (std::vector<size_t>{400000, 400000, 100000}));
}

TEST_F(TranscribeTest, EmptyPiecesLeaveNoDoubleBlanksAndTheFirstErrorEndsTheJob) {
    fake->answers = {"one", "", "three"};
    auto text = transcribe_samples(std::vector<float>(900000, 0.0f), "parakeet-v2", std::nullopt, no_vad);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "one three");

    fake->sizes.clear();
    fake->answers = {};
    fake->fail_on_call = "2";
    auto failed = transcribe_samples(std::vector<float>(900000, 0.0f), "parakeet-v2", std::nullopt, no_vad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "engine broke");
    EXPECT_EQ(fake->sizes.size(), 2u);
}

TEST_F(TranscribeTest, NoSamplesGiveEmptyTextAfterTheEngineIsHad) {
    auto text = transcribe_samples({}, "parakeet-v2", std::nullopt, no_vad);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "");
    EXPECT_TRUE(fake->sizes.empty());
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"parakeet-v2||cpu"});
    auto unknown = transcribe_samples({}, "nope", std::nullopt, no_vad);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Unknown model");
}

TEST(DetectSpeech, SpansCoverEachSentenceAndSkipTheGap) {
    auto samples = speech_test::read_wav(speech_test::audio() / "speech.wav");
    auto [a, b] = speech_test::sentence_samples();
    const uint64_t first_start = 16000, first_end = 16000 + a;
    const uint64_t gap_end = first_end + 24000, second_end = gap_end + b;
    auto spans = detect_speech(samples, speech_test::silero_file());
    ASSERT_TRUE(spans.ok()) << spans.error().message;
    ASSERT_FALSE(spans->empty());
    uint64_t prev_end = 0;
    for (auto [s, e] : *spans) {
        EXPECT_LT(s, e);
        EXPECT_GE(s, prev_end);
        EXPECT_LE(e, samples.size());
        EXPECT_FALSE(s >= first_end && e <= gap_end) << "span " << s << "-" << e << " lies in the gap";
        prev_end = e;
    }
    // Each sentence's middle lies inside some span.
    for (uint64_t mid : {(first_start + first_end) / 2, (gap_end + second_end) / 2}) {
        bool covered = false;
        for (auto [s, e] : *spans) covered = covered || (s <= mid && mid < e);
        EXPECT_TRUE(covered) << mid;
    }
}

TEST(DetectSpeech, ABadModelPathIsReportedNotFatal) {
    std::vector<float> samples(16000, 0.0f);
    for (auto path : {stdfs::path("/nonexistent.onnx"), speech_test::models() / "broken" / "random.onnx",
                      speech_test::models() / "broken" / "vad-wrong-order.onnx"}) {
        auto r = detect_speech(samples, path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().message, "voice detection didn't load");
    }
}

TEST(DetectSpeech, WideningKeepsSpansApartAndInsideTheTrack) {
    struct Case {
        std::vector<Span> in;
        uint64_t total;
        std::vector<Span> want;
    };
    const Case cases[] = {
        // 4,800 apart: the first end moves 3,200 later, the second start lands on it.
        {{{10000, 20000}, {24800, 30000}}, 100000, {{6800, 23200}, {23200, 33200}}},
        // A start within the first 3,200 samples begins at 0; the end stops at the track's end.
        {{{1000, 5000}}, 6000, {{0, 6000}}},
        // Far apart: both sides widen fully.
        {{{10000, 20000}, {40000, 50000}}, 100000, {{6800, 23200}, {36800, 53200}}},
        {{}, 100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(widen_spans(c.in, c.total), c.want);
}

}  // namespace
