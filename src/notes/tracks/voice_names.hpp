#pragma once
// The voices step of a note's final transcript: voices learned from the names tagged during the
// meeting, then the speakers still without a name named (or a name suggested) by their voices.
#include <filesystem>
#include <string>
#include <vector>

#include "notes/note.hpp"

namespace mondrel::notes {

struct VoiceNaming {
    std::filesystem::path spool_root;  // where the note's audio is found
    std::string own;                   // the user's own label
    bool first = true;                 // a first transcription (not a redo)
};

// With voice recognition on and the speaker model present: the tag names (key to name) that may
// teach voices.db are checked against their voices and learned, and the other side's unnamed
// speakers with at least 4 s of clean speech are matched against the known people. `speakers`
// takes the names and suggestions; every failure is logged as the warning "voices: {}" and
// leaves the speakers as they are.
void name_by_voice(const VoiceNaming& pass, const Note& note, const std::vector<Segment>& kept,
                   const NamesMap& tag_names, std::vector<Speaker>& speakers);

}  // namespace mondrel::notes
