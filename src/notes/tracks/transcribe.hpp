#pragma once
// The final transcript of a meeting note: both tracks through the chosen speech service (or the
// pass on this PC), the dictations and the echo taken out, the tracks merged, the user's earlier
// decisions carried over, and the transcript fields saved on the note.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"
#include "notes/tracks/track.hpp"
#include "notes/worker.hpp"

namespace mondrel::notes {

// The result of each track: absent when its channel was not recorded.
struct TrackResults {
    std::optional<std::vector<TrackSegment>> mic;
    std::optional<std::vector<TrackSegment>> them;
};

// Transcribes the note's audio and saves its transcript; `options` none: the settings' choice (a
// first transcription), else a redo's. Answers whether the transcript has at least one line, or
// the sentence the note fails with. Blocks; refuses to run on a network worker thread.
Result<bool> transcribe_note(NotesEngine& engine, int64_t id, const std::optional<TranscribeOptions>& options);
// The same with another limit for each cloud track's request than the program's 600 s.
Result<bool> transcribe_note(NotesEngine& engine, int64_t id, const std::optional<TranscribeOptions>& options,
                             std::chrono::milliseconds cloud_limit);

// Both tracks transcribed on this computer with the local model of `provider` ("local:<model>"),
// the other side's voices told apart when `diarize` is set (notes/tracks/this_pc.hpp).
Result<TrackResults> transcribe_on_this_pc(NotesEngine& engine, int64_t id, const Note& note,
                                           const std::string& provider, bool diarize, const std::string& language);

}  // namespace mondrel::notes
