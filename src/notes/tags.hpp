#pragma once
// Tag edits of notes: adding one tag, and renaming or removing a tag on every note.
#include <cstdint>
#include <string>

#include "notes/engine.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

// Appends the tag as sent, cleaned, unless the note has it; a suggested tag equal to the text as
// sent is taken as accepted.
void add_tag(Note& note, const std::string& sent);
// Every note carrying a tag named exactly `from` loses it; `to` (cleaned) takes its place when the
// note doesn't carry it yet. Answers the number of notes that carried `from`.
uint64_t retag(NotesEngine& engine, const std::string& from, const std::string& to);

}  // namespace mondrel::notes
