#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "local/engine.hpp"
#include "local/speech_fixture.hpp"
#include "local/transcribe.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "notes/live/local.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::live;
using Embedding = VoiceTable::Embedding;

namespace {

struct LiveSink : NotesUi {
    std::mutex m;
    std::vector<LiveUpdate> updates;
    void emit_event(std::string_view, std::string_view) override {}
    void poke_search() override {}
    void refresh_tray() override {}
    void recbar_state(const json::OJson&) override {}
    void play_sound(int) override {}
    void usage_milestone() override {}
    void live_window(bool) override {}
    void live_update(const LiveUpdate& u) override {
        std::lock_guard g(m);
        updates.push_back(u);
    }
};

// Cuts a segment at every silent chunk after sound, and at a flush.
struct FakeDetector : Detector {
    int64_t pos = 0;
    int64_t shift = 0;  // added to every start (the real detector may report a negative one)
    std::vector<float> pending;
    int64_t pending_start = 0;
    std::vector<Found> found;
    int* flushes = nullptr;
    void accept(std::span<const float> s) override {
        bool sound = false;
        for (float x : s) sound = sound || x != 0.0f;
        if (sound) {
            if (pending.empty()) pending_start = pos;
            pending.insert(pending.end(), s.begin(), s.end());
        } else {
            cut();
        }
        pos += static_cast<int64_t>(s.size());
    }
    void flush() override {
        if (flushes) ++*flushes;
        cut();
    }
    std::vector<Found> take() override { return std::exchange(found, {}); }
    void cut() {
        if (pending.empty()) return;
        found.push_back({pending_start + shift, std::exchange(pending, {})});
    }
};

capture::LiveChunk chunk(uint64_t start_ms, size_t n, int16_t value) {
    return capture::LiveChunk{start_ms, std::vector<int16_t>(n, value)};
}

std::vector<SpeechSegment> drain(Channel<SpeechSegment>& ch) {
    std::vector<SpeechSegment> out;
    while (auto s = ch.try_recv()) out.push_back(std::move(*s));
    return out;
}

Embedding unit(double degrees) {
    const double r = degrees * M_PI / 180.0;
    return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))};
}

}  // namespace

TEST(LiveLocal, VoiceTableTable) {
    struct Step {
        size_t samples;
        std::optional<Embedding> embedding;
        uint32_t voice;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"short first segment: voice 0", {{12'800, Embedding{1, 0}, 0}}},
        {"exactly 0.5 joins", {{16'000, Embedding{1, 1, 1, 1}, 0}, {16'000, Embedding{1, 0, 0, 0}, 0}}},
        {"0.4999 starts a new voice", {{16'000, unit(0), 0}, {16'000, Embedding{0.4999f, std::sqrt(1 - 0.4999f * 0.4999f)}, 1}}},
        {"a tie goes to the later voice", {{16'000, Embedding{1, 0}, 0}, {16'000, Embedding{0, 1}, 1}, {16'000, Embedding{1, 1}, 1}}},
        {"0.8 s takes the last voice", {{16'000, Embedding{1, 0}, 0}, {16'000, Embedding{0, 1}, 1}, {12'800, Embedding{1, 0}, 1}}},
        {"no embedding takes the last voice", {{16'000, Embedding{1, 0}, 0}, {16'000, Embedding{0, 1}, 1}, {16'000, std::nullopt, 1}}},
        // Sums, not first embeddings: after 45° joined the voice at 0°, its sum points at 22.5°,
        // so 60° joins it too (against the first embedding alone, 100° would be nearer).
        {"voices are their sums", {{16'000, unit(0), 0}, {16'000, unit(100), 1}, {16'000, unit(45), 0}, {16'000, unit(60), 0}}},
    };
    for (const auto& c : cases) {
        VoiceTable t;
        int asked = 0;
        for (const auto& s : c.steps) {
            EXPECT_EQ(t.assign(s.samples, [&] { ++asked; return s.embedding; }), s.voice) << c.name;
        }
        EXPECT_LE(asked, static_cast<int>(c.steps.size())) << c.name;
    }
    // A short segment never computes an embedding.
    VoiceTable t;
    EXPECT_EQ(t.assign(15'999, [] { ADD_FAILURE() << "embedded a short segment"; return std::optional<Embedding>(); }), 0u);
}

TEST(LiveLocal, SegmentTimesCountFromTheFirstChunk) {
    FakeDetector d;
    Channel<SpeechSegment> out;
    d.found = {{-100, {0.1f}}, {0, {0.2f}}, {31, {0.3f}}, {160'000, {0.4f}}};
    send_segments(d, out, 5000);
    auto got = drain(out);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].start_ms, 5000u);
    EXPECT_EQ(got[1].start_ms, 5000u);
    EXPECT_EQ(got[2].start_ms, 5001u);
    EXPECT_EQ(got[3].start_ms, 15'000u);
    EXPECT_EQ(got[3].samples, std::vector<float>{0.4f});
}

TEST(LiveLocal, ClosingFlushesTheDetectorAndDrainsIt) {
    Channel<capture::LiveChunk> chunks;
    Channel<SpeechSegment> segments;
    int flushes = 0;
    chunks.send(chunk(3000, 1600, 0));
    chunks.send(chunk(3100, 3200, 16384));
    chunks.send(chunk(3300, 1600, 0));
    chunks.send(chunk(3400, 1600, -16384));  // still talking when the recording stops
    chunks.close();
    vad_thread(chunks, segments, [&] {
        auto d = std::make_unique<FakeDetector>();
        d->flushes = &flushes;
        return d;
    });
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(segments.closed());
    auto got = drain(segments);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start_ms, 3100u);
    EXPECT_EQ(got[0].samples, std::vector<float>(3200, 0.5f));
    EXPECT_EQ(got[1].start_ms, 3400u);  // the flushed trailing speech
    EXPECT_EQ(got[1].samples, std::vector<float>(1600, -0.5f));
}

TEST(LiveLocal, NoChunkAtAllSendsNothing) {
    Channel<capture::LiveChunk> chunks;
    Channel<SpeechSegment> segments;
    chunks.close();
    vad_thread(chunks, segments, [] {
        auto d = std::make_unique<FakeDetector>();
        d->found = {{0, {1.0f}}};  // would be sent by a drain
        return d;
    });
    EXPECT_TRUE(drain(segments).empty());
    EXPECT_TRUE(segments.closed());
}

TEST(LiveLocal, ADetectorThatDoesNotLoadStopsTheSide) {
    Channel<capture::LiveChunk> chunks;
    Channel<SpeechSegment> segments;
    chunks.send(chunk(0, 1600, 1));
    log::Capture logs;
    vad_thread(chunks, segments, [] { return std::unique_ptr<Detector>(); });
    EXPECT_TRUE(logs.contains("live on this PC: voice detection didn't load"));
    EXPECT_TRUE(segments.closed());
    EXPECT_TRUE(chunks.closed());  // the writer stops feeding this side
    // The real detector on a missing or broken model file is refused before sherpa-onnx sees it.
    testkit::TempDir dir;
    EXPECT_FALSE(silero_detector(dir / "silero_vad_v5.onnx"));
    testkit::write_text(dir / "bad.onnx", "not a model");
    EXPECT_FALSE(silero_detector(dir / "bad.onnx"));
}

TEST(LiveLocal, TheModelThreadMergesEachSegmentAsOneFinalPiece) {
    LiveSink sink;
    auto state = std::make_shared<LiveState>("Dana");
    LiveTrack track{state, &sink, kThem};
    Channel<SpeechSegment> segments;
    segments.send({std::vector<float>(16000, 0.1f), 1000});   // 1 s: "one"
    segments.send({{}, 1500});                                // empty: skipped
    segments.send({std::vector<float>(16000, 0.1f), 4000});   // the engine fails on it
    segments.send({std::vector<float>(16000, 0.1f), 7000});   // nothing said
    segments.send({std::vector<float>(24000, 0.2f), 9000});   // "two", another voice
    segments.close();
    std::vector<std::string> answers = {"one", "", "   ", "tw\xffo"};
    size_t call = 0;
    ModelParts parts;
    parts.load_recogniser = [&]() -> Result<Recognise> {
        return Recognise([&](std::span<const float>) -> Result<std::string> {
            const size_t n = call++;
            if (n == 1) return Error("the engine broke");
            return answers[n];
        });
    };
    parts.load_embedder = []() -> std::optional<Embed> {
        return Embed([](std::span<const float> s) { return std::optional<Embedding>(s[0] < 0.15f ? Embedding{1, 0} : Embedding{0, 1}); });
    };
    log::Capture logs;
    model_thread(segments, track, true, parts);
    EXPECT_TRUE(logs.contains("speech model: the engine broke"));
    auto lines = state->live.lock_or_die()->lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "one");
    EXPECT_EQ(lines[0].start_ms, 1000u);
    EXPECT_EQ(lines[0].end_ms, 2000u);
    EXPECT_EQ(lines[0].speaker, "s2");
    EXPECT_TRUE(lines[0].final);
    EXPECT_EQ(lines[1].text, "tw\xEF\xBF\xBDo");
    EXPECT_EQ(lines[1].start_ms, 9000u);
    EXPECT_EQ(lines[1].end_ms, 10'500u);
    EXPECT_EQ(lines[1].speaker, "s3");
    EXPECT_EQ(lines[1].diar_speaker, 1u);
    EXPECT_EQ(sink.updates.size(), 2u);

    // Without voices the pieces carry none: every line of the side is "s2".
    Channel<SpeechSegment> more;
    more.send({std::vector<float>(24000, 0.2f), 20'000});
    more.close();
    call = 0;
    answers = {"three"};
    model_thread(more, track, false, parts);
    EXPECT_EQ(state->live.lock_or_die()->lines.back().speaker, "s2");
}

TEST(LiveLocal, ARecogniserThatDoesNotLoadEndsTheThread) {
    LiveSink sink;
    LiveTrack track{std::make_shared<LiveState>("Dana"), &sink, kMic};
    Channel<SpeechSegment> segments;
    ModelParts parts;
    parts.load_recogniser = []() -> Result<Recognise> { return Error("Unknown model"); };
    log::Capture logs;
    model_thread(segments, track, false, parts);
    EXPECT_TRUE(logs.contains("live on this PC: Unknown model"));
    EXPECT_TRUE(segments.closed());
}

// The real pipeline: Silero and the generated transducer on the spoken clip, fed as the writer
// feeds it, started the way the recording starts it.
TEST(LiveLocal, TheSpokenClipBecomesLinesInsideItsSpeech) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support(true);
    const std::vector<float> clip = speech_test::read_wav(speech_test::audio() / "speech.wav");
    const auto [a, b] = speech_test::sentence_samples();
    const uint64_t base = 60'000;  // the side joined the recording a minute in

    LiveSink sink;
    auto state = std::make_shared<LiveState>("Dana");
    auto chunks = make_bounded_channel<capture::LiveChunk>(capture::kLiveCapacity);
    std::vector<std::thread> threads;
    std::vector<std::string> names;
    NotesServices services;
    services.spawn = [&](const std::string& name, std::function<void()> body) {
        names.push_back(name);
        threads.emplace_back(std::move(body));
    };
    NotesEngine engine(nullptr, std::move(services));
    LocalSetup setup;
    setup.model = "parakeet-v2";
    setup.chunks = chunks;
    setup.track = LiveTrack{state, &sink, kMic};
    start_local_live(engine, setup);
    EXPECT_EQ(names, (std::vector<std::string>{"qvr-live-vad", "qvr-live-model"}));

    for (size_t at = 0; at < clip.size(); at += 1600) {
        capture::LiveChunk c;
        c.start_ms = base + at / 16;
        for (size_t i = at; i < std::min(clip.size(), at + 1600); ++i)
            c.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(clip[i], -1.0f, 1.0f) * 32767.0f)));
        ASSERT_TRUE(chunks->send(std::move(c)));
    }
    chunks->close();
    for (auto& t : threads) t.join();

    auto lines = state->live.lock_or_die()->lines;
    ASSERT_FALSE(lines.empty());
    ASSERT_FALSE(sink.updates.empty());
    EXPECT_FALSE(sink.updates[0].upsert.empty());
    // Speech lies from 1 s to 1 s + a, and from 2.5 s + a to 2.5 s + a + b.
    const uint64_t first_from = base + 1000, first_to = base + 1000 + a / 16;
    const uint64_t second_from = first_to + 1500, second_to = second_from + b / 16;
    // (The detector pads a segment by a few hundred milliseconds; the merger may join the two.)
    auto inside = [](uint64_t t, uint64_t from, uint64_t to) { return t + 300 >= from && t <= to + 700; };
    EXPECT_TRUE(inside(lines[0].start_ms, first_from, first_to)) << lines[0].start_ms;
    for (const auto& l : lines) {
        EXPECT_EQ(l.speaker, "me");
        EXPECT_TRUE(l.final);
        EXPECT_FALSE(l.text.empty());
        EXPECT_EQ(l.text.find_first_not_of("a "), std::string::npos) << l.text;
        EXPECT_TRUE(inside(l.start_ms, first_from, first_to) || inside(l.start_ms, second_from, second_to)) << l.start_ms;
        EXPECT_TRUE(inside(l.end_ms, first_from, first_to) || inside(l.end_ms, second_from, second_to)) << l.end_ms;
    }
}
