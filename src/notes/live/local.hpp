#pragma once
// The live transcript of one side on this computer: a voice-detection thread cuts the side's
// chunks into speech segments, a model thread transcribes each segment and, when asked, tells the
// side's voices apart. Text comes segment by segment, each final at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "notes/live/live.hpp"

namespace mondrel::notes::live {

// One stretch of speech, 16 kHz mono floats, and where it starts on the recording's timeline.
struct SpeechSegment {
    std::vector<float> samples;
    uint64_t start_ms = 0;
};

// A streaming voice detector (sherpa-onnx's Silero detector in the program).
class Detector {
public:
    struct Found {
        int64_t start = 0;  // sample index from the first chunk (may be negative)
        std::vector<float> samples;
    };
    virtual ~Detector() = default;
    virtual void accept(std::span<const float> samples) = 0;
    virtual void flush() = 0;
    // Moves every finished segment out, in order.
    virtual std::vector<Found> take() = 0;
};
// Makes the side's detector; none when it doesn't load.
using MakeDetector = std::function<std::unique_ptr<Detector>()>;

// Silero through sherpa-onnx: threshold 0.5, 0.4 s of silence ends a segment, 0.25 s of speech
// starts one, windows of 512 samples, segments of at most 12 s, a 30 s buffer. The model file is
// checked first (a malformed one would end the process); none when it fails.
std::unique_ptr<Detector> silero_detector(const std::filesystem::path& model);

// Moves the detector's finished segments into the channel: start_ms = base + start / 16 (a
// negative start as 0).
void send_segments(Detector& detector, Channel<SpeechSegment>& out, uint64_t base_ms);

// Body of "qvr-live-vad": returns when the chunks end, after flushing the detector (and sending
// what it held when any chunk came), closing the segment channel either way.
void vad_thread(Channel<capture::LiveChunk>& chunks, Channel<SpeechSegment>& segments, const MakeDetector& make);

// The voices of one side: a sum of embeddings per voice, numbered in order of first appearance.
class VoiceTable {
public:
    using Embedding = std::vector<float>;
    // The voice of a segment of `samples` samples. Below 1 s, or without an embedding, the last
    // voice assigned (0 at first); otherwise the most similar voice (the later on a tie) when its
    // cosine similarity is 0.5 or more, else a new one.
    uint32_t assign(size_t samples, const std::function<std::optional<Embedding>()>& embed);
    size_t size() const { return sums_.size(); }

private:
    std::vector<Embedding> sums_;
    uint32_t last_ = 0;
};

// What the model thread runs: the recogniser, and the speaker embedder when voices are told apart.
using Recognise = std::function<Result<std::string>(std::span<const float>)>;
using Embed = std::function<std::optional<std::vector<float>>(std::span<const float>)>;
struct ModelParts {
    std::function<Result<Recognise>()> load_recogniser;
    std::function<std::optional<Embed>()> load_embedder;  // none: pieces without a speaker
};
// The parts on this computer: the local engine of the model and language, the speaker extractor.
ModelParts local_parts(const std::string& model, const std::optional<std::string>& language);

// Body of "qvr-live-model": transcribes each segment and merges it as one final piece. Returns
// when the segment channel ends or the recogniser doesn't load.
void model_thread(Channel<SpeechSegment>& segments, const LiveTrack& track, bool voices, const ModelParts& parts);

}  // namespace mondrel::notes::live
