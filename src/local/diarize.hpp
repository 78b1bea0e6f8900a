#pragma once
// Speaker separation on this computer: the speaker-embedding extractor (loaded once per
// process), overlapping windows over the speech spans with one unit-length embedding each, and
// a clustering of the embeddings into speaker turns.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "local/transcribe.hpp"

struct SherpaOnnxSpeakerEmbeddingExtractor;

namespace mondrel::local {

inline constexpr const char* kSpeakerModelName = "3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx";
inline constexpr const char* kSpeakerNotDownloaded = "The speaker model isn't downloaded";
inline constexpr const char* kSpeakerMissing = "The speaker model is missing; download a model again";
inline constexpr const char* kSpeakerLoadFailed = "The speaker model couldn't be loaded";

struct SpeakerExtractor {
    const SherpaOnnxSpeakerEmbeddingExtractor* handle = nullptr;  // never released
    int32_t dimension = 0;
};
using ExtractorPtr = std::shared_ptr<const SpeakerExtractor>;

// The process's extractor, loaded at the first successful call (a failed load is tried again).
Result<ExtractorPtr> speaker_extractor();
// Lets go of the process's extractor (its model is being deleted); false when its lock was
// left broken.
bool drop_speaker_extractor();
// How many times an extractor was created (tests).
int extractor_loads();

namespace diarize {

using Embedding = std::vector<float>;

struct SpeechWindow {
    uint64_t span = 0;  // index of the speech span it was cut from
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const SpeechWindow&) const = default;
};

struct SpeakerTurn {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t speaker = 0;
    bool operator==(const SpeakerTurn&) const = default;
};

struct Windows {
    std::vector<SpeechWindow> windows;
    std::vector<Embedding> embeddings;
};

// A unit-length embedding of the samples, or nothing.
std::optional<Embedding> embed(const SpeakerExtractor& extractor, int32_t dimension, std::span<const float> samples);
// The windows of the spans, in order, before any embedding.
std::vector<SpeechWindow> cut_windows(const std::vector<Span>& spans);
Windows embed_windows(std::span<const float> samples, const std::vector<Span>& spans, const SpeakerExtractor& extractor,
                      int32_t dimension, const std::function<void(float)>& progress);
// The same cut with any embedding function (tests, other extractors).
Windows embed_windows_with(std::span<const float> samples, const std::vector<Span>& spans,
                           const std::function<std::optional<Embedding>(std::span<const float>)>& embed_one,
                           const std::function<void(float)>& progress);

std::vector<SpeakerTurn> cluster(const std::vector<Span>& spans, const std::vector<SpeechWindow>& windows,
                                 const std::vector<Embedding>& embeddings);
// The same result by scanning every pair at each merge: the reference the fast search is held to.
std::vector<SpeakerTurn> cluster_plain(const std::vector<Span>& spans, const std::vector<SpeechWindow>& windows,
                                       const std::vector<Embedding>& embeddings);

// Cosine similarity over the shorter length; 0 when either length is 0.
double cosine(std::span<const float> a, std::span<const float> b);

}  // namespace diarize

}  // namespace mondrel::local
