#include "voices/speaker_model.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "local/diarize.hpp"
#include "local/models.hpp"
#include "local/sherpa.hpp"
#include "local_provider/status.hpp"

namespace mondrel::voices {

namespace ortdyn = local::gpu::ortdyn;
namespace runtime = local::gpu::runtime;

stdfs::path model_path() { return local::voice_dir() / local::kVoiceModelName; }

bool model_present() { return local::voice_model_present(); }

float similarity(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) return 0.0f;
    double dot = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a[i], y = b[i];
        dot += x * y;
        aa += x * x;
        bb += y * y;
    }
    if (aa == 0 || bb == 0) return 0.0f;
    return static_cast<float>(dot / (std::sqrt(aa) * std::sqrt(bb)));
}

namespace model {

namespace {

constexpr const char* kInput = "wav";
constexpr const char* kOutput = "emb";
constexpr const char* kOrtLibrary = "libonnxruntime.so";

ModelCache& cache() { return Installed<ModelCache>::get(); }

// The ONNX Runtime sherpa-onnx loaded as its dependency: the library file beside sherpa-onnx's
// own, opened again (the loader hands out the copy already in the process). One for the process,
// kept to its end, whatever the model cache does.
Result<runtime::RuntimePtr> speaker_runtime() {
    static std::mutex m;
    static auto* held = new runtime::RuntimePtr();
    std::lock_guard lk(m);
    if (*held) return *held;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SherpaOnnxGetVersionStr), &info) || !info.dli_fname)
        return err("the speech runtime's folder wasn't found");
    runtime::Table t;
    t.libraries = {kOrtLibrary};
    TRY(auto rt, runtime::load_from(stdfs::path(info.dli_fname).parent_path(), t));
    *held = rt;
    return rt;
}

Error load_failed(const std::string& why) { return err(std::string(local::kSpeakerLoadFailed) + " (" + why + ")"); }

}  // namespace

Result<std::vector<float>> SpeakerModel::run(std::span<const float> piece) {
    const auto& outs = session_->outputs();
    if (std::find(outs.begin(), outs.end(), kOutput) == outs.end()) return err(kNoEmbOutput);
    TRY(auto input, ortdyn::tensor(session_->runtime(), {1, int64_t(piece.size())},
                                   std::vector<float>(piece.begin(), piece.end())));
    auto running = run_lock_.lock();
    if (!running) return err(kPoisonedText);
    TRY(auto binding, ortdyn::Binding::create(session_));
    TRY_OK(binding.input(kInput, input.value()));
    TRY_OK(binding.output(kOutput, ortdyn::Place::Processor));
    TRY(auto values, std::move(binding).run());
    if (values.empty()) return err(kNoEmbOutput);
    return ortdyn::floats(values.front().second);
}

Result<ModelPtr> load() {
    auto g = cache().held.lock();
    if (!g) return err(kPoisonedText);
    if (**g) return **g;
    const stdfs::path path = model_path();
    std::error_code ec;
    const auto st = stdfs::status(path, ec);
    if (ec || !stdfs::is_regular_file(st)) return err(local::kSpeakerNotDownloaded);
    auto rt = speaker_runtime();
    if (!rt) return load_failed(rt.error().message);
    auto session = ortdyn::open_session(*rt, path.parent_path(), path.filename().string(),
                                        ortdyn::Device::processor(kThreads));
    if (!session) return load_failed(session.error().message);
    **g = std::make_shared<SpeakerModel>(std::move(*session));
    log::info(kTarget, "voices: speaker model loaded");
    return **g;
}

void drop_cached() {
    ModelPtr released;  // let go after the lock
    auto g = cache().held.lock();
    if (!g) return;
    released = std::move(**g);
}

Result<std::optional<Embedding>> embed_with(const PieceRunner& run, std::span<const float> samples,
                                            std::span<const Span> spans) {
    const uint64_t n = samples.size();
    uint64_t used = 0;
    std::vector<std::vector<float>> outputs;
    for (const Span& span : spans) {
        uint64_t s = std::min(span.start, n);
        const uint64_t e = std::min(span.end, n);
        if (e < s || e - s < kMinPiece) continue;
        while (used < kMaxFed) {
            const uint64_t piece_end = std::min(e, s + kMaxPiece);
            TRY(auto out, run(samples.subspan(s, piece_end - s)));
            outputs.push_back(std::move(out));
            used += piece_end - s;
            s = piece_end;
            if (e - s < kMinPiece) break;  // the remainder is dropped
        }
    }
    if (outputs.empty()) return std::optional<Embedding>();
    const size_t d = outputs.front().size();
    Print mean(d, 0.0f);
    float added = 0;
    for (const auto& o : outputs) {
        if (o.size() != d) continue;
        for (size_t i = 0; i < d; ++i) mean[i] += o[i];
        added += 1;
    }
    for (float& v : mean) v /= added;
    return std::optional<Embedding>(Embedding{std::move(mean), float(used) / 16000.0f});
}

Result<std::optional<Embedding>> embed(SpeakerModel& model, std::span<const float> samples,
                                       std::span<const Span> spans) {
    return embed_with([&model](std::span<const float> piece) { return model.run(piece); }, samples, spans);
}

}  // namespace model
}  // namespace mondrel::voices
