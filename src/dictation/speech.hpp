#pragma once
// What a finished take is checked and packed with before it goes to speech-to-text: the kept
// stretch around the voiced frames, the 16 kHz WAV upload, and the phrases recognisers invent
// from noise.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mondrel::dictation {

struct SpeechSpan {
    size_t start = 0;  // sample index of the kept stretch
    size_t end = 0;    // one past its last sample
    uint64_t voiced_ms = 0;
    uint64_t clip_ms = 0;
    double peak_db = -180;
    bool speech = false;
    // voiced_ms / clip_ms (0 for an empty clip).
    double voiced_fraction() const;
};

inline constexpr size_t kFrame = 320;         // 20 ms at 16 kHz
inline constexpr size_t kLeadFrames = 12;     // kept before the first voiced frame
inline constexpr size_t kTailSamples = 5760;  // kept after the start of the last voiced frame

// Voiced frames and the stretch to keep of 16 kHz samples. NaN samples count as silence.
SpeechSpan find_speech(std::span<const float> samples);

// A 16 kHz mono 16-bit PCM WAV file of samples [start, end).
std::vector<uint8_t> wav_16k(std::span<const float> samples, size_t start, size_t end);

// True when a recognised text is most likely made up from noise: nothing but punctuation, or a
// stock phrase while under half of the clip was voiced.
bool is_likely_hallucination(std::string_view text, double voiced_fraction);

}  // namespace mondrel::dictation
