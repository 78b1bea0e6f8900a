#include "commands_notes/notes_cmds.hpp"

#include "commands_notes/internal.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/edit.hpp"
#include "notes/exclude.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;

Result<std::shared_ptr<notes::NotesEngine>> engine_of(Call& c) {
    if (auto g = c.guard(); !g) return std::move(g).error();
    auto st = c.state();
    if (!st) return std::move(st).error();
    if (!*st) return Error(commands::kStillStarting);
    auto e = (*st)->notes_engine();
    if (!e) return std::move(e).error();
    if (!*e || !(*e)->core) return Error(commands::kStillStarting);
    return std::move(*e);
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
    d.set_handler("notes_speaker", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto key = c.text("key");
        if (!key) return Answer::error(key.error().message);
        auto name = c.text("name");
        if (!name) return Answer::error(name.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return edit_answer(notes::rename_speaker(**e, *id, *key, *name), notes::kNoteNotFound);
    });

    d.set_handler("notes_this_is_me", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto key = c.text("key");
        if (!key) return Answer::error(key.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        std::string own = notes::own_label((*e)->settings().profile.name);
        return edit_answer(notes::rename_speaker(**e, *id, *key, own), notes::kNoteNotFound);
    });

    d.set_handler("notes_merge_speakers", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto from = c.text("from");
        if (!from) return Answer::error(from.error().message);
        auto into = c.text("into");
        if (!into) return Answer::error(into.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return edit_answer(notes::merge_speaker_into(**e, *id, *from, *into), notes::kNoteNotFound);
    });
}

void register_exclusion_commands(commands::Dispatcher& d) {
    d.set_handler("notes_leave_out", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto speaker = c.opt_text("speaker");
        if (!speaker) return Answer::error(speaker.error().message);
        auto index = c.opt_u64("index");
        if (!index) return Answer::error(index.error().message);
        const std::optional<uint64_t> idx = *index;
        auto following = c.opt_bool("following");
        if (!following) return Answer::error(following.error().message);
        if (!*speaker && !idx) return Answer::error(notes::exclude::kNothingToLeaveOut);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return result_answer(notes::exclude::leave_out(**e, *id, *speaker, idx, *following));
    });

    d.set_handler("notes_include_again", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto speaker = c.opt_text("speaker");
        if (!speaker) return Answer::error(speaker.error().message);
        auto index = c.opt_u64("index");
        if (!index) return Answer::error(index.error().message);
        const std::optional<uint64_t> idx = *index;
        if (!*speaker && !idx) return Answer::error(notes::exclude::kNothingToInclude);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return result_answer(notes::exclude::include_again(**e, *id, *speaker, idx));
    });

    d.set_handler("notes_exclusion_notice_read", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return edit_answer(notes::exclude::notice_read(**e, *id), notes::kNoteNotFound);
    });
}

void register_transcript_commands(commands::Dispatcher& d) {
    d.set_handler("notes_edit_line", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto index = c.u64("index");
        if (!index) return Answer::error(index.error().message);
        auto text = c.text("text");
        if (!text) return Answer::error(text.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        constexpr const char* kNoLine = "That line isn't there";
        notes::PendingUndo undo(**e, *id);
        bool there = false;
        std::string wanted = text::trim(*text);
        auto r = notes::edit_note(**e, *id, [&](notes::Note& n) {
            there = *index < n.segments.size();
            if (!there) return;
            auto& line = n.segments[static_cast<size_t>(*index)];
            if (wanted.empty() || wanted == line.text) return;
            notes::set_line_text(line, wanted);
            n.summary_stale = n.summary.has_value();
        });
        if (!r) return Answer::error(r.error().message);
        if (!*r || !there) return Answer::error(kNoLine);
        undo.keep();
        log::info(kTarget, "note " + std::to_string(*id) + ": line edited");
        return note_answer(**r);
    });

    d.set_handler("notes_revert_line", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto index = c.u64("index");
        if (!index) return Answer::error(index.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        notes::PendingUndo undo(**e, *id);
        auto r = notes::edit_note(**e, *id, [&](notes::Note& n) {
            if (*index >= n.segments.size()) return;
            auto& line = n.segments[static_cast<size_t>(*index)];
            if (!line.original) return;
            line.text = std::move(*line.original);
            line.original.reset();
            n.summary_stale = n.summary.has_value();
        });
        if (r && *r) undo.keep();
        return edit_answer(std::move(r), notes::kNoteNotFound);
    });

    d.set_handler("notes_undo", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        constexpr const char* kNothing = "Nothing to undo";
        // The copy stays until the note it holds is saved again: a refused save can be undone later.
        auto snap = notes::undo_copy(**e, *id);
        if (!snap) return Answer::error(kNothing);
        notes::bump_summary_generation(**e, *id);
        auto r = notes::edit_note(**e, *id, [&](notes::Note& n) {
            std::string folder = n.folder;
            n = *snap;
            n.id = *id;
            n.folder = folder;
        });
        if (r) notes::drop_undo_copy(**e, *id);
        if ((*e)->services.refresh_outbox) (*e)->services.refresh_outbox(*id);
        if (!r) return Answer::error(r.error().message);
        if (!*r) return Answer::error(kNothing);
        return note_answer(**r);
    });

    d.set_handler("notes_keep_summary", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return edit_answer(notes::edit_note(**e, *id,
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
}

}  // namespace mondrel::commands_notes
