#include "notes/lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/edit.hpp"
#include "notes/files.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
namespace stdfs = std::filesystem;

bool has_speaker(const Note& note, std::string_view key) {
    return std::any_of(note.speakers.begin(), note.speakers.end(), [&](const Speaker& s) { return s.key == key; });
}

}  // namespace

// ---------------------------------------------------------------- moving lines

std::string add_named_speaker(Note& note, const std::string& name) {
    uint32_t number = 2;
    if (!note.speakers.empty()) {
        uint32_t top = 0;
        for (const auto& s : note.speakers) top = std::max(top, s.number);
        number = top + 1;
    }
    std::string key = "s";
    key += std::to_string(number);
    note.speakers.push_back(Speaker{key, number, name, false, "", false});
    return key;
}

size_t move_lines_to_speaker(Note& note, uint64_t index, std::string_view target, bool following) {
    if (index >= note.segments.size() || !has_speaker(note, target)) return 0;
    size_t i = static_cast<size_t>(index);
    std::string was = note.segments[i].speaker;
    note.segments[i].speaker = std::string(target);
    size_t count = 1;
    if (following)
        for (size_t j = i + 1; j < note.segments.size() && note.segments[j].speaker == was; ++j, ++count)
            note.segments[j].speaker = std::string(target);
    // The keys with a line, gathered once rather than searched for each speaker.
    std::unordered_set<std::string_view> speaking;
    for (const auto* lines : {&note.segments, &note.left_out})
        for (const auto& l : *lines) speaking.insert(l.speaker);
    std::erase_if(note.speakers, [&](const Speaker& s) { return !s.mic && !speaking.count(s.key); });
    note.summary_stale = note.summary.has_value();
    return count;
}

Result<Note> reassign_line(NotesEngine& engine, int64_t id, uint64_t index, const std::optional<std::string>& key,
                           const std::optional<std::string>& new_name, bool following) {
    if (key) {
        if (auto note = get_note(*engine.core, id); note && has_speaker(*note, *key) && speaker_left_out_whole(*note, *key))
            return Error(kSpeakerLeftOut);
    }
    PendingUndo undo(engine, id);
    std::string name = new_name ? text::trim(*new_name) : std::string();
    size_t count = 0;
    auto r = edit_note(engine, id, [&](Note& n) {
        count = 0;
        std::string target;
        if (!name.empty()) target = add_named_speaker(n, name);
        else if (key) target = *key;
        else return;
        count = move_lines_to_speaker(n, index, target, following);
    });
    if (!r) return std::move(r).error();
    if (!*r) return Error(kNoteNotFound);
    if (count == 0) return Error(kCouldntMoveLine);
    undo.keep();
    return std::move(**r);
}

// ---------------------------------------------------------------- replacing words

namespace {

// Each character of the search text as a literal: \x{…} for everything but letters and digits.
std::string literal_pattern(std::string_view s) {
    std::string out;
    for (char32_t c : text::decode(s)) {
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c >= 0x80) {
            text::append_utf8(out, c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

class WordRegex {
public:
    explicit WordRegex(std::string_view search)
        : re_("\\b" + literal_pattern(search) + "\\b", RegexOptions{.caseless = true}) {}
    bool ok() const { return re_.valid(); }

    // Replaces every match; answers the count (0 and the text untouched when none or on an error).
    uint64_t replace(std::string& subject, const std::string& with) {
        auto replaced = re_.replace_all(subject, with);
        if (!replaced || replaced->count == 0) return 0;
        subject = std::move(replaced->text);
        return replaced->count;
    }

private:
    Regex re_;
};

}  // namespace

uint64_t replace_words(Note& note, std::string_view search, std::string_view replacement, bool in_summary) {
    std::string what = text::trim(text::to_utf8_lossy(search));
    if (what.empty()) return 0;
    WordRegex re(what);
    if (!re.ok()) return 0;
    std::string with = text::trim(text::to_utf8_lossy(replacement));
    uint64_t total = 0;
    for (auto& line : note.segments) {
        std::string t = text::to_utf8_lossy(line.text);
        uint64_t n = re.replace(t, with);
        if (n == 0) continue;
        set_line_text(line, std::move(t));
        total += n;
    }
    if (!in_summary) {
        if (total > 0) note.summary_stale = note.summary.has_value();
        return total;
    }
    if (note.summary) {
        std::string s = text::to_utf8_lossy(*note.summary);
        uint64_t n = re.replace(s, with);
        if (n > 0) {
            note.summary = std::move(s);
            note.summary_edited = true;
            total += n;
        }
    }
    return total;
}

Result<std::pair<Note, uint64_t>> replace_all(NotesEngine& engine, int64_t id, const std::string& search,
                                              const std::string& replacement, bool in_summary) {
    PendingUndo undo(engine, id);
    uint64_t count = 0;
    TRY(auto r, edit_note(engine, id, [&](Note& n) { count = replace_words(n, search, replacement, in_summary); }));
    if (!r) return Error(kNoteNotFound);
    undo.keep();
    log::info(kTarget, "note " + std::to_string(id) + ": replaced " + std::to_string(count) + " words");
    return std::pair<Note, uint64_t>(std::move(*r), count);
}

std::string replace_all_reply(const std::pair<Note, uint64_t>& result) {
    return "{\"note\":" + serialize_note(result.first) + ",\"count\":" + std::to_string(result.second) + "}";
}

// ---------------------------------------------------------------- images

void remove_image_entries(const std::string& file, Note& note) {
    std::erase_if(note.images, [&](const Image& i) { return i.file == file; });
}

void delete_image(NotesEngine& engine, int64_t id, const std::string& file) {
    // The note stops listing the image first: a file removed for an edit that then isn't saved
    // would leave the note showing a picture that is gone.
    auto r = edit_note(engine, id, [&](Note& n) { remove_image_entries(file, n); });
    if (!r || !*r) return;
    const Note& saved = **r;
    if (files::plain_file_name(file) && !saved.folder.empty())
        (void)::unlink((stdfs::path(saved.folder) / "images" / file).c_str());
}

// ---------------------------------------------------------------- renaming

void rename_note(Note& note, std::string title) {
    note.title = std::move(title);
    note.title_source = "user";
}

Result<Note> rename(NotesEngine& engine, int64_t id, const std::string& title) {
    std::string t = text::trim(title);
    if (t.empty()) {
        auto note = get_note(*engine.core, id);
        if (!note) return Error(kNoteNotFound);
        return std::move(*note);
    }
    TRY(auto r, edit_note(engine, id, [&](Note& n) { rename_note(n, t); }));
    if (!r) return Error(kNoteNotFound);
    return std::move(*r);
}

// ---------------------------------------------------------------- deleting

Status delete_note(NotesEngine& engine, int64_t id) {
    auto& sv = engine.services;
    if (sv.recording_note_id) {
        if (auto rec = sv.recording_note_id(); rec && *rec == id) {
            if (sv.discard_recording) sv.discard_recording();
            return {};
        }
    }
    auto note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    // The row goes first: a failing delete leaves the note whole, files and all.
    {
        auto g = engine.core->db_lock.lock();
        if (!g || !**g) return Error(kPoisonedText);
        if (auto s = delete_note_row(***g, id); !s) return Error(s.error().message);
    }
    if (note->audio_path) (void)::unlink(note->audio_path->c_str());
    if (sv.remove_note_files) sv.remove_note_files(*note);
    else files::remove_own_files(*note);
    if (!sv.spool_root.empty()) {
        std::error_code ec;
        stdfs::remove_all(sv.spool_root / std::to_string(id), ec);
    }
    log::info(kTarget, "note " + std::to_string(id) + " deleted");
    if (sv.ui) emit_note_deleted(*sv.ui, id);
    return {};
}

}  // namespace mondrel::notes
