#include <algorithm>

#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/tags.hpp"
#include "state/app_state.hpp"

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
        if (!notes::clean_tag(tag)) return Answer::error(kNotATag);
        return edit_answer(notes::edit_note(*e, id, [&](notes::Note& n) { notes::add_tag(n, tag); }), kNotATag);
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
        // No `to`, or null: the tag is removed. The work runs on a thread of its own, which answers.
        return commands::Dispatcher::blocking(c, [e, f = from, t = to.value_or("")]() {
            return Answer::value(Json(notes::retag(*e, f, t)));
        });
    });

    // Changes the settings only: no start-up guard.
    d.set_handler("dictionary_add", [](Call& c, const args::DictionaryAdd& a) -> Answer {
        std::string heard = text::trim(a.heard), write = text::trim(a.write);
        if (write.empty()) return Answer::error("Nothing to add");
        TRY(auto st, c.state());
        settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) {
            auto& dict = s.dictionary;
            const auto same_heard = [&](const settings::Replacement& r) { return text::ascii_iequals(r.heard, heard); };
            if (!heard.empty() && !text::ascii_iequals(heard, write) &&
                std::none_of(dict.replacements.begin(), dict.replacements.end(), same_heard))
                dict.replacements.push_back({heard, write});
            const auto same_term = [&](const std::string& t) { return text::ascii_iequals(t, write); };
            if (std::none_of(dict.vocabulary.begin(), dict.vocabulary.end(), same_term)) dict.vocabulary.push_back(write);
        });
        log::info("mondrel_lib::commands_notes", "dictionary: a correction added from a note");
        return Answer::value_text(after.to_json());
    });
}

}  // namespace mondrel::commands_notes
