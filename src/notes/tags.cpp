#include "notes/tags.hpp"

#include <algorithm>
#include <vector>

#include "core/log.hpp"
#include "notes/edit.hpp"

namespace mondrel::notes {

void add_tag(Note& note, const std::string& sent) {
    auto tag = clean_tag(sent);
    if (tag && std::find(note.tags.begin(), note.tags.end(), *tag) == note.tags.end()) note.tags.push_back(*tag);
    // The suggestion is stored cleaned: accepting it sends it as it stands.
    if (note.suggested_tag == sent) note.suggested_tag.reset();
}

uint64_t retag(NotesEngine& engine, const std::string& from, const std::string& to) {
    std::optional<std::string> target = clean_tag(to);
    std::vector<int64_t> ids;
    {
        auto g = engine.core->db_lock.lock();
        if (!g || !**g) return 0;
        auto st = (***g).prepare(
            "SELECT nt.note_id FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE t.name = ?1");
        if (!st) return 0;
        st->bind(1, from);
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            ids.push_back(st->i64(0));
        }
    }
    for (int64_t id : ids) {
        (void)edit_note(engine, id, [&](Note& n) {
            std::vector<std::string> out;
            bool has_target = target && std::find(n.tags.begin(), n.tags.end(), *target) != n.tags.end();
            for (auto& t : n.tags) {
                if (t != from) {
                    out.push_back(std::move(t));
                } else if (target && !has_target) {
                    out.push_back(*target);
                    has_target = true;
                }
            }
            n.tags = std::move(out);
        });
    }
    // Every note that carried the tag counts, also one that couldn't be loaded or saved.
    log::info("mondrel_lib::notes", "tag changed on " + std::to_string(ids.size()) + " notes");
    return ids.size();
}

}  // namespace mondrel::notes
