#pragma once
// What the user decided about a note, carried onto a new transcript of it. A new transcript
// has new speaker keys and new line times, so every decision moves by time overlap: the names
// given to speakers, the speakers and stretches left out of the note (with a notice saying what
// moved or got lost), and the names tagged on voices during the meeting. None of these can
// fail: what matches nothing is dropped and, for exclusions, reported in the notice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"

namespace mondrel::notes {

// Gives the new speakers the names of the old named speakers (not the microphone's) they overlap
// most. `old_lines` are the note's previous lines followed by its previous left-out lines. A new
// speaker takes a name (as stored, with its by_voice flag) only when the overlap is at least
// half of its own talking time; each name goes to one speaker, each speaker gets one name, the
// largest overlaps first.
void carry_names(const std::vector<Segment>& old_lines, const std::vector<Speaker>& old_speakers,
                 const std::vector<Segment>& new_lines, std::vector<Speaker>& new_speakers);

// The new lines split by the note's exclusions, the exclusions rebuilt on the new speaker keys,
// and the notice for the user when any of them moved or got lost.
struct Reapplied {
    std::vector<Segment> kept;      // in the given order
    std::vector<Segment> left_out;  // by start, then end
    std::vector<Exclusion> items;
    std::optional<std::string> notice;
    bool operator==(const Reapplied&) const = default;
};

// A line is left out when at least half of it lies under exclusion ranges (a line without length:
// when its start lies in one). Each old exclusion becomes one item per speaker key among the
// lines it now leaves out; items of one key merge. The user's own side is never left out whole.
Reapplied reapply_exclusions(std::vector<Segment> lines, const std::vector<Exclusion>& items,
                             const std::vector<Speaker>& speakers);

// Names tagged on voices during the meeting, given to the speakers whose lines they cover: a
// pair needs at least 1,500 ms of overlap and at least half of the tag's time; the largest
// overlaps first, each name to one speaker, each speaker one name. The user's own lines ("me")
// take no tag name.
NamesMap speakers_from_tags(const std::vector<Segment>& lines, const std::vector<VoiceTag>& tags);

// The entries of `names` whose name is the name (byte for byte) of a tag of the note that may
// teach the voices database (learn set).
NamesMap tags_to_learn(const NamesMap& names, const std::vector<VoiceTag>& tags);

// A speaker key as a label in exclusion names and notices: "A left-out stretch" for no key,
// "Speaker 1 · mic" for "me", else "Speaker" and the key's ASCII digits, or the key itself when
// it has none.
std::string stretch_label(std::string_view key);

// "Speaker" and the number of the first speaker with that key ("me" never matches one), else
// stretch_label.
std::string numbered_label(std::string_view key, const std::vector<Speaker>& speakers);

}  // namespace mondrel::notes
