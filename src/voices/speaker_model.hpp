#pragma once
// The speaker model and voiceprints: the one loaded copy of the downloaded model that the whole
// process shares, the voiceprint of chosen stretches of a 16 kHz recording, and the similarity
// of two voiceprints.
//
// The model takes one input "wav" (32-bit floats, [1, n] raw samples at 16 kHz) and gives one
// output "emb" (the piece's embedding, 192 values for the shipped model). It runs on the
// processor with 2 intra-op threads, in the ONNX Runtime that sherpa-onnx brings along.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/lock.hpp"
#include "core/result.hpp"
#include "local/gpu/ortdyn.hpp"
#include "voices/db.hpp"
#include "voices/spans.hpp"

namespace mondrel::voices {

// The model file: the models folder's "voice" folder, qvr-voice-ecapa-1.onnx.
stdfs::path model_path();
// The model's manifest reads as verified and the file is a regular file (no link); asked afresh
// on every call, whatever is loaded.
bool model_present();

// Cosine similarity in double precision, as a 32-bit float; 0 for prints of different lengths,
// an empty print, or a print of all zeros.
float similarity(std::span<const float> a, std::span<const float> b);

namespace model {

inline constexpr const char* kNoEmbOutput = "the speaker model has no output emb";
inline constexpr uint64_t kMinPiece = 19'200;         // 1.2 s: shorter stretches are not run
inline constexpr uint64_t kMaxPiece = 320'000;        // 20 s a run
inline constexpr uint64_t kMaxFed = 1'440'000;        // about 90 s a call
inline constexpr uint32_t kThreads = 2;

// The loaded model. Runs are serialised by its own run lock, taken per piece, so callers on
// several threads interleave piece by piece.
class SpeakerModel {
public:
    explicit SpeakerModel(local::gpu::ortdyn::SessionPtr session) : session_(std::move(session)) {}
    // The "emb" output for one piece of samples, or the runtime's error text.
    Result<std::vector<float>> run(std::span<const float> piece);

private:
    local::gpu::ortdyn::SessionPtr session_;
    PoisonMutex<bool> run_lock_{"speaker model run lock"};
};
using ModelPtr = std::shared_ptr<SpeakerModel>;

// The process's model cache behind the speaker-model lock (a test installs its own).
struct ModelCache {
    PoisonMutex<ModelPtr> held{"speaker-model lock"};
};

// The cached model, else the file loaded (the lock is held for the whole load, so callers that
// come together share one): "The speaker model isn't downloaded" when the file is missing or not
// a regular file, "The speaker model couldn't be loaded (…)" with the runtime's text.
Result<ModelPtr> load();
// Empties the cache (voice recognition switched off, the model deleted): the next load reads
// the file again. Handles already given out stay usable.
void drop_cached();

struct Embedding {
    Print print;
    float seconds = 0;  // samples fed to the model / 16,000
};
// Runs one piece; the output's values.
using PieceRunner = std::function<Result<std::vector<float>>(std::span<const float> piece)>;

// The voiceprint of the spans of `samples` (one channel of a recording, 16 kHz), in the
// caller's order: spans clamped to the samples, those under kMinPiece skipped, each cut into
// pieces of at most kMaxPiece, a remainder under kMinPiece dropped, and no piece started once
// kMaxFed samples were fed (the last piece is never shortened). The print is the mean of the
// piece outputs of the first output's length. Nothing when no piece ran; the first failure's
// text ends it.
Result<std::optional<Embedding>> embed(SpeakerModel& model, std::span<const float> samples,
                                       std::span<const Span> spans);
// The same with any piece runner.
Result<std::optional<Embedding>> embed_with(const PieceRunner& run, std::span<const float> samples,
                                            std::span<const Span> spans);

}  // namespace model
}  // namespace mondrel::voices
