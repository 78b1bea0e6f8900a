#pragma once
// Changes to a finished note: the one edit sequence every edit runs (load, change, folder
// rewrite, version-checked save, "note-changed"), the undo copies, the summary generations, and
// the speaker edits (naming, "this is me", merging).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

inline constexpr const char* kNoteNotFound = "Note not found";
inline constexpr const char* kSpeakerLeftOut = "That speaker is left out of this note. Include them again first.";
inline constexpr const char* kChangedWhileSaving = "The note changed while it was being saved. Try again.";

// A change to a note in memory. It may run more than once (on a fresher note) before the save.
using Change = std::function<void(Note&)>;

// The answer of an edit: the changed note, no note (missing, unreadable, lock broken), or a
// failure sentence when the change could not be saved.
using EditResult = Result<std::optional<Note>>;

// Loads the note, applies the change, rewrites its folder and saves it in a transaction that
// first reads the row again: when another writer changed it meanwhile, the change is applied
// again to that note (at most three tries); the engine's `before_save` runs before each save. Only a saved change is announced ("note-changed")
// and marks the note written; a failed save leaves the folder showing the stored note.
EditResult edit_note(NotesEngine& engine, int64_t id, const Change& change);

// The note as stored (not the display form) becomes the note's undo copy.
void keep_undo_copy(NotesEngine& engine, int64_t id);
// The note's undo copy, left in place; none when there is none.
std::optional<Note> undo_copy(NotesEngine& engine, int64_t id);
// Drops the note's undo copy.
void drop_undo_copy(NotesEngine& engine, int64_t id);

// The note as stored before an undoable edit, read when made. It becomes the note's undo copy
// only through keep(): an edit that is refused or not saved leaves the last copy as it was.
class PendingUndo {
public:
    PendingUndo(NotesEngine& engine, int64_t id);
    void keep();

private:
    NotesEngine& engine_;
    int64_t id_;
    std::optional<Note> before_;
};
// Adds 1 to the note's summary generation and answers the new value (0 when the lock is broken).
uint64_t bump_summary_generation(NotesEngine& engine, int64_t id);
uint64_t summary_generation(NotesEngine& engine, int64_t id);

// Sets a transcript line's text, keeping its first wording in `original` while it differs.
void set_line_text(Segment& line, std::string text);

// Speaker edits.
void set_speaker_name(Note& note, std::string_view key, std::string_view name);
bool speaker_is_left_out(const Note& note, std::string_view key);
// Left out as a whole: a whole exclusion item, or every line in left_out.
bool speaker_left_out_whole(const Note& note, std::string_view key);
EditResult rename_speaker(NotesEngine& engine, int64_t id, const std::string& key, const std::string& name);
// Whether naming this speaker may teach the program the voice.
bool should_learn_voice(const Note& note, std::string_view key, std::string_view trimmed_name,
                        std::string_view own_label);
std::optional<std::string> merge_speakers_check(NotesEngine& engine, int64_t id, std::string_view from,
                                                std::string_view into);
void merge_speakers(Note& note, std::string_view into, std::string_view from);
// The whole merge: same keys answer the note; refusals are errors; none when the note is missing.
EditResult merge_speaker_into(NotesEngine& engine, int64_t id, const std::string& from, const std::string& into);

}  // namespace mondrel::notes
