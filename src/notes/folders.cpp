#include "notes/folders.hpp"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/files.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes {

namespace {
constexpr const char* kTarget = "mondrel_lib::notes";
}

void emit_note_changed(NotesUi& ui, int64_t id) {
    ui.emit_event("note-changed", std::to_string(id));
    ui.poke_search();
    ui.refresh_tray();
}

void emit_note_deleted(NotesUi& ui, int64_t id) {
    ui.emit_event("note-deleted", std::to_string(id));
    ui.poke_search();
    ui.refresh_tray();
}

stdfs::path notes_folder(std::string_view setting) {
    std::string t = text::trim(setting);
    if (!t.empty()) return stdfs::path(t);
    return platform::documents_dir() / "Quevra Voice" / "Notes";
}

stdfs::path default_audio_folder() { return platform::documents_dir() / "Quevra Voice" / "Audio"; }

stdfs::path note_audio_folder(std::string_view recordings_folder) {
    std::string t = text::trim(recordings_folder);
    stdfs::path root = t.empty() ? default_audio_folder() : stdfs::path(t);
    return root / "Notes";
}

bool is_note_audio_file(const stdfs::path& p) {
    std::string name = p.filename().string();
    if (name.empty() || name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        char c = static_cast<char>(ext[i] | 0x20);
        if (c != "ogg"[i]) return false;
    }
    if (!text::is_utf8(name) || name.size() <= 3) return false;
    return name.compare(0, 4, "qvr-") == 0;
}

std::vector<AudioFile> read_audio_dir(const stdfs::path& folder) {
    std::vector<AudioFile> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!is_note_audio_file(name)) continue;
        stdfs::path full = folder / name;
        struct stat lst {};
        if (::lstat(full.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)) continue;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        out.push_back({full, static_cast<uint64_t>(st.st_size), st.st_mtim});
    }
    ::closedir(d);
    return out;
}

std::string FolderStats::to_json() const {
    std::string out = "{\"folder\":";
    append_json_string(out, folder);
    out += ",\"count\":" + std::to_string(count) + ",\"bytes\":" + std::to_string(bytes) +
           ",\"exists\":" + (exists ? "true" : "false") + "}";
    return out;
}

FolderStats audio_folder_stats(const stdfs::path& folder) {
    FolderStats s;
    s.folder = platform::display_path(folder);
    for (const auto& f : read_audio_dir(folder)) {
        s.count += 1;
        s.bytes += f.size;
    }
    struct stat lst {};
    s.exists = ::lstat(folder.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode);
    return s;
}

FolderStats audio_stats(std::string_view recordings_folder) {
    return audio_folder_stats(note_audio_folder(recordings_folder));
}

void prune_old_audio(NotesCore& core, uint32_t keep_days, NotesUi* ui) {
    struct Row {
        int64_t id;
        std::string audio_path;
        std::string status;
    };
    std::vector<Row> rows;
    {
        auto g = core.db_lock.lock();
        if (!g || !**g) return;
        auto st = (**g)->prepare("SELECT id, audio_path, status FROM notes WHERE audio_path IS NOT NULL");
        if (!st) return;
        for (;;) {
            auto r = st->step();
            if (!r) return;
            if (!*r) break;
            rows.push_back({st->i64(0), st->text(1), st->text(2)});
        }
    }
    if (keep_days == 0) return;
    auto now = core.clock->system_now();
    const int64_t max_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() / 2;
    const int64_t span_secs = static_cast<int64_t>(keep_days) * 86400;
    if (span_secs > max_secs) return;  // a cut-off that can't be represented
    auto cutoff = now - std::chrono::seconds(span_secs);

    std::vector<int64_t> deleted;
    for (const auto& r : rows) {
        if (r.status == "failed" || r.status == "recording" || r.status == "processing") continue;
        if (!is_note_audio_file(r.audio_path)) continue;
        struct stat st {};
        if (::stat(r.audio_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified >= cutoff) continue;
        if (::unlink(r.audio_path.c_str()) == 0) deleted.push_back(r.id);
    }
    if (deleted.empty()) return;
    log::info(kTarget, "deleted audio of " + std::to_string(deleted.size()) + " notes older than " +
                           std::to_string(keep_days) + " days");
    if (ui)
        for (int64_t id : deleted) emit_note_changed(*ui, id);
}

uint64_t tidy_apply(NotesCore& core, const std::vector<int64_t>& ids, const files::Templates& templates, NotesUi* ui) {
    uint64_t changed = 0;
    for (int64_t id : ids) {
        std::optional<Note> note;
        {
            auto g = core.db_lock.lock();
            if (!g || !**g) continue;
            auto r = load_note(***g, id);
            if (!r || !*r) continue;
            note = std::move(**r);
        }
        if (note->folder_style >= 2 || note->status == "recording" || note->status == "processing") continue;
        note->folder_style = 2;
        auto written = files::write_note_folder(*note, templates, *core.clock);
        if (!written) {
            log::warn(kTarget, "note " + std::to_string(id) + ": tidy skipped: " + written.error().message);
            continue;
        }
        std::string shown = platform::display_path(*written);
        if (shown != note->folder) ++changed;
        note->folder = shown;
        {
            auto g = core.db_lock.lock();
            if (g && **g) (void)save_note(***g, *note);
        }
        if (ui) emit_note_changed(*ui, id);
    }
    log::info(kTarget, "tidied " + std::to_string(changed) + " of " + std::to_string(ids.size()) + " note folders");
    return changed;
}

}  // namespace mondrel::notes
