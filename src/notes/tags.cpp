#include "notes/tags.hpp"

#include <algorithm>
#include <vector>

#include "notes/edit.hpp"

namespace mondrel::notes {

void add_tag(Note& note, const std::string& tag) {
    if (std::find(note.tags.begin(), note.tags.end(), tag) == note.tags.end()) note.tags.push_back(tag);
    if (note.suggested_tag == tag) note.suggested_tag.reset();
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
    uint64_t changed = 0;
    for (int64_t id : ids) {
        auto r = edit_note(engine, id, [&](Note& n) {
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
        if (r && *r) ++changed;
    }
    return changed;
}

}  // namespace mondrel::notes
