#pragma once
// The live window's reach into the running recording: the whole live picture in one answer,
// the naming steps with their log line and window update, the names offered for a speaker, and
// the markers dropped into the note.
//
// Locks: the recording lock is let go before the live lock is taken (the naming steps, the names
// offered), or the live lock is taken inside it (the live picture, a marker's context); the notes
// db lock is never held together with the live lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/live/naming.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

inline constexpr const char* kNoLiveTranscript = "No live transcript";
inline constexpr const char* kNotRecording = "Not recording";
inline constexpr const char* kUnknownMarker = "Unknown marker";
// A marker's context: the latest line, cut to this many characters.
inline constexpr size_t kMarkerContext = 200;

// The live window's picture of the running recording ({"id", "kind", "user", "lines", "names",
// "suggest", "talking", "talking_prev", "error", "typed", "images", "pin"}); none while nothing
// records, its note can't be read or the recording lock is damaged.
std::optional<json::OJson> live_state(NotesEngine& engine);

// The running recording's live transcript; "No live transcript" without one, the poisoned-lock
// text for a damaged recording lock. The recording lock is let go before this returns.
Result<live::LivePtr> running_live(NotesCore& core);

// One naming step under the live lock. A step that changed something logs "live: speakers named"
// and sends the window the new names with the changed lines.
Result<live::NamingOutcome> naming_step(NotesEngine& engine, const std::function<live::NamingOutcome(live::LiveFields&)>& step);
// The speaker to name now, or none.
Result<std::optional<live::SpeakerLock>> lock_speaker_now(NotesEngine& engine);
// Takes back the latest naming step: "Too late to undo that one." unless `token` is its token.
Status undo_naming(NotesEngine& engine, uint64_t token);

// The names offered for a speaker.
struct PeopleChoices {
    std::vector<std::string> recent;
    std::vector<std::string> known;
    json::OJson to_json() const;
};
// How many names `recent` offers from past notes, and `known` at most.
inline constexpr size_t kRecentPeople = 8;
inline constexpr size_t kKnownPeople = 40;
// The speaker names of every note, newest note first, each once (ASCII case), sorted by their
// lower-case form.
std::vector<std::string> recent_people(NotesEngine& engine);
// `recent` as given; `known` the past notes' names, then the known voices' (when voices are on
// and the model is present), without the own label, `recent`'s names or repeats; at most 40.
PeopleChoices people(NotesEngine& engine, std::vector<std::string> recent);
// `recent`: the first 8 names of the newest notes.
PeopleChoices notes_people(NotesEngine& engine);
// `recent`: the names typed during the running meeting (empty without one).
PeopleChoices people_for_live(NotesEngine& engine);

// Drops a marker into the recording's note: "Unknown marker" for a kind other than "action",
// "callout", "decision" or "", "Not recording", or the poisoned-lock text. The entry is answered
// also when the note could not be stored.
Result<Typed> add_marker(NotesEngine& engine, const std::string& kind, const std::string& text);
json::OJson typed_entry_json(const Typed& t);

}  // namespace mondrel::notes
