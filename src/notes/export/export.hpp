#pragma once
// A note exported into one file: its summary, transcript or recording as Markdown, plain text,
// SRT or WebVTT subtitles, the Opus recording itself, MP3 or M4A. PDF, HTML and Word documents
// are made elsewhere (the print window, the page, the Word writer); this module answers for them
// only where the routing needs a sentence.
//
// The namespace is `exports`: `export` is a reserved word of C++.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notes/note.hpp"
#include "platform/audio_writer.hpp"

namespace mondrel::notes {
struct NotesCore;
}

namespace mondrel::notes::exports {

enum class ExportPart { Summary, Transcript, Audio };
enum class ExportFormat { Md, Txt, Vtt, Srt, Pdf, Docx, Html, Opus, Mp3, M4a };

// Lower-case JSON names ("summary", "md") and the names the log shows ("Summary", "Md").
std::optional<ExportPart> part_from_name(std::string_view name);
std::optional<ExportFormat> format_from_name(std::string_view name);
std::string_view log_name(ExportPart part);
std::string_view log_name(ExportFormat format);

// Whether the part can be exported in that format at all.
bool available(ExportPart part, ExportFormat format);

// What an export includes. Text exports read only `title` and `images`.
struct Options {
    bool title = true;
    bool images = true;
    bool summary = true;
    bool actions = true;
    bool decisions = true;
    bool notes = true;
    bool transcript = false;
};
// A missing (or non-boolean) field keeps its default; unknown fields are ignored.
Options options_from_json(const json::Json& v);

enum class TextForm { Markdown, Plain };
enum class SubtitleForm { Srt, WebVtt };

// "{:02}:{:02}" below an hour, "{}:{:02}:{:02}" from there on.
std::string moment(uint64_t ms);

// The title and meta lines and a blank line, or "" with `title` off.
std::string header(const Note& note, const Options& options, TextForm form);
std::string summary_markdown(const Note& note, const Options& options);
std::string transcript_text(const Note& note, const Options& options, TextForm form);
// One cue per transcript line. A line break inside a text or a label (which would end the cue
// early) becomes one blank; WebVTT also writes "&", "<" and ">" of a text as entities, so a text
// can't open a tag, and drops ">" from the voice's name.
std::string subtitles(const Note& note, SubtitleForm form);
// file:///<percent-encoded absolute path of images/<file> in the note folder>.
std::string image_url(std::string_view note_folder, std::string_view file);
// A Markdown summary made plain, line by line; the result has no final line break.
std::string strip_regexes(std::string_view markdown);
std::string plain_line(std::string_view line);
// The text with every "**" taken out, left to right: of a run of stars an odd one stays.
std::string without_bold_marks(std::string_view text);

// The text of a text format, or the sentence that refuses it.
Result<std::string> render_text(const Note& note, ExportPart part, ExportFormat format, const Options& options);

// Ogg Opus to MP3 or M4A (nothing, or a sentence).
Status convert_audio(const std::filesystem::path& audio, const std::filesystem::path& target, bool m4a,
                     platform::AudioWriters& writers);

// The whole export of one note into `target`, for every format but HTML and Word: nothing, or
// the sentence the user sees. The file is written as "{target}.part" and renamed over the target
// only when complete, so a failed export never destroys a file that was there; the .part is
// removed on failure. Runs on the caller's thread (the command gives it a thread of its own).
Status run(NotesCore& core, int64_t note_id, ExportPart part, ExportFormat format, const Options& options,
           const std::filesystem::path& target, platform::AudioWriters& writers);

}  // namespace mondrel::notes::exports
