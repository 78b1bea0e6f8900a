// Speech detection, the WAV upload and the hallucination filter.
#include "dictation/speech.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "insert/text.hpp"

namespace mondrel::dictation {
namespace {

// Frames of 320 samples, each a constant amplitude (its RMS), given in dB.
std::vector<float> frames(const std::vector<double>& levels_db) {
    std::vector<float> out;
    for (double db : levels_db) {
        float a = db <= -180 ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
        out.insert(out.end(), kFrame, a);
    }
    return out;
}

std::vector<double> run(size_t quiet_before, size_t voiced, double voiced_db, size_t quiet_after,
                        double quiet_db = -80) {
    std::vector<double> l(quiet_before, quiet_db);
    l.insert(l.end(), voiced, voiced_db);
    l.insert(l.end(), quiet_after, quiet_db);
    return l;
}

TEST(FindSpeech, Cases) {
    struct Case {
        const char* name;
        std::vector<double> levels;
        bool speech;
        uint64_t voiced_ms;
    };
    const std::vector<Case> cases = {
        {"all silence", run(100, 0, 0, 0), false, 0},
        {"15 voiced frames at -44.9 dB", run(40, 15, -44.9, 40), true, 300},
        {"14 voiced frames", run(40, 14, -20, 40), false, 280},
        {"300 ms voiced, peak -46 dB", run(40, 15, -46, 40), false, 300},
        {"loud room, all above -35 dB", run(40, 20, -30, 0, -20), true, 60 * 20},
    };
    for (const auto& c : cases) {
        SpeechSpan s = find_speech(frames(c.levels));
        EXPECT_EQ(s.speech, c.speech) << c.name;
        EXPECT_EQ(s.voiced_ms, c.voiced_ms) << c.name;
    }
}

TEST(FindSpeech, ThresholdFollowsTheNoiseFloor) {
    // p10 = -80 → threshold -50: -49 dB frames are voiced, -51 are not.
    auto l = run(50, 20, -49, 30);
    EXPECT_EQ(find_speech(frames(l)).voiced_ms, 400u);
    l = run(50, 20, -51, 30);
    EXPECT_EQ(find_speech(frames(l)).voiced_ms, 0u);
    // p10 = -20 → threshold -35 (not -10): frames at -20 are voiced, at -36 not.
    l = run(90, 0, 0, 0, -20);
    l.insert(l.end(), 10, -36);
    EXPECT_EQ(find_speech(frames(l)).voiced_ms, 1800u);
}

TEST(FindSpeech, KeptStretch) {
    // First voiced frame 5: kept from sample 0. Last voiced frame 30 of 100: to 30×320 + 5760.
    auto s = find_speech(frames(run(5, 26, -20, 69)));
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(s.end, 30u * 320 + 5760);
    // First voiced frame 40: starts 12 frames earlier; a voiced last frame keeps to the end.
    std::vector<float> pcm = frames(run(40, 60, -20, 0));
    pcm.resize(pcm.size() - 100);  // a short last frame
    s = find_speech(pcm);
    EXPECT_EQ(s.start, 28u * 320);
    EXPECT_EQ(s.end, pcm.size());
    EXPECT_EQ(s.clip_ms, pcm.size() * 1000 / 16000);
}

TEST(FindSpeech, BadInput) {
    SpeechSpan empty = find_speech({});
    EXPECT_FALSE(empty.speech);
    EXPECT_EQ(empty.voiced_fraction(), 0.0);
    std::vector<float> nan(16000, std::numeric_limits<float>::quiet_NaN());
    SpeechSpan s = find_speech(nan);
    EXPECT_FALSE(s.speech);
    EXPECT_EQ(s.voiced_ms, 0u);
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
int16_t i16_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); }

TEST(Wav16k, HeaderAndSamples) {
    const std::vector<float> pcm = {9.0f, 0.5f, 2.5f / 32767, -2.5f / 32767, -1.5f, 1.0f, 0.25f,
                                    std::numeric_limits<float>::quiet_NaN()};
    auto b = wav_16k(pcm, 1, 8);
    ASSERT_EQ(b.size(), 44u + 14);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), 14u + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u32_at(b, 20), 1u | (1u << 16));  // PCM, one channel
    EXPECT_EQ(u32_at(b, 24), 16000u);
    EXPECT_EQ(u32_at(b, 28), 32000u);
    EXPECT_EQ(u32_at(b, 32), 2u | (16u << 16));
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32_at(b, 40), 14u);
    const std::vector<int16_t> want = {16384, 3, -3, -32767, 32767, 8192, 0};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(i16_at(b, 44 + 2 * i), want[i]) << i;
    EXPECT_EQ(wav_16k(pcm, 5, 3).size(), 44u);
}

TEST(Hallucination, Cases) {
    struct Case {
        const char* text;
        double fraction;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"Thank you.", 0.4, true},
        {"Thank you.", 0.6, false},
        {"...", 0.9, true},
        {"", 0.9, true},
        {"  \r ", 0.9, true},
        {"Thanks for watching!", 0.3, true},
        {"Thanks for watching, everyone!", 0.3, false},
        {"Subtitles by the Amara.org community", 0.1, true},
        {"  BYE   bye ", 0.2, true},
        {"Buy milk", 0.1, false},
        {"7", 0.1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_likely_hallucination(c.text, c.fraction), c.dropped) << c.text;
}

TEST(TrailingSpace, Cases) {
    struct Case {
        const char* in;
        bool on;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"Hello", true, "Hello "},   {"Done.", true, "Done. "}, {"a ", true, "a "},
        {"a\t", true, "a\t"},        {"a\n", true, "a\n"},      {"", true, ""},
        {"a\u00a0", true, "a\u00a0"}, {"Hello", false, "Hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(add_trailing_space(c.in, c.on), c.out) << c.in;
}

}  // namespace
}  // namespace mondrel::dictation
