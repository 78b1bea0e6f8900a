#pragma once
// Leaving talk out of a finished note and including it again: lines move between `segments`
// and `left_out`, the note's exclusion items remember the stretches, and the summary is redone
// or marked out of date. Also the pattern of the marker lines transcript.md shows for them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"

namespace mondrel::notes::exclude {

inline constexpr const char* kNothingToLeaveOut = "Nothing to leave out";
inline constexpr const char* kNothingToInclude = "Nothing to include";
inline constexpr const char* kWaitUntilReady = "Wait until the note is ready.";
inline constexpr const char* kNotInNote = "That speaker isn't in this note";
inline constexpr const char* kOwnSideWhole =
    "Your own side can't be left out as a whole. Leave out single lines instead.";
inline constexpr const char* kNothingLeftOut = "There was nothing to leave out.";
inline constexpr const char* kNothingIncluded = "There was nothing to include.";

// Lines moved, or a refusal sentence.
Result<size_t> leave_out_speaker(Note& note, std::string_view key);
size_t leave_out_lines(Note& note, size_t index, bool following);
size_t include_speaker_again(Note& note, std::string_view key);
size_t include_line_again(Note& note, size_t index);
Exclusion& exclusion_for(Note& note, std::string_view key, bool whole);
// Adds spans to a list and joins those that overlap or touch; the list ends in time order.
void merge_spans(std::vector<Span>& spans, uint64_t start, uint64_t end);
void merge_spans(std::vector<Span>& spans, const std::vector<Span>& more);
// Marks the summary's state after a change; true when a summary redo is to be queued.
bool set_pending(Note& note, std::string_view kind, bool summaries_available);

Result<Note> leave_out(NotesEngine& engine, int64_t id, const std::optional<std::string>& key,
                       std::optional<uint64_t> index, std::optional<bool> following);
Result<Note> include_again(NotesEngine& engine, int64_t id, const std::optional<std::string>& key,
                           std::optional<uint64_t> index);
// Clears the note's exclusion notice; none when there is no such note.
Result<std::optional<Note>> notice_read(NotesEngine& engine, int64_t id);
// Adds "excluded" to the voice history of the person with this name; quiet on every failure.
void add_voice_event(NotesEngine& engine, const std::string& name);

// A whole line "*[Not part of the meeting · {start}–{end}]*" (or with one clock text): the
// start and, when present, the end.
struct Marker {
    std::string start;
    std::optional<std::string> end;
};
// The marker pattern's source text.
extern const char* const kMarkerPattern;
std::optional<Marker> match_marker(std::string_view line);

}  // namespace mondrel::notes::exclude
