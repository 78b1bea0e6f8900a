#pragma once
// Text readers that cut Markdown notes into searchable passages: the bounded file reader, the
// front matter splitter, table rows, Markdown paragraphs, transcript lines of other note takers
// and of our own transcript.md, clock times and the name-list form of the passages table.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace mondrel::search {

// One searchable piece of a source before it is written to the passages table.
struct Passage {
    std::optional<int64_t> ms;
    std::string speaker;
    std::string text;
    std::string part;  // "title", "summary", "notes", "transcript" or "action"
    bool operator==(const Passage&) const = default;
};

// Lines of a text: split at "\n", a "\r" right before it belongs to the break, a final line
// without "\n" counts, and a text ending in "\n" has no empty last line.
std::vector<std::string_view> text_lines(std::string_view text);
// Removes leading and trailing Unicode white space without copying.
std::string_view trim_view(std::string_view s);
std::string_view trim_end_view(std::string_view s);
// Removes every occurrence of `what`.
std::string remove_all(std::string_view s, std::string_view what);

namespace index {

// The body of a Markdown text without its front matter (a sub-range of the input).
std::string_view split_front_matter(std::string_view text);
// Passages of part "summary" cut from a Markdown text (front matter removed).
std::vector<Passage> markdown_passages(std::string_view text);
// Ends the passage being built: adds it (prefixed "heading: ") when not blank, and empties it.
void push_passage(std::vector<Passage>& out, std::string& building, const std::string& heading);
// The transcript lines and typed notes of our own transcript.md.
std::vector<Passage> transcript_md_lines(std::string_view text);
// "m:ss", "h:mm:ss" with an optional fraction after "." or "," → milliseconds.
std::optional<int64_t> parse_clock_ms(std::string_view text);

}  // namespace index

namespace folders {

inline constexpr uint64_t kMaxNoteFileBytes = 20'971'520;

// The file's text when it is a regular file of at most 20 MiB: invalid UTF-8 replaced by
// U+FFFD, leading U+FEFF removed. None for anything else (never blocks, never follows a link).
std::optional<std::string> read_note_file(const std::filesystem::path& path);
// The cells of a Markdown table row ("**" removed, trimmed; empty cells kept).
std::vector<std::string> table_cells(std::string_view line);
// Transcript passages (parts "transcript" and "notes") from another note taker's transcript.
std::vector<Passage> parse_transcript_lines(std::string_view text);
// ",a,b," from the names trimmed and lower-cased; ",," for none.
std::string list_key(const std::vector<std::string>& names);

const Regex& time_speaker_regex();
const Regex& bold_name_time_regex();
const Regex& bracket_time_regex();
const Regex& name_colon_regex();
// The marker line written where a stretch was left out of a meeting.
const Regex& exclusion_marker_regex();

}  // namespace folders

}  // namespace mondrel::search
