#include "notes/live/local.hpp"

#include <compare>
#include <exception>

#include "core/log.hpp"
#include "core/text.hpp"
#include "local/diarize.hpp"
#include "local/engine.hpp"
#include "local/sherpa.hpp"
#include "local/transcribe.hpp"
#include "notes/engine.hpp"

namespace mondrel::notes::live {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes::live";
constexpr size_t kOneSecond = 16000;  // samples
constexpr double kSameVoice = 0.5;    // least similarity that joins a voice

class SileroDetector final : public Detector {
public:
    explicit SileroDetector(const SherpaOnnxVoiceActivityDetector* vad) : vad_(vad) {}
    ~SileroDetector() override { SherpaOnnxDestroyVoiceActivityDetector(vad_); }

    void accept(std::span<const float> samples) override {
        try {
            SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad_, samples.data(), static_cast<int32_t>(samples.size()));
        } catch (const std::exception& e) {
            log::warn(kTarget, std::string("live on this PC: voice detection failed: ") + e.what());
        }
    }
    void flush() override {
        try {
            SherpaOnnxVoiceActivityDetectorFlush(vad_);
        } catch (const std::exception& e) {
            log::warn(kTarget, std::string("live on this PC: voice detection failed: ") + e.what());
        }
    }
    std::vector<Found> take() override {
        std::vector<Found> out;
        while (!SherpaOnnxVoiceActivityDetectorEmpty(vad_)) {
            const SherpaOnnxSpeechSegment* seg = SherpaOnnxVoiceActivityDetectorFront(vad_);
            if (!seg) break;
            Found f;
            f.start = seg->start;
            if (seg->samples && seg->n > 0) f.samples.assign(seg->samples, seg->samples + seg->n);
            SherpaOnnxVoiceActivityDetectorPop(vad_);
            SherpaOnnxDestroySpeechSegment(seg);
            out.push_back(std::move(f));
        }
        return out;
    }

private:
    const SherpaOnnxVoiceActivityDetector* vad_;
};

}  // namespace

std::unique_ptr<Detector> silero_detector(const std::filesystem::path& model) {
    auto vad = local::open_vad(model, local::kLiveVadTimes);
    if (!vad) {
        log::debug(kTarget, vad.error().message);
        return nullptr;
    }
    return std::make_unique<SileroDetector>(*vad);
}

void send_segments(Detector& detector, Channel<SpeechSegment>& out, uint64_t base_ms) {
    for (auto& f : detector.take()) {
        const uint64_t start = f.start > 0 ? static_cast<uint64_t>(f.start) : 0;
        (void)out.send(SpeechSegment{std::move(f.samples), base_ms + start / 16});
    }
}

void vad_thread(Channel<capture::LiveChunk>& chunks, Channel<SpeechSegment>& segments, const MakeDetector& make) {
    std::unique_ptr<Detector> detector = make ? make() : nullptr;
    if (!detector) {
        log::warn(kTarget, "live on this PC: voice detection didn't load");
        segments.close();
        chunks.close();
        return;
    }
    std::optional<uint64_t> base;
    std::vector<float> floats;
    while (auto c = chunks.recv()) {
        if (!base) base = c->start_ms;
        floats.resize(c->samples.size());
        for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(c->samples[i]) / 32768.0f;
        detector->accept(floats);
        send_segments(*detector, segments, *base);
        if (segments.closed()) {
            // The model thread is gone: nobody reads this side any more.
            chunks.close();
            return;
        }
    }
    detector->flush();
    if (base) send_segments(*detector, segments, *base);
    segments.close();
}

uint32_t VoiceTable::assign(size_t samples, const std::function<std::optional<Embedding>()>& embed) {
    if (samples < kOneSecond) return last_;
    std::optional<Embedding> e = embed();
    if (!e) return last_;
    std::optional<size_t> best;
    double best_sim = 0;
    for (size_t i = 0; i < sums_.size(); ++i) {
        const double sim = local::diarize::cosine(sums_[i], *e);
        // Later voices win ties; a total order keeps a stray NaN from making the scan erratic.
        if (!best || std::strong_order(sim, best_sim) >= 0) {
            best = i;
            best_sim = sim;
        }
    }
    if (!best || best_sim < kSameVoice) {
        sums_.push_back(std::move(*e));
        last_ = static_cast<uint32_t>(sums_.size() - 1);
        return last_;
    }
    Embedding& sum = sums_[*best];
    for (size_t i = 0; i < sum.size() && i < e->size(); ++i) sum[i] += (*e)[i];
    last_ = static_cast<uint32_t>(*best);
    return last_;
}

ModelParts local_parts(const std::string& model, const std::optional<std::string>& language) {
    ModelParts p;
    p.load_recogniser = [model, language]() -> Result<Recognise> {
        auto slot = local::engine(model, language);
        if (!slot) return Error(slot.error().message);
        local::SlotPtr s = *slot;
        return Recognise([s](std::span<const float> samples) { return local::run_engine(*s, samples); });
    };
    p.load_embedder = []() -> std::optional<Embed> {
        auto ex = local::speaker_extractor();
        if (!ex) {
            log::info(kTarget, "live on this PC: voices not told apart: " + ex.error().message);
            return std::nullopt;
        }
        local::ExtractorPtr x = *ex;
        return Embed([x](std::span<const float> samples) { return local::diarize::embed(*x, x->dimension, samples); });
    };
    return p;
}

void model_thread(Channel<SpeechSegment>& segments, const LiveTrack& track, bool voices, const ModelParts& parts) {
    auto recognise = parts.load_recogniser ? parts.load_recogniser() : Result<Recognise>(Error("no speech model"));
    if (!recognise) {
        log::warn(kTarget, "live on this PC: " + recognise.error().message);
        segments.close();
        return;
    }
    std::optional<Embed> embed;
    if (voices && parts.load_embedder) embed = parts.load_embedder();
    VoiceTable table;
    while (auto seg = segments.recv()) {
        if (seg->samples.empty()) continue;
        auto said = (*recognise)(seg->samples);
        if (!said) {
            log::warn(kTarget, "speech model: " + said.error().message);
            continue;
        }
        std::string words = text::to_utf8_lossy(*said);
        if (text::trim(words).empty()) continue;
        HeardPiece piece;
        piece.text = std::move(words);
        if (embed)
            piece.voice = table.assign(seg->samples.size(), [&] { return (*embed)(seg->samples); });
        piece.start_ms = seg->start_ms;
        piece.end_ms = seg->start_ms + seg->samples.size() * 1000 / 16000;
        HeardBatch batch;
        batch.pieces.push_back(std::move(piece));
        batch.final = true;
        merge_lines(track, std::move(batch));
    }
}

void start_local_live(NotesEngine& engine, LocalSetup setup) {
    if (!setup.chunks) return;
    auto segments = make_channel<SpeechSegment>();
    const std::filesystem::path model = setup.vad_model.empty() ? local::vad_model_path() : setup.vad_model;
    auto chunks = setup.chunks;
    engine.spawn("qvr-live-vad", [chunks, segments, model] {
        vad_thread(*chunks, *segments, [model] { return silero_detector(model); });
    });
    auto parts = std::make_shared<const ModelParts>(local_parts(setup.model, setup.language));
    engine.spawn("qvr-live-model", [segments, track = setup.track, voices = setup.voices, parts] {
        model_thread(*segments, track, voices, *parts);
    });
}

}  // namespace mondrel::notes::live
