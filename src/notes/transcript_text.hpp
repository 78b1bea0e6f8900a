#pragma once
// A note's transcript as one plain text: what the summary request, the questions about a note
// and the MCP server's read_note hand on.
#include <string>

#include "notes/note.hpp"

namespace mondrel::notes {

// One line per transcript line, "[{clock}] {speaker label}: {text trimmed}", joined by "\n"
// with none after the last; the empty text for a note without lines.
std::string transcript_text(const Note& note);

}  // namespace mondrel::notes
