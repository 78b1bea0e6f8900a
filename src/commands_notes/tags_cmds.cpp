#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/try.hpp"
#include "notes/tags.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
using namespace detail;

void register_tag_commands(commands::Dispatcher& d) {
    d.set_handler("notes_add_tag", [](Call& c, const args::NotesAddTag& a) -> Answer {
        const auto& [id, tag] = a;
        TRY(auto e, engine_of(c));
        constexpr const char* kNotATag = "Not a tag";
        auto clean = notes::clean_tag(tag);
        if (!clean) return Answer::error(kNotATag);
        return edit_answer(notes::edit_note(*e, id, [&](notes::Note& n) { notes::add_tag(n, *clean); }), kNotATag);
    });

    d.set_handler("notes_remove_tag", [](Call& c, const args::NotesRemoveTag& a) -> Answer {
        const auto& [id, tag] = a;
        TRY(auto e, engine_of(c));
        return edit_answer(notes::edit_note(*e, id, [&](notes::Note& n) { std::erase(n.tags, tag); }),
                           notes::kNoteNotFound);
    });

    d.set_handler("notes_dismiss_tag", [](Call& c, const args::NotesDismissTag& a) -> Answer {
        const auto& [id] = a;
        TRY(auto e, engine_of(c));
        return edit_answer(notes::edit_note(*e, id, [](notes::Note& n) { n.suggested_tag.reset(); }),
                           notes::kNoteNotFound);
    });

    d.set_handler("notes_tags", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        Json out = Json::array();
        for (auto& [tag, count] : notes::tag_counts(*e->core)) out.push_back(Json{{"tag", tag}, {"count", count}});
        return Answer::value(out);
    });

    d.set_handler("notes_retag", [](Call& c, const args::NotesRetag& a) -> Answer {
        const auto& [from, to] = a;
        TRY(auto e, engine_of(c));
        auto engine = e;
        // No `to`, or null: the tag is removed.
        std::string f = from, t = to.value_or("");
        TRY(auto r, commands::Dispatcher::blocking([engine, f, t]() -> Result<Json> { return Json(notes::retag(*engine, f, t)); }));
        return Answer::value(r);
    });
}

}  // namespace mondrel::commands_notes
