#include "commands_notes/notes_cmds.hpp"

#include <filesystem>

#include "commands_notes/internal.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/edit.hpp"
#include "notes/exclude.hpp"
#include "notes/files.hpp"
#include "notes/folders.hpp"
#include "search/query.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;

Result<std::shared_ptr<notes::NotesEngine>> engine_of(Call& c) {
    TRY_OK(c.guard());
    TRY(auto st, c.state());
    if (!st) return Error(commands::kStillStarting);
    TRY(auto e, st->notes_engine());
    if (!e || !e->core) return Error(commands::kStillStarting);
    return e;
}

namespace detail {

Answer note_answer(const notes::Note& n) { return Answer::value_text(notes::serialize_note(n)); }

Answer edit_answer(notes::EditResult r, const char* missing) {
    if (!r) return Answer::error(r.error().message);
    if (!*r) return Answer::error(missing);
    return note_answer(**r);
}

Answer result_answer(Result<notes::Note> r) {
    if (!r) return Answer::error(r.error().message);
    return note_answer(*r);
}

}  // namespace detail

using namespace detail;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

// The folders tidying would rename: finished notes in a folder of the program's that still
// carries a name of the older style.
Json tidy_moves(notes::NotesCore& core) {
    Json out = Json::array();
    for (const auto& item : notes::list_notes_filtered(core, "")) {
        auto note = notes::get_note(core, item.id);
        if (!note || note->folder_style >= 2 || note->status == "recording" || note->status == "processing") continue;
        const std::filesystem::path folder(note->folder);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        if (!notes::files::folder_is_ours(folder, note->created_at)) continue;
        notes::Note current = *note;
        current.folder_style = 2;
        auto to = notes::files::rename_folder_for_title(current);
        if (!to) continue;
        std::string from = folder.filename().string();
        if (from.empty()) from = folder.parent_path().filename().string();
        out.push_back(Json{{"id", note->id}, {"from", from}, {"to", *to}});
    }
    return out;
}

void register_reading_commands(commands::Dispatcher& d) {
    d.set_handler("notes_list", [](Call& c, const args::NotesList& a) -> Answer {
        TRY(auto e, engine_of(c));
        std::optional<std::string> source;
        if (a.source && !a.source->empty()) source = a.source;
        return Answer::value_text(notes::serialize_list_item(notes::list_notes_filtered(*e->core, a.query, source)));
    });

    d.set_handler("notes_get", [](Call& c, const args::NotesGet& a) -> Answer {
        TRY(auto e, engine_of(c));
        auto note = notes::get_note(*e->core, a.id);
        if (!note) return Answer::error(notes::kNoteNotFound);
        return note_answer(*note);
    });

    d.set_handler("notes_series", [](Call& c, const args::NotesSeries& a) -> Answer {
        TRY(auto e, engine_of(c));
        constexpr size_t kMost = 5;
        std::vector<notes::NoteListItem> kept;
        auto note = notes::get_note(*e->core, a.id);
        std::string key = note ? search::query::series_key(note->title) : std::string();
        if (!key.empty()) {
            for (auto& item : notes::list_notes_filtered(*e->core, "")) {
                if (item.id == a.id || search::query::series_key(item.title, key.size()) != key) continue;
                kept.push_back(std::move(item));
                if (kept.size() == kMost) break;
            }
        }
        return Answer::value_text(notes::serialize_list_item(kept));
    });

    // Every note is read and its folder looked at on disk: on a thread of its own, which answers
    // the call, never where the call arrives (the window's thread).
    d.set_handler("notes_tidy_preview", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return commands::Dispatcher::blocking(c, [e]() -> Answer { return Answer::value(tidy_moves(*e->core)); });
    });

    // An asynchronous command: its body runs on a runtime worker, which does the moving itself.
    d.set_handler("notes_tidy_apply", [](Call& c, const args::NotesTidyApply& a) -> Answer {
        if (!a.ids.is_array()) return c.arg_error("ids", "invalid type: " + json::describe(a.ids) + ", expected a sequence");
        std::vector<int64_t> ids;
        for (const auto& v : a.ids) {
            auto id = json::expect_i64(v);
            if (!id) return c.arg_error("ids", id.error().message);
            ids.push_back(*id);
        }
        TRY(auto e, engine_of(c));
        return Answer::value(Json(notes::tidy_apply(*e->core, ids, notes::templates_of(e->settings()), e->services.ui)));
    });
}

void register_speaker_commands(commands::Dispatcher& d) {
    d.set_handler("notes_speaker", [](Call& c, const args::NotesSpeaker& a) -> Answer {
        TRY(auto e, engine_of(c));
        return edit_answer(notes::rename_speaker(*e, a.id, a.key, a.name), notes::kNoteNotFound);
    });

    d.set_handler("notes_this_is_me", [](Call& c, const args::NotesThisIsMe& a) -> Answer {
        const auto& [id, key] = a;
        TRY(auto e, engine_of(c));
        std::string own = notes::own_label(e->settings().profile.name);
        return edit_answer(notes::rename_speaker(*e, id, key, own), notes::kNoteNotFound);
    });

    d.set_handler("notes_merge_speakers", [](Call& c, const args::NotesMergeSpeakers& a) -> Answer {
        TRY(auto e, engine_of(c));
        return edit_answer(notes::merge_speaker_into(*e, a.id, a.from, a.into), notes::kNoteNotFound);
    });
}

void register_exclusion_commands(commands::Dispatcher& d) {
    d.set_handler("notes_leave_out", [](Call& c, const args::NotesLeaveOut& a) -> Answer {
        if (!a.speaker && !a.index) return Answer::error(notes::exclude::kNothingToLeaveOut);
        TRY(auto e, engine_of(c));
        return result_answer(notes::exclude::leave_out(*e, a.id, a.speaker, a.index, a.following));
    });

    d.set_handler("notes_include_again", [](Call& c, const args::NotesIncludeAgain& a) -> Answer {
        if (!a.speaker && !a.index) return Answer::error(notes::exclude::kNothingToInclude);
        TRY(auto e, engine_of(c));
        return result_answer(notes::exclude::include_again(*e, a.id, a.speaker, a.index));
    });

    d.set_handler("notes_exclusion_notice_read", [](Call& c, const args::NotesExclusionNoticeRead& a) -> Answer {
        const auto& [id] = a;
        TRY(auto e, engine_of(c));
        return edit_answer(notes::exclude::notice_read(*e, id), notes::kNoteNotFound);
    });
}

void register_transcript_commands(commands::Dispatcher& d) {
    d.set_handler("notes_edit_line", [](Call& c, const args::NotesEditLine& a) -> Answer {
        const auto& [id, index, text] = a;
        TRY(auto e, engine_of(c));
        constexpr const char* kNoLine = "That line isn't there";
        notes::PendingUndo undo(*e, id);
        bool there = false;
        std::string wanted = text::trim(text);
        auto r = notes::edit_note(*e, id, [&](notes::Note& n) {
            there = index < n.segments.size();
            if (!there) return;
            auto& line = n.segments[static_cast<size_t>(index)];
            if (wanted.empty() || wanted == line.text) return;
            notes::set_line_text(line, wanted);
            n.summary_stale = n.summary.has_value();
        });
        if (!r) return Answer::error(r.error().message);
        if (!*r || !there) return Answer::error(kNoLine);
        undo.keep();
        log::info(kTarget, "note " + std::to_string(id) + ": line edited");
        return note_answer(**r);
    });

    d.set_handler("notes_revert_line", [](Call& c, const args::NotesRevertLine& a) -> Answer {
        const auto& [id, index] = a;
        TRY(auto e, engine_of(c));
        notes::PendingUndo undo(*e, id);
        auto r = notes::edit_note(*e, id, [&](notes::Note& n) {
            if (index >= n.segments.size()) return;
            auto& line = n.segments[static_cast<size_t>(index)];
            if (!line.original) return;
            line.text = std::move(*line.original);
            line.original.reset();
            n.summary_stale = n.summary.has_value();
        });
        if (r && *r) undo.keep();
        return edit_answer(std::move(r), notes::kNoteNotFound);
    });

    d.set_handler("notes_undo", [](Call& c, const args::NotesUndo& a) -> Answer {
        const auto& [id] = a;
        TRY(auto e, engine_of(c));
        constexpr const char* kNothing = "Nothing to undo";
        // The copy stays until the note it holds is saved again: a refused save can be undone later.
        auto snap = notes::undo_copy(*e, id);
        if (!snap) return Answer::error(kNothing);
        notes::bump_summary_generation(*e, id);
        auto r = notes::edit_note(*e, id, [&](notes::Note& n) {
            std::string folder = n.folder;
            n = *snap;
            n.id = id;
            n.folder = folder;
        });
        if (r) notes::drop_undo_copy(*e, id);
        if (e->services.refresh_outbox) e->services.refresh_outbox(id);
        if (!r) return Answer::error(r.error().message);
        if (!*r) return Answer::error(kNothing);
        return note_answer(**r);
    });

    d.set_handler("notes_keep_summary", [](Call& c, const args::NotesKeepSummary& a) -> Answer {
        const auto& [id] = a;
        TRY(auto e, engine_of(c));
        return edit_answer(notes::edit_note(*e, id,
                                            [](notes::Note& n) {
                                                n.exclusions.pending.reset();
                                                n.summary_stale = false;
                                            }),
                           notes::kNoteNotFound);
    });
}

}  // namespace

void register_notes_commands(commands::Dispatcher& d) {
    register_reading_commands(d);
    register_speaker_commands(d);
    register_exclusion_commands(d);
    register_transcript_commands(d);
    register_line_commands(d);
    register_tag_commands(d);
    register_recording_commands(d);
    register_file_commands(d);
    register_live_commands(d);
    register_webhook_commands(d);
}

}  // namespace mondrel::commands_notes
