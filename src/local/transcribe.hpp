#pragma once
// Local transcription of 16 kHz samples: voice detection with Silero through sherpa-onnx, and
// the transcription job that cuts long audio at the detected speech and joins the pieces' texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "local/models.hpp"

struct SherpaOnnxVoiceActivityDetector;

namespace mondrel::local {

// [start, end) in samples at 16 kHz.
using Span = std::pair<uint64_t, uint64_t>;

inline constexpr const char* kVadFailed = "voice detection didn't load";
// The longest stretch handed to a recogniser in one piece (25 s).
inline constexpr uint64_t kLongestPiece = 400000;
// How far each detected span is widened on both sides (200 ms).
inline constexpr uint64_t kSpanPadding = 3200;

// The voice-detection model in the support folder (its presence is not checked).
stdfs::path vad_model_path();

// The durations of a Silero detector, in seconds: the silence that ends a segment, the speech
// that starts one, the longest segment, and the buffer it holds.
struct VadTimes {
    float min_silence = 0;
    float min_speech = 0;
    float max_speech = 0;
    float buffer = 0;
};
// Whole recordings cut for the recogniser, and the live transcript's segments.
inline constexpr VadTimes kFileVadTimes{0.3f, 0.25f, 25.0f, 60.0f};
inline constexpr VadTimes kLiveVadTimes{0.4f, 0.25f, 12.0f, 30.0f};

// A Silero detector through sherpa-onnx with these durations: threshold 0.5, windows of 512
// samples at 16 kHz, one thread. The model file is checked first (sherpa-onnx ends the process on
// one with other inputs). The caller destroys it. Error: why it did not load.
Result<const SherpaOnnxVoiceActivityDetector*> open_vad(const stdfs::path& model, const VadTimes& times);

// The stretches that hold speech, ordered, non-overlapping, widened by 200 ms.
Result<std::vector<Span>> detect_speech(std::span<const float> samples, const stdfs::path& model);
// Widens detected segments (ordered, non-overlapping) within [0, total) without overlaps.
std::vector<Span> widen_spans(const std::vector<Span>& segments, uint64_t total);

// The text of the samples on the model's engine; long audio goes piece by piece.
Result<std::string> transcribe_samples(std::vector<float> samples, std::string_view id,
                                       const std::optional<std::string>& language);
Result<std::string> transcribe_samples(std::vector<float> samples, std::string_view id,
                                       const std::optional<std::string>& language, const stdfs::path& vad_model);

}  // namespace mondrel::local
