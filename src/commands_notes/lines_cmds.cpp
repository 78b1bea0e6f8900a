#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "notes/lines.hpp"
#include "notes/snips.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
using namespace detail;

void register_line_commands(commands::Dispatcher& d) {
    d.set_handler("notes_reassign", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto index = c.u64("index");
        if (!index) return Answer::error(index.error().message);
        auto key = c.opt_text("key");
        if (!key) return Answer::error(key.error().message);
        auto new_name = c.opt_text("newName");
        if (!new_name) return Answer::error(new_name.error().message);
        auto following = c.boolean("following");
        if (!following) return Answer::error(following.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return result_answer(notes::reassign_line(**e, *id, *index, *key, *new_name, *following));
    });

    d.set_handler("notes_replace_all", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto from = c.text("from");
        if (!from) return Answer::error(from.error().message);
        auto to = c.text("to");
        if (!to) return Answer::error(to.error().message);
        auto in_summary = c.boolean("inSummary");
        if (!in_summary) return Answer::error(in_summary.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        auto r = notes::replace_all(**e, *id, *from, *to, *in_summary);
        if (!r) return Answer::error(r.error().message);
        return Answer::value_text(notes::replace_all_reply(*r));
    });

    d.set_handler("notes_image_delete", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto file = c.text("file");
        if (!file) return Answer::error(file.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        notes::delete_image(**e, *id, *file);
        return Answer::null();
    });

    d.set_handler("notes_rename", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto title = c.text("title");
        if (!title) return Answer::error(title.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        return result_answer(notes::rename(**e, *id, *title));
    });

    d.set_handler("notes_delete", [](Call& c) -> Answer {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        auto engine = *e;
        int64_t note = *id;
        auto r = commands::Dispatcher::blocking([engine, note]() -> Result<Json> {
            auto s = notes::delete_note(*engine, note);
            if (!s) return std::move(s).error();
            return Json(nullptr);
        });
        if (!r) return Answer::error(r.error().message);
        return Answer::null();
    });

    d.set_handler("notes_snip", [](Call& c) -> Answer {
        auto e = engine_of(c);
        if (!e) return Answer::error(e.error().message);
        auto& rec = (*e)->services.recording_note_id;
        if (!rec || !rec()) return Answer::error("Snips go into a recording; start one first");
        if (auto s = notes::snips::open_snipping_tool(); !s) return Answer::error(s.error().message);
        return Answer::null();
    });
}

}  // namespace mondrel::commands_notes
