// The final transcript of a meeting note, step by step: choice of service, the two tracks at
// once, clean-up, merge, the user's earlier decisions, and one save of the transcript fields.
#include "notes/tracks/transcribe.hpp"

#include <chrono>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "dictation/replacements.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "net/runtime.hpp"
#include "notes/edit.hpp"
#include "notes/store.hpp"
#include "notes/stt_choice.hpp"
#include "notes/tracks/carry.hpp"
#include "notes/tracks/cleanup.hpp"
#include "notes/tracks/cloud.hpp"
#include "notes/tracks/sources.hpp"
#include "notes/tracks/this_pc.hpp"
#include "notes/tracks/voice_names.hpp"
#include "stt/provider.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
constexpr const char* kLocalPrefix = "local:";

std::string note_line(int64_t id, const std::string& rest) { return "note " + std::to_string(id) + rest; }

int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool is_local(const std::string& provider) { return provider.rfind(kLocalPrefix, 0) == 0; }

// A cloud failure that could have gone to this computer instead, or the program's stop.
struct CloudFailure {
    stt::SttError error;
    bool stopped = false;
};

// How often a wait for a track looks whether the program is ending: work the runtime takes
// after its stop is dropped without an answer.
constexpr auto kStopCheck = std::chrono::milliseconds(200);

// Both tracks sent at once on the runtime; the thread waits for both (one failing does not
// stop the other). A failure: the microphone track's first.
Result<TrackResults, CloudFailure> cloud_tracks(net::Runtime& runtime, const net::Client& client,
                                                const TrackOptions& options, bool diarize_other,
                                                std::optional<std::string> mic_copy,
                                                std::optional<std::string> them_copy) {
    using Outcome = transcribe::TrackOutcome;
    if (runtime.stopping()) return CloudFailure{stt::SttError{}, true};
    std::optional<net::Handle<Outcome>> mic_op, them_op;
    if (mic_copy && !mic_copy->empty())
        mic_op.emplace(runtime.start(transcribe::cloud_track(std::move(*mic_copy), "audio/ogg", "audio.ogg", client,
                                                             options, false)));
    if (them_copy && !them_copy->empty())
        them_op.emplace(runtime.start(transcribe::cloud_track(std::move(*them_copy), "audio/ogg", "audio.ogg",
                                                              client, options, diarize_other)));
    TrackResults out;
    std::optional<stt::SttError> failed;
    bool stopped = false;
    const auto take = [&](bool present, std::optional<net::Handle<Outcome>>& op,
                          std::optional<std::vector<TrackSegment>>& into) {
        if (!present) return;
        if (!op) {
            into.emplace();
            return;
        }
        std::optional<Outcome> waited;
        while (!(waited = op->wait_for(kStopCheck))) {
            if (runtime.stopping()) {
                stopped = true;
                return;
            }
        }
        Outcome r = std::move(*waited);
        if (r) {
            into = std::move(r).value();
        } else if (!failed) {
            failed = std::move(r).error();
        }
    };
    take(mic_copy.has_value(), mic_op, out.mic);
    if (!stopped) take(them_copy.has_value(), them_op, out.them);
    if (stopped) return CloudFailure{stt::SttError{}, true};
    if (failed) return CloudFailure{std::move(*failed)};
    return out;
}

// The voices step, with voice recognition on and the speaker model present.
void name_by_voice(NotesEngine& engine, const Note& note, const std::vector<Segment>& kept, const NamesMap& tag_names,
                   std::vector<Speaker>& speakers, bool first) {
    const settings::Settings s = engine.settings();
    if (!s.voices.enabled || !voices::model_present()) return;
    notes::name_by_voice(VoiceNaming{engine.services.spool_root, own_label(s.profile.name), first}, note, kept,
                         tag_names, speakers);
}

}  // namespace

Result<bool> transcribe_note(NotesEngine& engine, int64_t id, const std::optional<TranscribeOptions>& options) {
    return transcribe_note(engine, id, options, TrackOptions{}.timeout);
}

Result<bool> transcribe_note(NotesEngine& engine, int64_t id, const std::optional<TranscribeOptions>& options,
                             std::chrono::milliseconds cloud_limit) {
    if (net::Runtime::on_worker_thread()) return Error("A note can't be transcribed on a network thread");
    const settings::Settings s = engine.settings();
    std::optional<Note> loaded = get_note(*engine.core, id);
    if (!loaded) return Error(kNoteNotFound);
    const Note note = std::move(*loaded);

    // The stage shows while the transcript is made; a missing note is found again at the end.
    (void)edit_note(engine, id, [](Note& n) { n.stage = "transcribing"; });

    std::string provider = options ? options->provider : s.notes.engine;
    std::string model = options ? options->model : s.notes.engine_model;
    const bool diarize = options ? options->diarize : s.notes.diarize;
    const stt::CustomList& custom = s.speech.custom;
    if (!known_stt_provider(provider)) return Error(stt_not_for_notes(stt::provider_name(provider, custom)));
    model = stt_model_or_default(provider, model);
    const auto clock = std::chrono::steady_clock::now();
    const std::string& language = s.dictation.language;

    TrackResults tracks;
    bool on_this_pc = is_local(provider);
    if (!on_this_pc) {
        auto key = stt::key_for(provider);
        if (!key) {
            if (keys::closed()) return Error(kCutByStop);
            return Error(stt::error_text(stt::provider_name(provider, custom), key.error()));
        }
        TRY(TrackSources sources, retranscribe_sources(engine.services.spool_root, note));
        const auto folder = spool_folder(engine.services.spool_root, id);
        TRY(std::optional<std::string> mic_copy, encode_spool(folder, sources.mic, "mic-up.ogg"));
        TRY(std::optional<std::string> them_copy, encode_spool(folder, sources.them, "them-up.ogg"));
        TrackOptions track = transcribe::track_options(s, provider, model, std::move(key).value());
        track.timeout = cloud_limit;
        const bool diarize_other = diarize && (provider == "deepgram" || provider == "elevenlabs");
        net::Runtime& runtime = engine.services.runtime ? *engine.services.runtime : net::shared_runtime();
        auto sent = cloud_tracks(runtime, engine.services.http, track, diarize_other, std::move(mic_copy),
                                 std::move(them_copy));
        if (sent) {
            tracks = std::move(sent).value();
        } else {
            const stt::SttError& e = sent.error().error;
            // The program's stop drops open transfers: not the note's fault, nor a reason to
            // transcribe here.
            if (sent.error().stopped || runtime.stopping() || worker_stopping(engine)) return Error(kCutByStop);
            const local::ModelInfo* fallback =
                e.kind == stt::SttError::Kind::Network ? local::pick_for_language(language) : nullptr;
            if (!fallback) return Error(stt::error_text(stt::provider_name(provider, custom), e));
            log::info(kTarget, note_line(id, ": " + provider + " unreachable, transcribing on this PC"));
            provider = kLocalPrefix + fallback->id;
            model = fallback->id;
            on_this_pc = true;
        }
    }
    if (on_this_pc) {
        TRY(tracks, transcribe_on_this_pc(engine, id, note, provider, diarize, language));
    }

    // Dictations made into other applications while the meeting recorded.
    if (s.notes.keep_dictation_out && tracks.mic && !engine.services.spool_root.empty()) {
        if (auto start = parse_time_ms(note.created_at)) {
            const auto history = engine.services.spool_root.parent_path() / "history.db";
            auto spans = dictation_spans(history, note.created_at, *start + static_cast<int64_t>(note.duration_ms));
            Undictated kept = drop_dictation_turns(std::move(*tracks.mic), spans, *start);
            tracks.mic = std::move(kept.lines);
            if (kept.removed > 0)
                log::info(kTarget, note_line(id, ": " + std::to_string(kept.removed) +
                                                     " mic turns were dictation, left out"));
        }
    }
    log::info(kTarget, note_line(id, ": transcribed in " + std::to_string(ms_since(clock)) + " ms (" + provider +
                                         " " + model + "): mic " + std::to_string(tracks.mic ? tracks.mic->size() : 0) +
                                         " turns, other " + std::to_string(tracks.them ? tracks.them->size() : 0) +
                                         " turns"));

    const std::string own = own_label(s.profile.name);
    const auto echo = echo_spans(engine.services.spool_root, note);
    if (!echo.empty()) {
        uint64_t total = 0;
        for (const auto& span : echo) total += span.end_ms > span.start_ms ? span.end_ms - span.start_ms : 0;
        log::info(kTarget, note_line(id, ": the mic heard the speakers for " + std::to_string(total / 1000) +
                                             " s; those lines are theirs"));
    }
    MergedTranscript merged = merge_tracks(tracks.mic, tracks.them, echo, note.speakers, own);

    if (options) {
        std::vector<Segment> old_lines = note.segments;
        old_lines.insert(old_lines.end(), note.left_out.begin(), note.left_out.end());
        carry_names(old_lines, note.speakers, merged.lines, merged.speakers);
    }

    Reapplied split;
    if (!note.exclusions.items.empty()) {
        split = reapply_exclusions(std::move(merged.lines), note.exclusions.items, merged.speakers);
        if (!split.left_out.empty())
            log::info(kTarget, note_line(id, ": " + std::to_string(split.left_out.size()) +
                                                 " lines stay out of the note (not part of the meeting)"));
    } else {
        split.kept = std::move(merged.lines);
    }

    NamesMap tag_names;
    if (!note.voice_tags.empty()) {
        std::vector<Segment> others;
        for (const auto& line : split.kept)
            if (line.speaker != "me") others.push_back(line);
        const NamesMap tagged = speakers_from_tags(others, note.voice_tags);
        for (auto& sp : merged.speakers) {
            auto it = tagged.find(sp.key);
            if (it != tagged.end() && text::trim(sp.name).empty()) {
                sp.name = it->second;
                tag_names[sp.key] = it->second;
            }
        }
    }

    name_by_voice(engine, note, split.kept, tag_names, merged.speakers, !options.has_value());

    const auto replacements = dictation::replacements_of(s);
    for (auto& line : split.kept) line.text = dictation::apply_replacements(line.text, replacements);

    const std::string shown = stt::provider_name(provider, custom);
    const std::string stt_label = on_this_pc ? "On this PC · " + shown : shown + " · " + model;

    const bool any = !split.kept.empty();
    // A save that fails is the job's failure: going on would mark the note ready without its
    // transcript and remove the spool it was made from. A note deleted meanwhile saves nothing.
    auto saved = edit_note(engine, id, [&](Note& n) {
        n.segments = split.kept;
        n.left_out = split.left_out;
        n.exclusions.items = split.items;
        n.exclusions.notice = split.notice;
        n.speakers = merged.speakers;
        n.stt = stt_label;
    });
    if (!saved) return std::move(saved).error();
    return any;
}

}  // namespace mondrel::notes
