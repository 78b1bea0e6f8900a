#pragma once
// Shared pieces of the notes command bodies.
#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "notes/edit.hpp"

namespace mondrel::commands_notes {

namespace args = commands::args;

namespace detail {
commands::Answer note_answer(const notes::Note& n);
commands::Answer edit_answer(notes::EditResult r, const char* missing);
commands::Answer result_answer(Result<notes::Note> r);
}  // namespace detail

// Line, word, image, rename, delete and snip commands.
void register_line_commands(commands::Dispatcher& d);
// Recording commands: record, stop, discard, next meeting, pause and the rest.
void register_recording_commands(commands::Dispatcher& d);
// Tag commands.
void register_tag_commands(commands::Dispatcher& d);
// The live window's notes commands: its picture, naming, markers and questions.
void register_live_commands(commands::Dispatcher& d);

}  // namespace mondrel::commands_notes
