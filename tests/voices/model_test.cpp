// The speaker model: presence, the one shared load and its refusals, the plan of pieces a
// voiceprint is made of (counted through a wrapper around each run), the generated model's
// prints of real tones, and the similarity of two prints.
#include "voices/speaker_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "local/speech_fixture.hpp"
#include "local/models.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::voices {
namespace {

namespace m = voices::model;

stdfs::path generated(const std::string& name) { return speech_test::models() / "voice" / name; }

// A models folder of the test's own, with a cache of its own.
struct ModelPlace {
    speech_test::ModelsFolder folder;
    Installed<m::ModelCache> cache;
    // Puts a generated file in place of the model, with a verified manifest.
    void install(const std::string& name, bool verified = true) {
        stdfs::create_directories(local::voice_dir());
        stdfs::copy_file(generated(name), model_path(), stdfs::copy_options::overwrite_existing);
        testkit::write_text(local::voice_dir() / "qvr.json", verified ? R"({"verified": true})" : R"({"verified": false})");
    }
};

std::vector<float> tone(double hz, size_t n, double phase = 0, double amplitude = 0.3) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / 16000 + phase));
    return x;
}

size_t count_lines(const log::Capture& c, const std::string& text) {
    size_t n = 0;
    for (const auto& l : c.lines())
        if (l.message == text) ++n;
    return n;
}

TEST(SpeakerModel, PresenceNeedsAVerifiedManifestAndARegularFile) {
    ModelPlace p;
    EXPECT_EQ(model_path(), local::models_dir() / "voice" / "qvr-voice-ecapa-1.onnx");
    EXPECT_FALSE(model_present());
    auto missing = m::load();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "The speaker model isn't downloaded");

    p.install("qvr-voice-ecapa-1.onnx", false);
    EXPECT_FALSE(model_present());
    p.install("qvr-voice-ecapa-1.onnx", true);
    EXPECT_TRUE(model_present());

    // A link to the file doesn't count as present; a folder or a FIFO in its place is no model,
    // and loading one never waits on it.
    stdfs::rename(model_path(), local::voice_dir() / "real.onnx");
    stdfs::create_symlink(local::voice_dir() / "real.onnx", model_path());
    EXPECT_FALSE(model_present());
    stdfs::remove(model_path());
    ASSERT_EQ(mkfifo(model_path().c_str(), 0600), 0);
    EXPECT_FALSE(model_present());
    EXPECT_EQ(m::load().error().message, "The speaker model isn't downloaded");
    stdfs::remove(model_path());
    stdfs::create_directory(model_path());
    EXPECT_EQ(m::load().error().message, "The speaker model isn't downloaded");
}

TEST(SpeakerModel, DamagedFilesAreRefusedWithTheRuntimesText) {
    for (const char* name : {"truncated.onnx", "random.onnx"}) {
        SCOPED_TRACE(name);
        ModelPlace p;
        p.install(name);
        auto r = m::load();
        ASSERT_FALSE(r.ok());
        const std::string& text = r.error().message;
        EXPECT_EQ(text.rfind("The speaker model couldn't be loaded (", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("The speaker model couldn't be loaded ()").size()) << text;
        EXPECT_EQ(text.back(), ')');
    }
}

TEST(SpeakerModel, ConcurrentFirstLoadsShareOneAndADropReadsTheFileAgain) {
    ModelPlace p;
    p.install("qvr-voice-ecapa-1.onnx");
    log::Capture logs;
    std::atomic<bool> go{false};
    m::ModelPtr got[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            while (!go) std::this_thread::yield();
            auto r = m::load();
            if (r) got[i] = *r;
        });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(count_lines(logs, "voices: speaker model loaded"), 1u);

    m::drop_cached();
    auto again = m::load();
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, got[0]);
    EXPECT_EQ(count_lines(logs, "voices: speaker model loaded"), 2u);
    // The handle given out before the drop still runs.
    auto print = got[0]->run(tone(200, 20000));
    ASSERT_TRUE(print.ok()) << print.error().message;
    EXPECT_EQ(print->size(), 192u);
}

// The plan of pieces, counted through a runner that records each piece by its first sample and
// length (the samples are their own indices) and answers a fixed print.
struct Counted {
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    m::PieceRunner runner() {
        return [this](std::span<const float> piece) -> Result<std::vector<float>> {
            pieces.emplace_back(uint64_t(piece.front()), piece.size());
            return std::vector<float>{1.0f, 2.0f};
        };
    }
};

TEST(SpeakerModel, EmbeddingPlanCutsPiecesAndStopsAtTheCap) {
    std::vector<float> samples(1'920'000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);  // exact below 2^24
    using Pieces = std::vector<std::pair<uint64_t, uint64_t>>;
    auto spans_of = [](uint64_t count, uint64_t len) {
        std::vector<Span> s;
        for (uint64_t i = 0; i < count; ++i) s.push_back({i * len, (i + 1) * len});
        return s;
    };
    struct Case {
        const char* what;
        size_t n;  // samples available
        std::vector<Span> spans;
        Pieces pieces;
        float seconds;  // 0: no print
    };
    const std::vector<Case> cases = {
        {"19,199 samples", 1'000'000, {{0, 19'199}}, {}, 0},
        {"19,200 samples", 1'000'000, {{100, 19'300}}, {{100, 19'200}}, 1.2f},
        {"700,000 samples", 1'000'000, {{0, 700'000}}, {{0, 320'000}, {320'000, 320'000}, {640'000, 60'000}}, 43.75f},
        {"650,000 samples", 1'000'000, {{0, 650'000}}, {{0, 320'000}, {320'000, 320'000}}, 40.0f},
        {"five spans of 20 s", 1'920'000, spans_of(5, 320'000),
         {{0, 320'000}, {320'000, 320'000}, {640'000, 320'000}, {960'000, 320'000}, {1'280'000, 320'000}}, 100.0f},
        {"a sixth is not run", 1'920'000, spans_of(6, 320'000),
         {{0, 320'000}, {320'000, 320'000}, {640'000, 320'000}, {960'000, 320'000}, {1'280'000, 320'000}}, 100.0f},
        {"past the end cut, beyond it skipped", 100'000, {{50'000, 500'000}, {200'000, 300'000}}, {{50'000, 50'000}},
         3.125f},
        {"end before start", 1'000'000, {{500'000, 100'000}, {0, 0}}, {}, 0},
        {"a short remainder of a span is dropped, the next span still runs", 1'000'000,
         {{0, 339'199}, {400'000, 420'000}}, {{0, 320'000}, {400'000, 20'000}}, 21.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Counted counted;
        auto r = m::embed_with(counted.runner(), std::span<const float>(samples).first(c.n), c.spans);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(counted.pieces, c.pieces);
        if (c.seconds == 0) {
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->seconds, c.seconds);
            EXPECT_EQ((*r)->print, (Print{1.0f, 2.0f}));
        }
    }
}

TEST(SpeakerModel, EmbeddingMeansOutputsOfTheFirstLengthAndStopsAtAFailure) {
    std::vector<float> samples(100'000, 0.0f);
    const std::vector<Span> three = {{0, 20'000}, {20'000, 40'000}, {40'000, 60'000}};
    std::vector<std::vector<float>> answers = {{1, 2}, {9, 9, 9}, {3, 6}};
    size_t calls = 0;
    auto r = m::embed_with([&](std::span<const float>) -> Result<std::vector<float>> { return answers[calls++]; },
                           samples, three);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->print, (Print{2.0f, 4.0f}));
    EXPECT_EQ((*r)->seconds, 3.75f);  // every piece fed counts

    calls = 0;
    auto failed = m::embed_with(
        [&](std::span<const float>) -> Result<std::vector<float>> {
            if (++calls == 2) return err("the run broke");
            return std::vector<float>{1.0f};
        },
        samples, three);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "the run broke");
    EXPECT_EQ(calls, 2u);
}

TEST(SpeakerModel, TheGeneratedModelTellsTonesApart) {
    ModelPlace p;
    p.install("qvr-voice-ecapa-1.onnx");
    auto model = m::load();
    ASSERT_TRUE(model.ok()) << model.error().message;
    const std::vector<float> low = tone(200, 48'000);
    const std::vector<float> low_again = tone(200, 64'000, 1.0, 0.5);
    const std::vector<float> high = tone(1000, 48'000);
    auto print = [&](const std::vector<float>& x) {
        const std::vector<Span> all = {{0, x.size()}};
        auto r = m::embed(**model, x, all);
        EXPECT_TRUE(r.ok() && r->has_value()) << (r ? "nothing" : r.error().message);
        return r && r->has_value() ? (*r)->print : Print{};
    };
    const Print a = print(low), b = print(low_again), c = print(high);
    ASSERT_EQ(a.size(), 192u);
    EXPECT_GE(similarity(a, b), 0.99f);
    EXPECT_LT(similarity(a, c), 0.5f);
    EXPECT_FLOAT_EQ(similarity(a, a), 1.0f);

    // NaN samples give a print (of NaNs) without harm.
    std::vector<float> nan(20'000, std::numeric_limits<float>::quiet_NaN());
    const std::vector<Span> all = {{0, nan.size()}};
    auto odd = m::embed(**model, nan, all);
    ASSERT_TRUE(odd.ok());
    ASSERT_TRUE(odd->has_value());
    EXPECT_EQ((*odd)->print.size(), 192u);
    EXPECT_TRUE(std::isnan(similarity((*odd)->print, a)));  // matches nobody
}

TEST(SpeakerModel, AModelWithOtherNamesFailsItsRunWithAText) {
    const std::vector<float> x = tone(300, 20'000);
    const std::vector<Span> all = {{0, x.size()}};
    for (const char* name : {"other-output.onnx", "other-input.onnx"}) {
        SCOPED_TRACE(name);
        ModelPlace p;
        p.install(name);
        auto model = m::load();
        ASSERT_TRUE(model.ok()) << model.error().message;
        auto r = m::embed(**model, x, all);
        ASSERT_FALSE(r.ok());
        if (std::string(name) == "other-output.onnx") {
            EXPECT_EQ(r.error().message, "the speaker model has no output emb");
        } else {
            EXPECT_EQ(r.error().message, "Failed to find input name in the mapping: wav");
        }
        // Too little speech runs nothing, so no error either.
        const std::vector<Span> short_one = {{0, 100}};
        auto none = m::embed(**model, x, short_one);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }
}

TEST(Similarity, EdgeValues) {
    const Print a{1, 2, 3}, b{2, 4, 6}, c{-1, -2, -3}, zero{0, 0, 0};
    EXPECT_FLOAT_EQ(similarity(a, a), 1.0f);
    EXPECT_FLOAT_EQ(similarity(a, b), 1.0f);
    EXPECT_FLOAT_EQ(similarity(a, c), -1.0f);
    EXPECT_EQ(similarity(a, Print{1, 2}), 0.0f);
    EXPECT_EQ(similarity(Print{}, Print{}), 0.0f);
    EXPECT_EQ(similarity(a, zero), 0.0f);
    EXPECT_EQ(similarity(zero, a), 0.0f);
    // Orthogonal unit prints: exactly 0; a print at 60 degrees: 0.5 within float rounding.
    EXPECT_EQ(similarity(Print{1, 0}, Print{0, 1}), 0.0f);
    EXPECT_NEAR(similarity(Print{1, 0}, Print{0.5f, std::sqrt(3.0f) / 2}), 0.5f, 1e-7f);
    EXPECT_TRUE(std::isnan(similarity(Print{std::numeric_limits<float>::quiet_NaN(), 1}, Print{1, 1})));
}

}  // namespace
}  // namespace mondrel::voices
