#pragma once
// A meeting note's two tracks transcribed on this computer: speech found with the voice
// detector, cut into pieces for the local recogniser, the other side's voices told apart when
// asked, and the note's stage kept at "local N" while it works.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "local/diarize.hpp"
#include "local/transcribe.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"
#include "notes/tracks/track.hpp"
#include "notes/tracks/transcribe.hpp"

namespace mondrel::notes {

inline constexpr const char* kUnknownModel = "Unknown model";

// The note's stage while the pass works: "local 0" at first, then at most one "local N" per
// multiple of 5 below 100, each through the note edit.
class LocalProgress {
public:
    LocalProgress(NotesEngine& engine, int64_t id) : engine_(engine), id_(id) {}
    // Writes "local {percent}" whatever was shown before (the pass's first stage).
    void show(uint32_t percent);
    // The fraction of the whole pass done: shown when it reaches the next multiple of 5 below 100.
    void set_local_progress(float fraction);
    uint32_t last_shown() const { return last_; }

private:
    NotesEngine& engine_;
    int64_t id_;
    uint32_t last_ = 0;
};

namespace transcribe {

// One stretch handed to the recogniser: [start, end) in samples, and its speaker (0 when the
// voices were not told apart).
struct Piece {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t speaker = 0;
    bool operator==(const Piece&) const = default;
};

using Recognise = std::function<Result<std::string>(std::span<const float>)>;

// Runs the recogniser over the pieces in order and answers the track's segments. The failure
// cell is shared by both tracks of a pass: once it holds a message no piece runs; a failing piece
// puts its message there. Each piece is credited with its length through `credit`.
std::vector<TrackSegment> transcribe_pieces(std::optional<std::string>& failure, const Recognise& recognise,
                                            std::span<const float> samples, const std::vector<Piece>& pieces,
                                            bool with_speakers, const std::function<void(uint64_t)>& credit);

// The labelled stretches of the speaker separation as pieces of at most 25 s: a stretch starts
// no earlier than the previous piece's end (else dropped when nothing is left); one that follows
// its own speaker within 0.5 s extends that piece while it stays within 25 s; longer stretches
// are cut into equal pieces.
std::vector<Piece> speaker_pieces(const std::vector<local::diarize::SpeakerTurn>& turns);

}  // namespace transcribe

// What the pass runs; the program's are `local_pass_parts()`, tests put in fakes.
struct LocalPassParts {
    // The recogniser of a catalogue model for a language (none: detected).
    std::function<Result<transcribe::Recognise>(const std::string& model, const std::optional<std::string>& language)>
        recogniser;
    // The speech spans of a track (ordered sample spans).
    std::function<Result<std::vector<local::Span>>(std::span<const float>)> detect;
    // The other side's voices: labelled stretches of the spans. `progress` gets the fraction of
    // the separation done.
    std::function<Result<std::vector<local::diarize::SpeakerTurn>>(
        std::span<const float>, const std::vector<local::Span>&, const std::function<void(float)>& progress)>
        diarize;
    // Whether the program is ending (checked between pieces); none: never.
    std::function<bool()> stopping;
};

// Whether the program's stop has begun for the notes worker: it closes the worker's queue first.
bool worker_stopping(const NotesEngine& engine);

// The local engine, Silero in the support folder, the speaker model of the models folder, and
// the end of the notes worker's queue as the stop.
LocalPassParts local_pass_parts(NotesEngine& engine);

// The pass with the given parts. Errors: "Unknown model", the audio's, the recogniser's load,
// "voice detection didn't load", the speaker model's, the first failing piece's, or
// kCutByStop when the program's stop came between pieces.
Result<TrackResults> transcribe_on_this_pc(NotesEngine& engine, int64_t id, const Note& note,
                                           const std::string& provider, bool diarize, const std::string& language,
                                           const LocalPassParts& parts);

}  // namespace mondrel::notes
