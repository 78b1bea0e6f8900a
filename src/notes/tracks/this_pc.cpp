// The pass on this computer: both tracks through the voice detector and the local recogniser,
// the other side's voices told apart when asked, the stage shown as "local N" on the way.
#include "notes/tracks/this_pc.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "core/try.hpp"
#include "local/engine.hpp"
#include "local/models.hpp"
#include "notes/edit.hpp"
#include "notes/tracks/sources.hpp"
#include "notes/worker.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kLocalPrefix = "local:";
// The share of the work the speaker separation counts for, per sample of the other side's speech.
constexpr float kSeparationWeight = 0.35f;
// Where the recogniser's share of the stage starts: after the speech detection of both tracks.
constexpr float kDetected = 0.06f;

uint64_t ms_of(uint64_t sample) { return sample * 1000 / 16000; }

uint64_t speech_length(const std::vector<local::Span>& spans) {
    uint64_t sum = 0;
    for (const auto& [s, e] : spans) sum += e > s ? e - s : 0;
    return sum;
}

std::vector<transcribe::Piece> plain_pieces(const std::vector<local::Span>& spans) {
    std::vector<transcribe::Piece> out;
    out.reserve(spans.size());
    for (const auto& [s, e] : spans) out.push_back({s, e, 0});
    return out;
}

// The speech spans of a track: none without enough voiced frames to be worth the detector.
Result<std::vector<local::Span>> track_speech(const LocalPassParts& parts, const stdfs::path& source,
                                              std::span<const float> samples) {
    if (active_frames(source) <= kMostQuietFrames) return std::vector<local::Span>{};
    return parts.detect(samples);
}

}  // namespace

void LocalProgress::show(uint32_t percent) {
    const std::string stage = "local " + std::to_string(percent);
    (void)edit_note(engine_, id_, [&stage](Note& n) { n.stage = stage; });
}

void LocalProgress::set_local_progress(float fraction) {
    uint32_t percent = 0;
    const float scaled = fraction * 100.0f;
    if (scaled >= 4294967295.0f) percent = UINT32_MAX;
    else if (scaled > 0) percent = static_cast<uint32_t>(scaled);  // NaN and negatives stay 0
    if (percent >= 100 || percent < last_ + 5) return;
    last_ = percent - percent % 5;
    show(last_);
}

namespace transcribe {

std::vector<TrackSegment> transcribe_pieces(std::optional<std::string>& failure, const Recognise& recognise,
                                            std::span<const float> samples, const std::vector<Piece>& pieces,
                                            bool with_speakers, const std::function<void(uint64_t)>& credit) {
    std::vector<TrackSegment> out;
    for (const Piece& p : pieces) {
        if (failure) break;
        const uint64_t end = std::min<uint64_t>(p.end, samples.size());
        std::string text;
        if (p.start < end) {
            auto said = recognise(samples.subspan(p.start, end - p.start));
            if (said) text = text::trim(text::to_utf8_lossy(*said));
            else failure = said.error().message;
        }
        if (credit) credit(p.end > p.start ? p.end - p.start : 0);
        if (text.empty()) continue;
        TrackSegment seg;
        seg.text = std::move(text);
        if (with_speakers) seg.speaker = p.speaker;
        seg.start_ms = ms_of(p.start);
        seg.end_ms = ms_of(p.end);
        out.push_back(std::move(seg));
    }
    return out;
}

std::vector<Piece> speaker_pieces(const std::vector<local::diarize::SpeakerTurn>& turns) {
    constexpr uint64_t kJoinGap = 8000;  // 0.5 s
    std::vector<Piece> out;
    for (const auto& t : turns) {
        uint64_t start = t.start;
        if (!out.empty()) start = std::max(start, out.back().end);
        if (start >= t.end) continue;
        if (!out.empty()) {
            Piece& prev = out.back();
            if (prev.speaker == t.speaker && start - prev.end <= kJoinGap &&
                t.end - prev.start <= local::kLongestPiece) {
                prev.end = t.end;
                continue;
            }
        }
        const uint64_t length = t.end - start;
        const uint64_t n = std::max<uint64_t>((length + local::kLongestPiece - 1) / local::kLongestPiece, 1);
        const uint64_t step = (length + n - 1) / n;
        for (uint64_t at = start; at < t.end; at += step) out.push_back({at, std::min(at + step, t.end), t.speaker});
    }
    return out;
}

}  // namespace transcribe

bool worker_stopping(const NotesEngine& engine) {
    return engine.services.jobs && engine.services.jobs->closed();
}

LocalPassParts local_pass_parts(NotesEngine& engine) {
    LocalPassParts p;
    p.recogniser = [](const std::string& model,
                      const std::optional<std::string>& language) -> Result<transcribe::Recognise> {
        auto slot = local::engine(model, language);
        if (!slot) return slot.error();
        local::SlotPtr s = *slot;
        return transcribe::Recognise([s](std::span<const float> samples) { return local::run_engine(*s, samples); });
    };
    p.detect = [vad = local::vad_model_path()](std::span<const float> samples) {
        return local::detect_speech(samples, vad);
    };
    p.diarize = [](std::span<const float> samples, const std::vector<local::Span>& spans,
                   const std::function<void(float)>& progress) -> Result<std::vector<local::diarize::SpeakerTurn>> {
        auto extractor = local::speaker_extractor();
        if (!extractor) return extractor.error();
        const local::ExtractorPtr x = *extractor;
        local::diarize::Windows w = local::diarize::embed_windows(samples, spans, *x, x->dimension, progress);
        return local::diarize::cluster(spans, w.windows, w.embeddings);
    };
    p.stopping = [&engine] { return worker_stopping(engine); };
    return p;
}

Result<TrackResults> transcribe_on_this_pc(NotesEngine& engine, int64_t id, const Note& note,
                                           const std::string& provider, bool diarize, const std::string& language,
                                           const LocalPassParts& parts) {
    if (provider.rfind(kLocalPrefix, 0) != 0) return Error(kUnknownModel);
    const std::string model = provider.substr(std::char_traits<char>::length(kLocalPrefix));
    if (!local::find_model(model)) return Error(kUnknownModel);

    TRY(TrackSources sources, retranscribe_sources(engine.services.spool_root, note));
    std::vector<float> mic, them;
    if (sources.mic) mic = read_spool_samples(*sources.mic);
    if (sources.them) them = read_spool_samples(*sources.them);
    const std::optional<std::string> lang =
        language.empty() || language == "auto" ? std::nullopt : std::optional<std::string>(language);

    LocalProgress progress(engine, id);
    progress.show(0);
    TRY(transcribe::Recognise loaded, parts.recogniser(model, lang));
    // The program's stop ends the pass between pieces: the note stays for the next start.
    const transcribe::Recognise recognise = [&](std::span<const float> samples) -> Result<std::string> {
        if (parts.stopping && parts.stopping()) return Error(kCutByStop);
        return loaded(samples);
    };

    std::vector<local::Span> mic_spans, them_spans;
    if (sources.mic) {
        TRY(mic_spans, track_speech(parts, *sources.mic, mic));
    }
    progress.set_local_progress(0.03f);
    if (sources.them) {
        TRY(them_spans, track_speech(parts, *sources.them, them));
    }
    progress.set_local_progress(kDetected);

    const bool separate = diarize && sources.them && !them_spans.empty();
    const float spoken = static_cast<float>(speech_length(mic_spans) + speech_length(them_spans));
    const float weight = separate ? kSeparationWeight * static_cast<float>(speech_length(them_spans)) : 0.0f;
    const float total = std::max(weight + spoken, 1.0f);
    float done = 0;
    const auto shown = [&] {
        progress.set_local_progress(kDetected + (1.0f - kDetected) * std::min(done / total, 1.0f));
    };
    const auto credit = [&](uint64_t samples) {
        done += static_cast<float>(samples);
        shown();
    };

    std::optional<std::string> failure;
    TrackResults out;
    if (sources.mic)
        out.mic = transcribe::transcribe_pieces(failure, recognise, mic, plain_pieces(mic_spans), false, credit);
    if (sources.them) {
        if (separate) {
            if (parts.stopping && parts.stopping()) return Error(kCutByStop);
            float credited = 0;
            const auto separating = [&](float fraction) {
                done += weight * (fraction - credited);
                credited = fraction;
                shown();
            };
            TRY(std::vector<local::diarize::SpeakerTurn> turns, parts.diarize(them, them_spans, separating));
            out.them = transcribe::transcribe_pieces(failure, recognise, them, transcribe::speaker_pieces(turns), true,
                                                     credit);
        } else {
            out.them =
                transcribe::transcribe_pieces(failure, recognise, them, plain_pieces(them_spans), false, credit);
        }
    }
    if (failure) return Error(*failure);
    return out;
}

Result<TrackResults> transcribe_on_this_pc(NotesEngine& engine, int64_t id, const Note& note,
                                           const std::string& provider, bool diarize, const std::string& language) {
    return transcribe_on_this_pc(engine, id, note, provider, diarize, language, local_pass_parts(engine));
}

}  // namespace mondrel::notes
