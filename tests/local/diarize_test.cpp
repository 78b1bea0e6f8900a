#include "local/diarize.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "local/speech_fixture.hpp"
#include "testkit/cpu_time.hpp"

using namespace mondrel;
using namespace mondrel::local;
using namespace mondrel::local::diarize;
using mondrel::speech_test::ModelsFolder;

namespace {

std::vector<float> tone(double hz, size_t n) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / 16000.0));
    return out;
}

Embedding unit(size_t dim, size_t axis) {
    Embedding e(dim, 0.0f);
    e[axis] = 1.0f;
    return e;
}

// --- the extractor (each test runs in its own process, so each first load is a real one) -------

TEST(SpeakerExtractor, NeedsTheSupportFiles) {
    ModelsFolder mf;
    auto r = speaker_extractor();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The speaker model isn't downloaded");
}

TEST(SpeakerExtractor, DamagedOrMisplacedModelsAreRefusedAndRetried) {
    struct Case {
        const char* name;
        std::function<void(const stdfs::path&)> place;
        const char* want;
    };
    const Case cases[] = {
        {"missing", [](const stdfs::path&) {}, "The speaker model is missing; download a model again"},
        {"a folder", [](const stdfs::path& p) { stdfs::create_directory(p); },
         "The speaker model is missing; download a model again"},
        {"a symbolic link",
         [](const stdfs::path& p) { stdfs::create_symlink(speech_test::models() / "speaker.onnx", p); },
         "The speaker model is missing; download a model again"},
        {"random bytes",
         [](const stdfs::path& p) { stdfs::copy_file(speech_test::models() / "broken" / "random.onnx", p); },
         "The speaker model couldn't be loaded"},
        {"no metadata",
         [](const stdfs::path& p) { stdfs::copy_file(speech_test::models() / "broken" / "speaker-no-meta.onnx", p); },
         "The speaker model couldn't be loaded"},
        {"a recogniser file",
         [](const stdfs::path& p) { stdfs::copy_file(speech_test::models() / "transducer" / "joiner.int8.onnx", p); },
         "The speaker model couldn't be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelsFolder mf;
        mf.support();
        c.place(support_dir() / kSpeakerModelName);
        auto r = speaker_extractor();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.want);
    }
    // A failed load is tried again.
    ModelsFolder mf;
    mf.support(false, true);
    EXPECT_TRUE(speaker_extractor().ok());
}

TEST(SpeakerExtractor, ConcurrentFirstCallsLoadOnce) {
    ModelsFolder mf;
    mf.support(false, true);
    std::vector<std::thread> threads;
    std::vector<const SpeakerExtractor*> got(6);
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            auto r = speaker_extractor();
            got[i] = r.ok() ? r->get() : nullptr;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(extractor_loads(), 1);
    for (auto* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_NE(got[0], nullptr);
}

TEST(SpeakerExtractor, EmbeddingsAreUnitLengthAndRepeatable) {
    ModelsFolder mf;
    mf.support(false, true);
    auto ex = speaker_extractor();
    ASSERT_TRUE(ex.ok()) << ex.error().message;
    EXPECT_EQ((*ex)->dimension, 16);
    auto low = tone(200, 24000);
    auto a = embed(**ex, (*ex)->dimension, low);
    auto b = embed(**ex, (*ex)->dimension, low);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    double sq = 0;
    for (float x : *a) sq += x * x;
    EXPECT_NEAR(sq, 1.0, 1e-5);
    EXPECT_EQ(*a, *b);
    auto high = embed(**ex, (*ex)->dimension, tone(4000, 24000));
    ASSERT_TRUE(high);
    EXPECT_LT(cosine(*a, *high), 0.5);
}

TEST(SpeakerExtractor, LowHighLowToneBecomesSpeakersZeroOneZero) {
    ModelsFolder mf;
    mf.support(false, true);
    auto ex = speaker_extractor();
    ASSERT_TRUE(ex.ok()) << ex.error().message;
    std::vector<float> track = tone(200, 48000);
    auto high = tone(4000, 48000);
    track.insert(track.end(), high.begin(), high.end());
    auto low = tone(200, 48000);
    track.insert(track.end(), low.begin(), low.end());
    std::vector<Span> spans = {{0, track.size()}};
    auto w = embed_windows(track, spans, **ex, (*ex)->dimension, nullptr);
    ASSERT_EQ(w.windows.size(), 11u);
    auto turns = cluster(spans, w.windows, w.embeddings);
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0].speaker, 0u);
    EXPECT_EQ(turns[1].speaker, 1u);
    EXPECT_EQ(turns[2].speaker, 0u);
    EXPECT_EQ(turns[0].start, 0u);
    EXPECT_EQ(turns[2].end, track.size());
    EXPECT_LE(std::llabs(static_cast<long long>(turns[1].start) - 48000), 12000);
    EXPECT_LE(std::llabs(static_cast<long long>(turns[1].end) - 96000), 12000);
}

// --- windows -----------------------------------------------------------------------------------

TEST(Windows, SpansAreCutIntoHalfOverlappingWindows) {
    using W = std::vector<std::pair<uint64_t, uint64_t>>;
    const std::pair<uint64_t, W> cases[] = {
        {6399, {}},
        {6400, {{1000, 7400}}},
        {30000, {{1000, 31000}}},
        {30001, {{1000, 25000}, {7001, 31001}}},
        {42000, {{1000, 25000}, {13000, 37000}}},
        {42001, {{1000, 25000}, {13000, 37000}, {19001, 43001}}},
    };
    for (const auto& [len, want] : cases) {
        auto got = cut_windows({{1000, 1000 + len}});
        W pairs;
        for (auto& w : got) pairs.push_back({w.start, w.end});
        EXPECT_EQ(pairs, want) << len;
    }
    // A span with its end before its start gets nothing.
    EXPECT_TRUE(cut_windows({{5000, 1000}}).empty());
    auto two = cut_windows({{0, 10000}, {20000, 30000}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].span, 1u);
}

TEST(Windows, ProgressEveryFiftyWindowsThenOne) {
    // 120 windows: one span long enough for exactly 120 windows at a 12,000 hop.
    std::vector<Span> spans = {{0, 24000 + 119 * 12000}};
    std::vector<float> samples(spans[0].second, 0.0f);
    std::vector<float> seen;
    int calls = 0;
    auto w = embed_windows_with(
        samples, spans,
        [&](std::span<const float>) -> std::optional<Embedding> {
            // Every other window fails and is dropped.
            return (calls++ % 2) ? std::nullopt : std::optional<Embedding>(unit(4, 0));
        },
        [&](float f) { seen.push_back(f); });
    EXPECT_EQ(calls, 120);
    EXPECT_EQ(w.windows.size(), 60u);
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 50.0f / 120, 100.0f / 120, 1.0f}));
    std::vector<float> none;
    embed_windows_with({}, {}, [](std::span<const float>) { return std::optional<Embedding>(); },
                       [&](float f) { none.push_back(f); });
    EXPECT_EQ(none, std::vector<float>{1.0f});
}

// --- clustering --------------------------------------------------------------------------------

std::vector<SpeechWindow> windows_in(uint64_t span, uint64_t start, size_t n) {
    std::vector<SpeechWindow> out;
    for (size_t i = 0; i < n; ++i) out.push_back({span, start + i * 12000, start + i * 12000 + 24000});
    return out;
}

TEST(Cluster, Cases) {
    struct Case {
        const char* name;
        std::vector<Span> spans;
        std::vector<SpeechWindow> windows;
        std::vector<Embedding> embeddings;
        std::vector<SpeakerTurn> want;
    };
    const auto a = unit(4, 0), b = unit(4, 1);
    std::vector<Case> cases = {
        {"identical", {{0, 36000}}, windows_in(0, 0, 2), {a, a}, {{0, 36000, 0}}},
        {"orthogonal", {{0, 36000}}, windows_in(0, 0, 2), {a, b}, {{0, 18000, 0}, {18000, 36000, 1}}},
        {"0-1-0 in one span", {{0, 48000}}, windows_in(0, 0, 3), {a, b, a}, {{0, 48000, 0}}},
        {"0-1-0 across spans",
         {{0, 24000}, {30000, 54000}, {60000, 84000}},
         {{0, 0, 24000}, {1, 30000, 54000}, {2, 60000, 84000}},
         {a, b, a},
         {{0, 24000, 0}, {30000, 54000, 1}, {60000, 84000, 0}}},
        {"no embeddings", {{0, 1000}, {2000, 2000}, {3000, 9000}}, {}, {}, {{0, 1000, 0}, {3000, 9000, 0}}},
        {"a short span takes the nearest window's number",
         {{0, 24000}, {38000, 39000}, {40000, 64000}},
         {{0, 0, 24000}, {2, 40000, 64000}},
         {a, b},
         {{0, 24000, 0}, {38000, 39000, 1}, {40000, 64000, 1}}},
        {"touching same-speaker turns merge",
         {{0, 24000}, {24000, 48000}},
         {{0, 0, 24000}, {1, 24000, 48000}},
         {a, a},
         {{0, 48000, 0}}},
        {"spans past the track and backwards", {{5000, 1000}, {0, 24000}}, {{1, 0, 24000}}, {a}, {{0, 24000, 0}}},
        {"zero and NaN vectors",
         {{0, 48000}},
         windows_in(0, 0, 3),
         {Embedding(4, 0.0f), Embedding(4, std::numeric_limits<float>::quiet_NaN()), a},
         {{0, 18000, 0}, {18000, 30000, 1}, {30000, 48000, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cluster(c.spans, c.windows, c.embeddings), c.want);
        EXPECT_EQ(cluster_plain(c.spans, c.windows, c.embeddings), c.want);
    }
}

TEST(Cluster, TurnEdgesFallAtOverlapMiddles) {
    const auto a = unit(4, 0), b = unit(4, 1);
    // Windows at 0, 12,000, 24,000 (ends 24,000, 36,000, 48,000) in a span [0, 50,000).
    auto turns = cluster({{0, 50000}}, windows_in(0, 0, 3), {a, a, b});
    EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 30000, 0}, {30000, 50000, 1}}));
}

TEST(Cluster, AFewStrayWindowsJoinTheNearestMajorCluster) {
    // 197 windows of two voices, and 3 windows of a third voice close to the second.
    std::vector<Embedding> e;
    std::vector<SpeechWindow> w;
    std::vector<Span> spans;
    Embedding stray = {0.0f, 0.8f, 0.6f, 0.0f};
    for (size_t i = 0; i < 200; ++i) {
        spans.push_back({i * 30000, i * 30000 + 20000});
        w.push_back({i, i * 30000, i * 30000 + 20000});
        if (i >= 100 && i < 103) {
            e.push_back(stray);
        } else {
            e.push_back(unit(4, i < 100 ? 0 : 1));
        }
    }
    auto turns = cluster(spans, w, e);
    ASSERT_EQ(turns.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(turns[i].speaker, i < 100 ? 0u : 1u) << i;
}

TEST(Cluster, UnequalLengthsCompareOverTheShorterOne) {
    EXPECT_NEAR(cosine(std::vector<float>{1, 0}, std::vector<float>{1, 0, 5}), 1.0, 1e-12);
    EXPECT_EQ(cosine(std::vector<float>{}, std::vector<float>{1}), 0.0);
    EXPECT_EQ(cosine(std::vector<float>{0, 0}, std::vector<float>{1, 1}), 0.0);
    auto turns = cluster({{0, 36000}}, windows_in(0, 0, 2), {{1, 0}, {1, 0, 5}});
    EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 36000, 0}}));
}

std::vector<Embedding> random_embeddings(size_t n, size_t dim, unsigned seed, size_t voices, float noise = 1.2f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd;
    std::vector<Embedding> centres(voices, Embedding(dim));
    for (auto& c : centres) for (auto& x : c) x = nd(rng);
    std::vector<Embedding> out;
    for (size_t i = 0; i < n; ++i) {
        Embedding e(dim);
        const auto& c = centres[rng() % voices];
        for (size_t k = 0; k < dim; ++k) e[k] = c[k] + noise * nd(rng);
        out.push_back(std::move(e));
    }
    return out;
}

// Small integer vectors: many pairs share a similarity exactly, so the tie rules decide.
std::vector<Embedding> tied_embeddings(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Embedding> out;
    for (size_t i = 0; i < n; ++i) {
        Embedding e(6);
        for (auto& x : e) x = static_cast<float>(static_cast<int>(rng() % 3) - 1);
        out.push_back(std::move(e));
    }
    return out;
}

TEST(Cluster, TheFastSearchGivesThePlainScansTurns) {
    std::vector<std::vector<Embedding>> sets = {random_embeddings(300, 24, 1, 4, 0.7f),
                                                random_embeddings(300, 24, 2, 4, 0.7f),
                                                random_embeddings(300, 24, 3, 4, 1.2f), tied_embeddings(300, 4),
                                                tied_embeddings(300, 5)};
    for (size_t k = 0; k < sets.size(); ++k) {
        const auto& e = sets[k];
        std::vector<Span> spans;
        std::vector<SpeechWindow> w;
        for (size_t i = 0; i < e.size(); ++i) {
            spans.push_back({i * 30000, i * 30000 + 20000});
            w.push_back({i, i * 30000, i * 30000 + 20000});
        }
        auto fast = cluster(spans, w, e);
        EXPECT_EQ(fast, cluster_plain(spans, w, e)) << k;
        uint32_t speakers = 0;
        for (auto& t : fast) speakers = std::max(speakers, t.speaker + 1);
        if (k < 2) {
            EXPECT_LE(speakers, 12u) << "the voices should have merged";
        }
    }
}

TEST(Cluster, AnHourOfDistinctWindowsClustersInSeconds) {
    auto e = random_embeddings(4800, 192, 9, 4800);
    std::vector<Span> spans = {{0, 4800 * 12000 + 12000}};
    std::vector<SpeechWindow> w = windows_in(0, 0, 4800);
    // Processor time of this thread: what the work costs on one core, whatever else the machine runs.
    auto cpu_now = [] { return testkit::thread_seconds(); };
    double t0 = cpu_now();
    auto turns = cluster(spans, w, e);
    double secs = cpu_now() - t0;
    EXPECT_FALSE(turns.empty());
    EXPECT_LE(secs, 5.0);
    RecordProperty("seconds", std::to_string(secs));
}

}  // namespace
