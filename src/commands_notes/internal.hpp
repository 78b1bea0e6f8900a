#pragma once
// Shared pieces of the notes command bodies.
#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include <filesystem>
#include <string_view>
#include <vector>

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
// A note's images, recording and folder, the summary copy and the Notes folder.
void register_file_commands(commands::Dispatcher& d);

// The file of a note's image: the guard, "Note not found", and "Image not found" for a name the
// note doesn't list (compared byte for byte), so no other file can be reached.
Result<std::filesystem::path> image_path(commands::Call& c, int64_t id, const std::string& file);
// Sets the caption, trimmed, of the first image named `file`; nothing changes without one.
void set_image_caption(std::vector<notes::Image>& images, const std::string& file, const std::string& caption);
// Accepts PNG (89 50 4E 47) and JPEG (FF D8) bytes only, before the guard, then stores the
// image; answers its file name.
commands::Answer check_image(commands::Call& c, int64_t id, std::string_view bytes, uint64_t offset_ms,
                             const std::string& source);
// The live window's notes commands: its picture, naming, markers and questions.
void register_live_commands(commands::Dispatcher& d);
// The webhook commands: saving, deleting, status, the delivery log, resend, test and send now.
void register_webhook_commands(commands::Dispatcher& d);

}  // namespace mondrel::commands_notes
