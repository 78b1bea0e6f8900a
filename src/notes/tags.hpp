#pragma once
// Tag edits of notes: adding one tag, and renaming or removing a tag on every note.
#include <cstdint>
#include <string>

#include "notes/engine.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

// Appends a cleaned tag unless the note has it; a suggested tag equal to it is taken as accepted.
void add_tag(Note& note, const std::string& tag);
// Every note carrying a tag named exactly `from` loses it; `to` (cleaned) takes its place when the
// note doesn't carry it yet. Answers the number of notes changed.
uint64_t retag(NotesEngine& engine, const std::string& from, const std::string& to);

}  // namespace mondrel::notes
