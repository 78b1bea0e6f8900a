#pragma once
// The note page's export and redo commands, the template editor's library and prompt preview,
// and what the notes screens ask of the machine (speech engines, meeting apps on the microphone).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "notes/export/export.hpp"
#include "notes/note.hpp"
#include "platform/meeting_apps.hpp"
#include "settings/settings.hpp"

namespace mondrel::platform {
class AudioWriters;
class FileDialogs;
}  // namespace mondrel::platform
namespace mondrel::ports {
class Ports;
}

namespace mondrel::commands_notes {

// What the export reaches of the program: the save dialog (none: every export answers as a
// cancel), the print window (through the ports, read at call time; none: no windows to print
// in), the MP3 and M4A writers (none: the ffmpeg ones) and the meeting apps on the microphone
// (none: the platform's own look-up).
struct ExportLinks {
    std::shared_ptr<platform::FileDialogs> dialogs;
    const ports::Ports* ports = nullptr;
    std::shared_ptr<platform::AudioWriters> writers;
    std::function<std::vector<platform::MeetingAppUse>(const std::vector<std::string>& extra)> mic_users;
};

// notes_export, notes_export_preview, templates_library, template_prompt, notes_regen_transcript,
// notes_regen_summary, notes_engines and notes_in_call.
void register_export_commands(commands::Dispatcher& d, ExportLinks links);

// An export's options: an object (a missing key keeps its default, unknown keys are ignored, a
// value that is not a boolean fails) or an array of at most seven booleans in declared order.
Result<notes::exports::Options> read_options(const json::Json& v);
// The safe title, " summary" or " transcript" for those parts, then the format's extension
// ("ogg" for Opus).
std::string default_export_name(std::string_view title, notes::exports::ExportPart part,
                                notes::exports::ExportFormat format);
// The four ready-made templates as a JSON array, built afresh on every call.
std::string templates_library_json();
// The note a prompt preview uses when none is named: the user's one line from 3 s to 6 s.
notes::Note sample_note(const std::string& own_label);
// The cloud engines, the custom ones, then the local models usable on this PC, as JSON text
// whose entries keep their fields in order (id, name, diarize, configured, models).
std::string notes_engines_json(const settings::Settings& s);

}  // namespace mondrel::commands_notes
