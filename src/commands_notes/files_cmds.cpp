// A note's pictures, recording and folder on the note page, its summary as a copy, the Notes
// folder in the settings, and the links that bring the main window to a note or a Notes page.
#include <sys/stat.h>

#include <algorithm>

#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "commands_open/open.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "insert/clipboard.hpp"
#include "notes/files.hpp"
#include "notes/folders.hpp"
#include "notes/images.hpp"
#include "notes/markdown.hpp"
#include "notes/store.hpp"
#include "platform/user_dirs.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

namespace stdfs = std::filesystem;
using commands::Answer;
using commands::Bytes;
using commands::Call;
using commands::Json;

namespace {

constexpr const char* kOnlyPngJpeg = "Only PNG and JPEG images";
constexpr const char* kImageNotFound = "Image not found";
constexpr const char* kImageGone = "The image is gone";
constexpr const char* kNoAudio = "No audio";
constexpr const char* kAudioRemoved = "Audio removed";
constexpr const char* kNoRecording = "This note has no recording.";
constexpr const char* kStillHere = " The transcript and summary are still here.";
constexpr const char* kClipboardBusy = "The clipboard was busy";
constexpr const char* kPickTitle = "Choose the Notes folder";

Answer status_answer(const Status& s) { return s ? Answer::null() : Answer::error(s.error().message); }

// The bytes of a file the program keeps (a recording runs to many megabytes): read on a thread of
// its own, which answers the call, never where the call arrives (the window's thread).
Answer file_answer(Call& c, stdfs::path p, const char* unreadable) {
    return commands::Dispatcher::blocking(c, [p = std::move(p), unreadable]() -> Answer {
        // A link planted where the program keeps its file answers as a missing file.
        auto bytes = fs::read_file_nofollow(p);
        if (!bytes) return Answer::error(unreadable);
        return Answer::raw(Bytes(bytes->begin(), bytes->end()));
    });
}

Result<notes::Note> load(const std::shared_ptr<notes::NotesEngine>& e, int64_t id) {
    auto note = notes::get_note(*e->core, id);
    if (!note) return Error(notes::kNoteNotFound);
    return std::move(*note);
}

bool is_file(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_regular_file(p, ec);
}

std::string display(const stdfs::path& p) { return platform::display_path(p); }

stdfs::path notes_root(Call& c) {
    auto st = c.state();
    std::string setting = st && *st ? (*st)->settings().notes.folder : std::string();
    return notes::notes_folder(setting);
}

// The first sentence of the answer for a recording whose file is gone, by how long audio is kept.
std::string audio_gone_sentence(uint32_t keep_days) {
    if (keep_days == 0) return "This recording's audio file is missing.";
    if (keep_days == 1) return "This recording's audio was removed after 1 day.";
    return "This recording's audio was removed after " + std::to_string(keep_days) + " days.";
}

// The page's bytes as a byte string; an entry outside 0..255 is the argument error.
Result<std::string> image_bytes(Call& c, const Json& arr) {
    std::string out;
    out.reserve(arr.size());
    for (const Json& v : arr) {
        if (!v.is_number_integer()) return c.arg_error("bytes", "invalid type: " + json::describe(v) + ", expected u8");
        const bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= 255
                                                     : v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255;
        if (!in_range) return c.arg_error("bytes", "invalid value: " + json::describe(v) + ", expected u8");
        out.push_back(static_cast<char>(v.get<int64_t>()));
    }
    return out;
}

void register_image_commands(commands::Dispatcher& d) {
    d.set_handler("notes_image_add", [](Call& c, const args::NotesImageAdd& a) -> Answer {
        TRY(auto bytes, image_bytes(c, a.bytes));
        return check_image(c, a.id, bytes, a.offset_ms, a.source);
    });

    d.set_handler("notes_image_caption", [](Call& c, const args::NotesImageCaption& a) -> Answer {
        TRY(auto e, engine_of(c));
        return detail::edit_answer(
            notes::edit_note(*e, a.id, [&](notes::Note& n) { set_image_caption(n.images, a.file, a.caption); }),
            notes::kNoteNotFound);
    });

    d.set_handler("notes_image_bytes", [](Call& c, const args::NotesImageBytes& a) -> Answer {
        TRY(auto path, image_path(c, a.id, a.file));
        return file_answer(c, std::move(path), kImageGone);
    });

    d.set_handler("notes_image_reveal", [](Call& c, const args::NotesImageReveal& a) -> Answer {
        TRY(auto path, image_path(c, a.id, a.file));
        return status_answer(reveal_in_explorer(path.string()));
    });
}

void register_recording_file_commands(commands::Dispatcher& d) {
    d.set_handler("notes_audio", [](Call& c, const args::NotesAudio& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto note, load(e, a.id));
        if (!note.audio_path) return Answer::error(kNoAudio);
        return file_answer(c, *note.audio_path, kAudioRemoved);
    });

    d.set_handler("notes_reveal", [](Call& c, const args::NotesReveal& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto note, load(e, a.id));
        const stdfs::path folder = note.folder;
        if (folder.empty()) return Answer::error(kFolderGone);
        for (const char* name : {"transcript.md", "summary.md"})
            if (is_file(folder / name)) return status_answer(reveal_in_explorer((folder / name).string()));
        return status_answer(open_folder(folder.string()));
    });

    d.set_handler("notes_open_audio", [](Call& c, const args::NotesOpenAudio& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto note, load(e, a.id));
        if (!note.audio_path) return Answer::error(kNoRecording);
        if (is_file(*note.audio_path)) return status_answer(open_file(*note.audio_path));
        return Answer::error(audio_gone_sentence(e->settings().recordings.notes_keep_days) + kStillHere);
    });

    d.set_handler("notes_reveal_file", [](Call&, const args::NotesRevealFile& a) -> Answer {
        if (!is_file(a.path)) return Answer::error(kFileGone);
        return status_answer(reveal_in_explorer(a.path));
    });
}

void register_folder_commands(commands::Dispatcher& d) {
    d.set_handler("notes_folder", [](Call& c) -> Answer {
        json::OJson o;
        o["folder"] = display(notes_root(c));
        o["default"] = display(notes::notes_folder(""));
        return Answer::value_text(json::write(o));
    });

    d.set_handler("notes_open_folder", [](Call& c) -> Answer { return status_answer(open_folder(notes_root(c).string())); });

    d.set_handler("notes_audio_stats", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        const std::string setting = e->settings().recordings.folder;
        TRY(auto stats, commands::Dispatcher::blocking([setting]() -> Result<Json> {
            return Json(notes::audio_stats(setting).to_json());
        }));
        return Answer::value_text(stats.get<std::string>());
    });
}

void register_summary_copy(commands::Dispatcher& d) {
    d.set_handler("notes_copy_summary", [](Call& c, const args::NotesCopySummary& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto note, load(e, a.id));
        std::string body;
        if (note.summary) body = notes::apply_names_to_text(*note.summary, note.summary_names, note);
        const std::string text = "# " + note.title + "\n" + notes::files::meta_line(note) + "\n\n" + body;

        // The clipboard worker belongs to the dictation core.
        TRY(auto st, c.state());
        std::shared_ptr<dictation::DictationEngine> engine;
        if (auto r = st->dictation_engine(); r && c.env().dictation_ready()) engine = *r;
        if (!engine) return Answer::error(commands::kStillStarting);
        std::shared_ptr<insert::clipboard::ClipboardWorker> worker;
        if (auto g = engine->clipboard.lock()) worker = **g;
        // An ordinary copy: the user wants it in the clipboard history like any other.
        if (!worker || !insert::clipboard::set_text(*worker, text, false).ok) return Answer::error(kClipboardBusy);
        return Answer::null();
    });
}

}  // namespace

Result<stdfs::path> image_path(Call& c, int64_t id, const std::string& file) {
    TRY(auto e, engine_of(c));
    TRY(auto note, load(e, id));
    // Only a name the note lists leads to a file, and only a plain name can stay in the folder.
    auto it = std::find_if(note.images.begin(), note.images.end(), [&](const notes::Image& i) { return i.file == file; });
    if (it == note.images.end() || !notes::files::plain_file_name(file)) return Error(kImageNotFound);
    // Without a folder the name would be read from the program's current folder.
    if (note.folder.empty()) return Error(kImageGone);
    return stdfs::path(note.folder) / "images" / file;
}

void set_image_caption(std::vector<notes::Image>& images, const std::string& file, const std::string& caption) {
    auto it = std::find_if(images.begin(), images.end(), [&](const notes::Image& i) { return i.file == file; });
    if (it != images.end()) it->caption = text::trim(caption);
}

Answer check_image(Call& c, int64_t id, std::string_view bytes, uint64_t offset_ms, const std::string& source) {
    auto starts = [&](std::string_view sig) { return bytes.size() >= sig.size() && bytes.substr(0, sig.size()) == sig; };
    // The type is refused before the start-up guard: a wrong file is wrong during start-up too.
    if (!starts("\x89\x50\x4E\x47") && !starts("\xFF\xD8")) return Answer::error(kOnlyPngJpeg);
    TRY(auto e, engine_of(c));
    TRY(auto name, notes::add_image(*e, id, bytes, offset_ms, source));
    return Answer::value(Json(name));
}

void register_file_commands(commands::Dispatcher& d) {
    register_image_commands(d);
    register_recording_file_commands(d);
    register_folder_commands(d);
    register_summary_copy(d);
}

void register_page_commands(commands::Dispatcher& d, PageLinks links) {
    auto l = std::make_shared<const PageLinks>(std::move(links));

    d.set_handler("notes_open", [l](Call&, const args::NotesOpen& a) -> Answer {
        if (l->show_main) l->show_main("note:" + std::to_string(a.id));
        return Answer::null();
    });

    d.set_handler("notes_open_settings", [l](Call&, const args::NotesOpenSettings& a) -> Answer {
        const std::string page = a.section && a.section->starts_with("notes-") ? *a.section : "notes-settings";
        if (l->show_main) l->show_main(page);
        return Answer::null();
    });

    d.set_handler("notes_pick_folder", [l](Call& c) -> Answer {
        const stdfs::path current = notes_root(c);
        const stdfs::path parent = current.has_relative_path() ? current.parent_path() : current;
        platform::DialogRequest r;
        r.kind = platform::DialogRequest::Kind::PickFolder;
        r.title = kPickTitle;
        r.start_folder = (parent.empty() ? current : parent).string();
        auto picked = l->dialogs ? l->dialogs->ask(r) : std::nullopt;
        if (!picked || !platform::is_local_answer(*picked)) return Answer::null();
        return Answer::value(Json(text::to_utf8_lossy(*picked)));
    });
}

}  // namespace mondrel::commands_notes
