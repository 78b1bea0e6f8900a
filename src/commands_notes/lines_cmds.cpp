#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/try.hpp"
#include "notes/lines.hpp"
#include "notes/snips.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
using namespace detail;

void register_line_commands(commands::Dispatcher& d) {
    d.set_handler("notes_reassign", [](Call& c, const args::NotesReassign& a) -> Answer {
        TRY(auto e, engine_of(c));
        return result_answer(notes::reassign_line(*e, a.id, a.index, a.key, a.new_name, a.following));
    });

    d.set_handler("notes_replace_all", [](Call& c, const args::NotesReplaceAll& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto r, notes::replace_all(*e, a.id, a.from, a.to, a.in_summary));
        return Answer::value_text(notes::replace_all_reply(r));
    });

    d.set_handler("notes_image_delete", [](Call& c, const args::NotesImageDelete& a) -> Answer {
        const auto& [id, file] = a;
        TRY(auto e, engine_of(c));
        notes::delete_image(*e, id, file);
        return Answer::null();
    });

    d.set_handler("notes_rename", [](Call& c, const args::NotesRename& a) -> Answer {
        const auto& [id, title] = a;
        TRY(auto e, engine_of(c));
        return result_answer(notes::rename(*e, id, title));
    });

    d.set_handler("notes_delete", [](Call& c, const args::NotesDelete& a) -> Answer {
        const auto& [id] = a;
        TRY(auto e, engine_of(c));
        TRY_OK(commands::Dispatcher::blocking([e, id]() -> Result<Json> {
            TRY_OK(notes::delete_note(*e, id));
            return Json(nullptr);
        }));
        return Answer::null();
    });

    d.set_handler("notes_snip", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        auto& rec = e->services.recording_note_id;
        if (!rec || !rec()) return Answer::error("Snips go into a recording; start one first");
        TRY_OK(notes::snips::open_snipping_tool());
        return Answer::null();
    });
}

}  // namespace mondrel::commands_notes
