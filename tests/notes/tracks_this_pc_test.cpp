// A note's tracks transcribed on this computer: the pieces the recogniser gets and the segments
// they make, the "local N" stages the note shows on the way, the failures, and a real run of the
// generated recogniser with Silero on the spoken clip.
#include "notes/tracks/this_pc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit_fixture.hpp"
#include "local/speech_fixture.hpp"
#include "notes/worker.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using local::diarize::SpeakerTurn;
using transcribe::Piece;
namespace stdfs = std::filesystem;

namespace {

// `voiced` samples of a square tone followed by `quiet` samples of silence, as spool bytes.
std::string spool(size_t voiced, size_t quiet = 0) {
    std::string out;
    for (size_t i = 0; i < voiced + quiet; ++i) {
        const int16_t v = i < voiced ? static_cast<int16_t>((i % 36) < 18 ? 6000 : -6000) : 0;
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

// Records the stage the note has each time it is announced as changed.
struct StageUi : notes::testing::FakeUi {
    std::function<void(int64_t)> on_change;
    void emit_event(std::string_view name, std::string_view payload) override {
        FakeUi::emit_event(name, payload);
        if (name == "note-changed" && on_change) on_change(std::stoll(std::string(payload)));
    }
};

// The pass's parts as fakes: the detector answers from a list in call order, the recogniser
// answers "heard <call>" (or fails on a chosen call), the separation answers fixed turns.
struct Fakes {
    std::vector<std::vector<local::Span>> vad;
    int vad_calls = 0;
    std::vector<size_t> heard;  // the length of every stretch the recogniser got
    size_t fail_on = 0;         // 1-based call that fails; 0: none
    int loads = 0;
    std::vector<SpeakerTurn> turns;
    int diarize_calls = 0;
    size_t stop_after = 0;  // the stop comes after this many recogniser calls; 0: never

    LocalPassParts parts() {
        LocalPassParts p;
        p.recogniser = [this](const std::string&, const std::optional<std::string>&) -> Result<transcribe::Recognise> {
            ++loads;
            return transcribe::Recognise([this](std::span<const float> s) -> Result<std::string> {
                heard.push_back(s.size());
                if (heard.size() == fail_on) return Error("the model choked");
                return "heard " + std::to_string(heard.size());
            });
        };
        p.detect = [this](std::span<const float>) -> Result<std::vector<local::Span>> {
            const size_t at = static_cast<size_t>(vad_calls++);
            return at < vad.size() ? vad[at] : std::vector<local::Span>{};
        };
        p.diarize = [this](std::span<const float>, const std::vector<local::Span>&,
                           const std::function<void(float)>& progress) -> Result<std::vector<SpeakerTurn>> {
            ++diarize_calls;
            progress(0.0f);
            progress(1.0f);
            return turns;
        };
        p.stopping = [this] { return stop_after > 0 && heard.size() >= stop_after; };
        return p;
    }
};

struct Pass {
    notes::testing::Engine env;
    StageUi ui;
    std::vector<std::string> stages;

    Pass() {
        env.engine->services.ui = &ui;
        ui.on_change = [this](int64_t id) { stages.push_back(env.stored(id).stage.value_or("")); };
    }

    // A processing note with the given spool files (none for an empty text).
    int64_t meeting(const std::string& channels, const std::string& mic, const std::string& them) {
        Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Budget";
        n.status = "processing";
        n.stage = "transcribing";
        n.source = "manual";
        n.channels = channels;
        const int64_t id = env.insert(n);
        const stdfs::path dir = env.dir.path() / "notes-spool" / std::to_string(id);
        stdfs::create_directories(dir);
        if (!mic.empty()) testkit::write_text(dir / "mic.pcm", mic);
        if (!them.empty()) testkit::write_text(dir / "them.pcm", them);
        return id;
    }

    Result<TrackResults> run(int64_t id, Fakes& fakes, bool diarize = false,
                             const std::string& provider = "local:parakeet-v2") {
        return transcribe_on_this_pc(env.e(), id, env.stored(id), provider, diarize, "en", fakes.parts());
    }
};

std::string text_of(const std::optional<std::vector<TrackSegment>>& track) {
    if (!track) return "absent";
    std::string out;
    for (const auto& s : *track) {
        out += std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + " ";
        out += s.speaker ? "s" + std::to_string(*s.speaker) + " " : "";
        out += s.text + "\n";
    }
    return out;
}

}  // namespace

TEST(SpeakerPieces, StretchesBecomePiecesOfAtMost25Seconds) {
    struct Case {
        const char* label;
        std::vector<SpeakerTurn> turns;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"a short gap of one speaker joins", {{0, 16000, 0}, {20000, 40000, 0}}, {{0, 40000, 0}}},
        {"a gap over 0.5 s keeps two", {{0, 16000, 0}, {30000, 40000, 0}}, {{0, 16000, 0}, {30000, 40000, 0}}},
        {"another speaker between keeps three",
         {{0, 16000, 0}, {17000, 19000, 1}, {20000, 40000, 0}},
         {{0, 16000, 0}, {17000, 19000, 1}, {20000, 40000, 0}}},
        {"a long stretch is cut evenly",
         {{0, 1000000, 2}},
         {{0, 333334, 2}, {333334, 666668, 2}, {666668, 1000000, 2}}},
        {"joining stops at 25 s", {{0, 390000, 0}, {395000, 410000, 0}}, {{0, 390000, 0}, {395000, 410000, 0}}},
        {"an overlap starts at the previous end",
         {{0, 20000, 0}, {15000, 30000, 1}},
         {{0, 20000, 0}, {20000, 30000, 1}}},
        {"a stretch inside the previous is dropped", {{0, 20000, 0}, {5000, 15000, 1}}, {{0, 20000, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(transcribe::speaker_pieces(c.turns), c.pieces) << c.label;
}

TEST(LocalPass, SegmentsComeFromThePiecesAndStagesClimbInFives) {
    Pass p;
    const int64_t id = p.meeting("both", spool(32000), spool(64000));
    Fakes f;
    f.vad = {{{17, 16017}}, {{32000, 48000}, {50000, 50000}, {60000, 64000}}};

    auto r = p.run(id, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(text_of(r->mic), "1-1001 heard 1\n");
    // An empty span is neither heard nor a line; the other side has no speakers without separation.
    EXPECT_EQ(text_of(r->them), "2000-3000 heard 2\n3750-4000 heard 3\n");
    EXPECT_EQ(f.heard, (std::vector<size_t>{16000, 16000, 4000}));
    EXPECT_EQ(f.vad_calls, 2);
    EXPECT_EQ(f.diarize_calls, 0);
    // Work: 36,000 samples of speech. 0.06 after detection, then 0.06 + 0.94 × 16/36 = 0.478,
    // 0.06 + 0.94 × 32/36 = 0.895, and 1.0 (never shown).
    EXPECT_EQ(p.stages, (std::vector<std::string>{"local 0", "local 5", "local 45", "local 85"}));
    // What the note shows after the pass is the caller's: the last stage stays.
    EXPECT_EQ(p.env.stored(id).stage, "local 85");
    EXPECT_TRUE(p.env.stored(id).segments.empty());
}

TEST(LocalPass, TheStageMovesOnlyAtTheNextMultipleOfFive) {
    Pass p;
    const int64_t id = p.meeting("mic", spool(16000), "");
    LocalProgress progress(p.env.e(), id);
    const std::pair<float, const char*> steps[] = {
        {0.03f, nullptr}, {0.06f, "local 5"},  {0.12f, "local 10"}, {0.13f, nullptr},     {0.0f, nullptr},
        {-2.0f, nullptr}, {std::numeric_limits<float>::quiet_NaN(), nullptr}, {0.999f, "local 95"},
        {1.0f, nullptr},  {1e12f, nullptr},
    };
    for (const auto& [fraction, shown] : steps) {
        const size_t before = p.stages.size();
        progress.set_local_progress(fraction);
        if (shown) {
            ASSERT_EQ(p.stages.size(), before + 1) << fraction;
            EXPECT_EQ(p.stages.back(), shown) << fraction;
        } else {
            EXPECT_EQ(p.stages.size(), before) << fraction;
        }
    }
}

TEST(LocalPass, ManyPiecesSaveTheStageAtMostTwentyTimes) {
    Pass p;
    const int64_t id = p.meeting("mic", spool(16000 * 60), "");
    Fakes f;
    std::vector<local::Span> spans;
    for (uint64_t at = 0; at + 3000 <= 16000 * 60; at += 3200) spans.push_back({at, at + 3000});
    f.vad = {spans};
    auto r = p.run(id, f);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->mic->size(), spans.size());
    EXPECT_EQ(p.stages.size(), 20u);  // local 0 to local 95
    EXPECT_EQ(p.stages.front(), "local 0");
    EXPECT_EQ(p.stages.back(), "local 95");
}

TEST(LocalPass, AFailingPieceStopsTheRecogniserForBothTracks) {
    Pass p;
    const int64_t id = p.meeting("both", spool(32000), spool(32000));
    Fakes f;
    f.vad = {{{0, 8000}, {10000, 20000}}, {{0, 16000}}};
    f.fail_on = 1;
    auto r = p.run(id, f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "the model choked");
    EXPECT_EQ(f.heard.size(), 1u);
    EXPECT_EQ(p.env.stored(id).stage.value_or("").rfind("local ", 0), 0u);
}

TEST(LocalPass, AnUnknownModelLeavesTheNoteAlone) {
    for (const char* provider : {"local:nope", "groq", "local:", "parakeet-v2"}) {
        Pass p;
        const int64_t id = p.meeting("both", spool(32000), spool(32000));
        Fakes f;
        auto r = p.run(id, f, false, provider);
        ASSERT_FALSE(r.ok()) << provider;
        EXPECT_EQ(r.error().message, "Unknown model") << provider;
        EXPECT_EQ(f.loads, 0) << provider;
        EXPECT_TRUE(p.stages.empty()) << provider;
        EXPECT_EQ(p.env.stored(id).stage, "transcribing") << provider;
    }
}

TEST(LocalPass, AQuietTrackSkipsTheDetector) {
    // 24 voiced frames are not speech; 25 are worth the detector.
    for (const auto& [frames, calls] : {std::pair<size_t, int>{24, 0}, {25, 1}}) {
        Pass p;
        const int64_t id = p.meeting("mic", spool(frames * 320, 16000), "");
        Fakes f;
        f.vad = {{{0, 8000}}};
        auto r = p.run(id, f);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(f.vad_calls, calls) << frames;
        ASSERT_TRUE(r->mic.has_value());
        EXPECT_EQ(r->mic->size(), static_cast<size_t>(calls)) << frames;
        EXPECT_FALSE(r->them.has_value());
    }
}

TEST(LocalPass, SeparationLabelsTheOtherSideOnly) {
    Pass p;
    const int64_t id = p.meeting("both", spool(16000), spool(64000));
    Fakes f;
    f.vad = {{{0, 16000}}, {{0, 16000}, {20000, 40000}, {48000, 64000}}};
    f.turns = {{0, 16000, 0}, {20000, 40000, 1}, {48000, 64000, 0}};
    auto r = p.run(id, f, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(f.diarize_calls, 1);
    EXPECT_EQ(text_of(r->mic), "0-1000 heard 1\n");
    EXPECT_EQ(text_of(r->them), "0-1000 s0 heard 2\n1250-2500 s1 heard 3\n3000-4000 s0 heard 4\n");
    // The separation counts 0.35 × 52,000 samples of the 68,000 spoken: after it the stage is at
    // 0.06 + 0.94 × (16,000 + 18,200) / 86,200 = 0.433.
    EXPECT_NE(std::find(p.stages.begin(), p.stages.end(), "local 40"), p.stages.end());
}

TEST(LocalPass, NoSeparationWithoutSpeechOnTheOtherSide) {
    Pass p;
    const int64_t id = p.meeting("both", spool(16000), spool(0, 32000));
    Fakes f;
    f.vad = {{{0, 16000}}};
    f.turns = {{0, 16000, 3}};
    auto r = p.run(id, f, true);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(f.diarize_calls, 0);
    ASSERT_TRUE(r->them.has_value());
    EXPECT_TRUE(r->them->empty());
}

TEST(LocalPass, TheProgramsStopEndsItBetweenPieces) {
    Pass p;
    const int64_t id = p.meeting("both", spool(32000), spool(32000));
    Fakes f;
    f.vad = {{{0, 8000}, {10000, 20000}}, {{0, 16000}}};
    f.stop_after = 1;
    auto r = p.run(id, f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kCutByStop);
    EXPECT_EQ(f.heard.size(), 1u);
}

// Silero and the generated transducer on the spoken clip, through the program's own parts.
TEST(LocalPass, TheSpokenClipGivesMicLinesInsideItsSpeech) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support(true);
    const std::vector<float> clip = speech_test::read_wav(speech_test::audio() / "speech.wav");
    const auto [a, b] = speech_test::sentence_samples();
    std::string bytes;
    for (float x : clip) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    Pass p;
    const int64_t id = p.meeting("mic", bytes, "");
    auto r = transcribe_on_this_pc(p.env.e(), id, p.env.stored(id), "local:parakeet-v2", true, "auto");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r->mic.has_value());
    ASSERT_FALSE(r->mic->empty());
    EXPECT_FALSE(r->them.has_value());
    // Speech lies from 1 s to 1 s + a and from 2.5 s + a to 2.5 s + a + b; the detector widens by 200 ms.
    const uint64_t first_from = 1000, first_to = 1000 + a / 16;
    const uint64_t second_from = first_to + 1500, second_to = second_from + b / 16;
    for (const auto& s : *r->mic) {
        EXPECT_FALSE(s.text.empty());
        EXPECT_FALSE(s.speaker.has_value());
        const bool first = s.start_ms + 300 >= first_from && s.end_ms <= first_to + 300;
        const bool second = s.start_ms + 300 >= second_from && s.end_ms <= second_to + 300;
        EXPECT_TRUE(first || second) << s.start_ms << "-" << s.end_ms;
    }
    EXPECT_EQ(p.stages.front(), "local 0");
}

// The program's parts pass on what did not load: the voice detector, the speaker model.
TEST(LocalPass, AMissingDetectorOrSpeakerModelEndsThePassWithItsMessage) {
    struct Case {
        const char* label;
        bool silero;
        bool diarize;
        std::string error;
    };
    const Case cases[] = {
        {"no voice detector", false, false, "voice detection didn't load"},
        {"speaker model gone from a verified folder", true, true,
         "The speaker model is missing; download a model again"},
    };
    const std::vector<float> clip = speech_test::read_wav(speech_test::audio() / "speech.wav");
    std::string bytes;
    for (float x : clip) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    for (const auto& c : cases) {
        speech_test::ModelsFolder mf;
        mf.install("transducer", "parakeet-v2");
        mf.support(c.silero);
        Pass p;
        const int64_t id = p.meeting("both", bytes, bytes);
        auto r = transcribe_on_this_pc(p.env.e(), id, p.env.stored(id), "local:parakeet-v2", c.diarize, "en");
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().message, c.error) << c.label;
        // The stages written so far stay.
        EXPECT_EQ(p.env.stored(id).stage.value_or("").rfind("local ", 0), 0u) << c.label;
    }
}
