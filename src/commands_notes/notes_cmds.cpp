#include "commands_notes/notes_cmds.hpp"

#include "commands_notes/internal.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/edit.hpp"
#include "notes/exclude.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;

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
    register_speaker_commands(d);
    register_exclusion_commands(d);
    register_transcript_commands(d);
    register_line_commands(d);
    register_tag_commands(d);
    register_recording_commands(d);
    register_file_commands(d);
    register_live_commands(d);
}

}  // namespace mondrel::commands_notes
