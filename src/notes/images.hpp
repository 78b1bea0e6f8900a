#pragma once
// Storing a new picture in a note: the file in the note folder's "images" folder, named after the
// moment of the meeting it belongs to, and its entry in the note.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "notes/engine.hpp"

namespace mondrel::notes {

// The name an image gets without its extension: "{HHMM} at {m}m{ss}s", where HHMM is the clock
// time of `created_at` (in its own UTC offset) plus the offset, and m, ss the offset's whole
// minutes and remaining seconds. HHMM is "0000" when `created_at` is not an RFC 3339 stamp.
std::string image_file_stem(std::string_view created_at, uint64_t offset_ms);

// Saves `bytes` as "<stem>.png" (else "<stem>-2.png", "-3", ... for the first free name) in the
// note folder's "images" folder and lists it in the note at `offset_ms`, kept in offset order;
// answers the file's name. "Note not found" when there is no note; the system's error when the
// folder can't be made; "Couldn't save the image: {}" when the file can't be written, or when
// the note can't be updated afterwards, in which case the written file is removed again, so a
// failure never leaves a file the note doesn't list.
Result<std::string> add_image(NotesEngine& engine, int64_t id, std::string_view bytes, uint64_t offset_ms,
                              const std::string& source);

}  // namespace mondrel::notes
