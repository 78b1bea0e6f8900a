#include "voices/store.hpp"

#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "voices/db.hpp"
#include "voices/learn_note.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::voices {

bool Store::enabled() { return enabled_ && enabled_(); }

bool Store::model_present() { return voices::model_present(); }

bool Store::ready() { return voices::ready(); }

std::string Store::today_label() { return voices::today_label(); }

std::vector<std::string> Store::people_names() {
    auto people = people_status();
    if (!people) {
        log::warn(kTarget, "voices: " + people.error().message);
        return {};
    }
    std::vector<std::string> out;
    for (auto& p : *people) out.push_back(std::move(p.name));
    return out;
}

std::optional<int64_t> Store::find_person(const std::string& name) {
    auto locked = lock_db();
    if (!locked) {
        log::warn(kTarget, "voices: " + locked.error().message);
        return std::nullopt;
    }
    auto found = voices::find_person(locked->db(), name);
    if (!found) {
        log::warn(kTarget, "voices: " + found.error().message);
        return std::nullopt;
    }
    if (!*found) return std::nullopt;
    return (*found)->id;
}

Status Store::add_event(int64_t person, const std::string& kind, const std::string& detail) {
    TRY(Locked locked, lock_db());
    auto added = voices::add_event(locked.db(), person, kind, detail);
    if (!added) return err(added.error().message);
    return {};
}

void Store::learn_from_speaker(const std::string& key, const std::string& name, int64_t note_id,
                               std::weak_ptr<notes::NotesCore> core) {
    // The spool folder sits in the data folder the cell was given at the start.
    const stdfs::path* data = Installed<VoicesDb>::get().data.get();
    if (!data) return;
    learn_from_note(*data / "notes-spool", note_id, key, name, std::move(core));
}

}  // namespace mondrel::voices
