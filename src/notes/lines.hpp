#pragma once
// The remaining edits of a finished note: moving lines to another or a new speaker, replacing a
// word everywhere, deleting an image, renaming and deleting the note.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

inline constexpr const char* kCouldntMoveLine = "Couldn't move that line";

Result<Note> reassign_line(NotesEngine& engine, int64_t id, uint64_t index, const std::optional<std::string>& key,
                           const std::optional<std::string>& new_name, bool following);
std::string add_named_speaker(Note& note, const std::string& name);
size_t move_lines_to_speaker(Note& note, uint64_t index, std::string_view target, bool following);

// The note and the number of replacements, or a sentence.
Result<std::pair<Note, uint64_t>> replace_all(NotesEngine& engine, int64_t id, const std::string& search,
                                              const std::string& replacement, bool in_summary);
uint64_t replace_words(Note& note, std::string_view search, std::string_view replacement, bool in_summary);
// {"note":…,"count":n}
std::string replace_all_reply(const std::pair<Note, uint64_t>& result);

void delete_image(NotesEngine& engine, int64_t id, const std::string& file);
void remove_image_entries(const std::string& file, Note& note);

// Renames the note (title from the user); blanks answer the note unchanged.
Result<Note> rename(NotesEngine& engine, int64_t id, const std::string& title);
void rename_note(Note& note, std::string title);

// Deletes the note with its audio, the program's files in its folder, its spool folder and row.
Status delete_note(NotesEngine& engine, int64_t id);

}  // namespace mondrel::notes
