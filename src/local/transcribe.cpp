#include "local/transcribe.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/log.hpp"
#include "local/engine.hpp"
#include "local/model_check.hpp"
#include "local/sherpa.hpp"

namespace mondrel::local {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";
constexpr size_t kChunk = 512;

// Moves every finished segment out of the detector.
void drain(const SherpaOnnxVoiceActivityDetector* vad, uint64_t total, std::vector<Span>& out) {
    while (!SherpaOnnxVoiceActivityDetectorEmpty(vad)) {
        const SherpaOnnxSpeechSegment* seg = SherpaOnnxVoiceActivityDetectorFront(vad);
        if (!seg) break;
        int64_t start = std::max<int64_t>(seg->start, 0);
        int64_t n = seg->n;
        SherpaOnnxVoiceActivityDetectorPop(vad);
        SherpaOnnxDestroySpeechSegment(seg);
        if (n <= 0) continue;
        uint64_t s = static_cast<uint64_t>(start);
        uint64_t e = std::min<uint64_t>(s + static_cast<uint64_t>(n), total);
        if (s < e) out.push_back({s, e});
    }
}

}  // namespace

stdfs::path vad_model_path() { return support_dir() / "silero_vad_v5.onnx"; }

std::vector<Span> widen_spans(const std::vector<Span>& segments, uint64_t total) {
    std::vector<Span> out;
    out.reserve(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        auto [s, e] = segments[i];
        uint64_t floor = out.empty() ? 0 : out.back().second;
        uint64_t start = std::max(s >= kSpanPadding ? s - kSpanPadding : 0, floor);
        uint64_t ceiling = i + 1 < segments.size() ? segments[i + 1].first : total;
        uint64_t end = std::min(e + kSpanPadding, ceiling);
        out.push_back({start, std::max(start, end)});
    }
    return out;
}

Result<const SherpaOnnxVoiceActivityDetector*> open_vad(const stdfs::path& model, const VadTimes& times) {
    if (auto ok = check::silero(model); !ok)
        return err("voice detection model " + model.string() + ": " + ok.error().message);
    if (!runtime_matches()) return err("the speech runtime is not the expected one");
    const std::string path = model.string();
    SherpaOnnxVadModelConfig c;
    std::memset(&c, 0, sizeof c);
    c.silero_vad.model = path.c_str();
    c.silero_vad.threshold = 0.5f;
    c.silero_vad.min_silence_duration = times.min_silence;
    c.silero_vad.min_speech_duration = times.min_speech;
    c.silero_vad.window_size = 512;
    c.silero_vad.max_speech_duration = times.max_speech;
    c.sample_rate = 16000;
    c.num_threads = 1;
    c.debug = 0;
    try {
        const SherpaOnnxVoiceActivityDetector* vad = SherpaOnnxCreateVoiceActivityDetector(&c, times.buffer);
        if (!vad) return err("voice detection: the detector was not created");
        return vad;
    } catch (const std::exception& e) {
        return err(std::string("voice detection: ") + e.what());
    }
}

Result<std::vector<Span>> detect_speech(std::span<const float> samples, const stdfs::path& model) {
    auto opened = open_vad(model, kFileVadTimes);
    if (!opened) {
        log::warn(kTarget, opened.error().message);
        return err(kVadFailed);
    }
    const SherpaOnnxVoiceActivityDetector* vad = *opened;
    std::vector<Span> segments;
    const uint64_t total = samples.size();
    try {
        for (size_t at = 0; at < samples.size(); at += kChunk) {
            size_t n = std::min(kChunk, samples.size() - at);
            SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad, samples.data() + at, static_cast<int32_t>(n));
            drain(vad, total, segments);
        }
        SherpaOnnxVoiceActivityDetectorFlush(vad);
        drain(vad, total, segments);
    } catch (const std::exception& e) {
        log::warn(kTarget, std::string("voice detection failed: ") + e.what());
        SherpaOnnxDestroyVoiceActivityDetector(vad);
        return err(kVadFailed);
    }
    SherpaOnnxDestroyVoiceActivityDetector(vad);
    return widen_spans(segments, total);
}

Result<std::string> transcribe_samples(std::vector<float> samples, std::string_view id,
                                       const std::optional<std::string>& language) {
    return transcribe_samples(std::move(samples), id, language, vad_model_path());
}

Result<std::string> transcribe_samples(std::vector<float> samples, std::string_view id,
                                       const std::optional<std::string>& language, const stdfs::path& vad_model) {
    auto slot = engine(id, language);
    if (!slot) return slot.error();
    if (samples.empty()) return std::string();
    if (samples.size() <= kLongestPiece) return run_engine(**slot, samples);

    std::vector<Span> pieces;
    if (auto spans = detect_speech(samples, vad_model)) {
        pieces = std::move(*spans);
    } else {
        for (uint64_t at = 0; at < samples.size(); at += kLongestPiece) {
            pieces.push_back({at, std::min<uint64_t>(at + kLongestPiece, samples.size())});
        }
    }
    std::string joined;
    for (auto [s, e] : pieces) {
        e = std::min<uint64_t>(e, samples.size());
        if (s >= e) continue;
        auto text = run_engine(**slot, std::span<const float>(samples).subspan(s, e - s));
        if (!text) return text.error();
        if (text->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *text;
    }
    return joined;
}

}  // namespace mondrel::local
