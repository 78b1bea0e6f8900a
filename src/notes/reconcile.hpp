#pragma once
// The start-up check that every note's row names the folder its files are in.
#include <cstddef>

#include "notes/store.hpp"

namespace mondrel::notes {

// For each note whose folder is missing, looks in the folder's parent for the folder that still
// belongs to it (a rename cut short by a crash leaves the row naming the old path) and points the
// row there: first a folder whose marker names the note, else an older marked folder without an
// id whose Markdown has the note's date line (the most recently written one). Folders other
// notes' rows name are never taken, and nothing on disk is moved or deleted. Answers the number
// of notes relinked.
size_t reconcile_note_folders(NotesCore& core);

}  // namespace mondrel::notes
