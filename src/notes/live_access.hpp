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

namespace live {

// The bodies of the live window's naming steps. Each finds the running live transcript (the
// recording lock is let go first), runs the step under the live lock and, when the step changed
// something (named, token not 0), logs "live: speakers named" and sends the window the new names
// with the changed lines. "No live transcript", or the poisoned-lock text for a damaged lock.
Result<NamingResult> name_speaker(NotesEngine& engine, const std::string& key, std::string_view name,
                                  std::optional<uint64_t> at_ms, bool force);
// `whole`: the line's whole speaker is named or joined; else the one line is moved or named.
Result<NamingResult> fix_line(NotesEngine& engine, uint64_t line, bool whole, const FixTarget& target, bool force);
Result<NamingResult> merge_speakers(NotesEngine& engine, const std::string& from, const std::string& into);
// The speaker to name now, or none.
Result<std::optional<SpeakerLock>> lock_speaker_now(NotesEngine& engine);
// Takes back the pending naming step: "Too late to undo that one." unless `token` is its token.
// Logs "live: naming undone" and sends the window the restored state.
Status undo_naming(NotesEngine& engine, uint64_t token);

// The names offered for a speaker.
struct PeopleChoices {
    std::vector<std::string> recent;
    std::vector<std::string> known;
    // {"recent": [...], "known": [...]}
    json::OJson to_json() const;
};
// How many names `known` offers at most.
inline constexpr size_t kKnownPeople = 40;
// The speaker names of every stored note, each once (A-Z without case; the newest note's form
// wins), sorted by their lower-case form in byte order.
std::vector<std::string> recent_people(NotesEngine& engine);
// `recent` as given; `known` the stored notes' names, then the known voices' (when voices are on
// and the model is present), without blanks, the own label, `recent`'s names or repeats; at most
// 40.
PeopleChoices people(NotesEngine& engine, std::vector<std::string> recent);
// `recent`: the names typed during the running meeting (empty without one).
PeopleChoices offer_people(NotesEngine& engine);

}  // namespace live

// How many names `notes_people` offers from the newest notes.
inline constexpr size_t kRecentPeople = 8;
// `recent`: the first 8 speaker names of the newest notes (without the own label).
live::PeopleChoices notes_people(NotesEngine& engine);

// Drops a marker into the recording's note: "Unknown marker" for a kind other than "action",
// "callout", "decision" or "", "Not recording", or the poisoned-lock text. The entry is answered
// also when the note could not be stored.
Result<Typed> add_marker(NotesEngine& engine, const std::string& kind, const std::string& text);
json::OJson typed_entry_json(const Typed& t);

}  // namespace mondrel::notes
