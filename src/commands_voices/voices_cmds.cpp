#include "commands_voices/voices_cmds.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/contract.hpp"
#include "commands_voices/voiceprints.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "local_provider/download.hpp"
#include "local_provider/status.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::commands_voices {

namespace args = commands::args;
namespace stdfs = std::filesystem;
using commands::Answer;
using commands::Call;
using commands::Dispatcher;
using json::Json;
using json::OJson;

namespace {

constexpr const char* kVoiceModel = "voice";
constexpr const char* kNoSpeakerModel = "No speaker model";
constexpr const char* kTypeAName = "Type a name";
constexpr const char* kTypeDelete = "Type DELETE to confirm";
constexpr const char* kNotLocal = "Not a local file";

Answer ordered(const OJson& v) { return Answer::value_text(json::write(v)); }

Answer voices_status(Call& c) {
    TRY(auto st, c.state());
    const bool enabled = st->settings().voices.enabled;
    auto model = local::model_status(kVoiceModel);
    if (!model) return Answer::error(kNoSpeakerModel);
    auto people = voices::people_status();
    if (!people) return Answer::error(people.error().message);
    OJson list = OJson::array();
    for (const auto& p : *people) {
        OJson o = OJson::object();
        o["id"] = p.id;
        o["name"] = p.name;
        o["samples"] = p.samples;
        o["meetings"] = p.meetings;
        o["last_heard"] = p.last_heard ? OJson(*p.last_heard) : OJson(nullptr);
        o["created_at"] = p.created_at;
        o["stale"] = p.stale;
        list.push_back(std::move(o));
    }
    OJson out = OJson::object();
    out["enabled"] = enabled;
    out["model"] = std::move(*model);
    out["people"] = std::move(list);
    return ordered(out);
}

Answer voices_check() {
    std::vector<voices::Person> people;
    {
        TRY(voices::Locked locked, voices::lock_db());
        TRY(people, voices::load_people(locked.db()));
    }
    const std::vector<AlikePair> pairs = alike_pairs(people);
    log::info(voices::kTarget, "voices: check found " + std::to_string(pairs.size()) + " pair(s) too alike");
    OJson out = OJson::array();
    for (const auto& p : pairs) {
        OJson o = OJson::object();
        o["a"] = p.a;
        o["b"] = p.b;
        o["score"] = json::f32_as_json(p.score);
        out.push_back(std::move(o));
    }
    return ordered(out);
}

Answer voices_enable(Call& c, const args::VoicesEnable& a) {
    TRY(auto st, c.state());
    if (a.on && !local::voice_model_present()) {
        auto started = local::download::start(kVoiceModel);
        if (!started) return Answer::error(started.error().message);
    }
    const auto now = std::chrono::system_clock::now();
    const bool on = a.on;
    settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) { settings::switch_voices(s, on, now); });
    // The loaded model goes only after the settings' lock is let go; its next use loads it again.
    if (!on) voices::model::drop_cached();
    log::info(kTarget, std::string("voices: turned ") + (on ? "on" : "off"));
    return Answer::value_text(after.to_json());
}

Answer voices_history(int64_t id) {
    TRY(voices::Locked locked, voices::lock_db());
    TRY(auto st, locked.db().cached("SELECT at, kind, detail FROM events WHERE person_id = ?1 ORDER BY id DESC LIMIT 50"));
    st->bind(1, id);
    TRY(auto rows, sql::three_text_rows(*st));
    OJson out = OJson::array();
    for (auto& r : rows) {
        OJson o = OJson::object();
        o["at"] = std::move(r[0]);
        o["kind"] = std::move(r[1]);
        o["detail"] = std::move(r[2]);
        out.push_back(std::move(o));
    }
    return ordered(out);
}

Answer voices_rename(int64_t id, const std::string& raw) {
    const std::string name = text::trim(raw);
    if (name.empty()) return Answer::error(kTypeAName);
    TRY(voices::Locked locked, voices::lock_db());
    sql::Db& db = locked.db();
    TRY(auto person, voices::get_person(db, id));
    const std::string old = person ? person->name : std::string();
    TRY(auto other, voices::find_person(db, name));
    if (other && other->id != id) return Answer::error(name + " already exists; use Merge");
    TRY_OK(voices::rename_person(db, id, name));
    TRY_OK(voices::add_event(db, id, "renamed", "Renamed from " + old + " on " + voices::today_label()));
    return Answer::null();
}

uint32_t saturating_sum(uint32_t x, uint32_t y) {
    const uint64_t s = uint64_t{x} + y;
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(s);
}

Answer voices_merge(int64_t from_id, int64_t into_id) {
    if (from_id == into_id) return Answer::null();
    TRY(voices::Locked locked, voices::lock_db());
    sql::Db& db = locked.db();
    TRY(auto from, voices::get_person(db, from_id));
    TRY(auto into, voices::get_person(db, into_id));
    if (!from || !into) return Answer::null();
    const size_t n = std::min(from->print.size(), into->print.size());
    const float wi = static_cast<float>(into->samples);
    const float wf = static_cast<float>(from->samples);
    const float divisor = std::max(wi + wf, 1.0f);
    voices::Print print(n);
    for (size_t k = 0; k < n; ++k) print[k] = (into->print[k] * wi + from->print[k] * wf) / divisor;
    const voices::EventText note{"merged", "Merged with " + from->name + " on " + voices::today_label()};
    TRY_OK(voices::merge_people(db, from_id, into_id, print, saturating_sum(into->samples, from->samples),
                                saturating_sum(into->meetings, from->meetings), note));
    return Answer::null();
}

Answer voices_forget(const std::vector<int64_t>& ids) {
    {
        TRY(voices::Locked locked, voices::lock_db());
        TRY_OK(voices::forget_people(locked.db(), ids));
    }
    log::info(voices::kTarget, "voices: forgot " + std::to_string(ids.size()) + " people");
    return Answer::null();
}

// Removes a file; one that isn't there is fine.
Status remove_if_there(const stdfs::path& p) {
    std::error_code ec;
    stdfs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Error(fs::os_error_text(ec.value()));
    return {};
}

Answer voices_delete_all(const std::string& confirm) {
    if (text::trim(confirm) != "DELETE") return Answer::error(kTypeDelete);
    TRY(voices::Locked locked, voices::lock_db());
    const stdfs::path file = locked.db().path();
    locked.close();
    TRY_OK(remove_if_there(file));
    TRY_OK(remove_if_there(stdfs::path(file.string() + "-journal")));
    log::info(voices::kTarget, "voices: all voiceprints deleted");
    return Answer::null();
}

// The known people by text::ascii_lower of their names, so that a file of many people costs one
// read of the store, not one per person (each lookup of the store reads every print in it).
Result<std::unordered_set<std::string>> known_names(sql::Db& db) {
    auto people = voices::load_people(db);
    if (!people) return Error(people.error().message);
    std::unordered_set<std::string> out;
    out.reserve(people->size());
    for (const auto& p : *people) out.insert(text::ascii_lower(p.name));
    return out;
}

Answer voices_import(const std::string& path, const std::vector<std::string>& names) {
    TRY(auto entries, read_voiceprints_file(path));
    const std::string label = voices::today_label();
    int64_t count = 0;
    {
        TRY(voices::Locked locked, voices::lock_db());
        sql::Db& db = locked.db();
        if (!names.empty()) {
            const std::unordered_set<std::string> ticked(names.begin(), names.end());
            TRY(auto known, known_names(db));
            for (const auto& e : entries) {
                if (!ticked.count(e.name)) continue;
                // Entry names are trimmed; a name added here counts as known for the rest.
                if (!known.insert(text::ascii_lower(e.name)).second) continue;
                TRY(int64_t id, voices::insert_person(db, e.name, e.print));
                TRY_OK(voices::add_event(db, id, "imported", "Imported from a file on " + label));
                ++count;
            }
        }
    }
    log::info(voices::kTarget, "voices: imported " + std::to_string(count) + " people");
    return Answer::value(Json(count));
}

Answer voices_import_pick(platform::FileDialogs* dialogs) {
    platform::DialogRequest r;
    r.kind = platform::DialogRequest::Kind::Open;
    r.title = "Import voices from a file";
    r.filters = {{"Voiceprints", {"json"}}};
    auto path = dialogs ? dialogs->ask(r) : std::nullopt;
    if (!path) return Answer::null();
    if (!platform::is_local_answer(*path)) return Answer::error(kNotLocal);
    TRY(auto entries, read_voiceprints_file(*path));
    OJson people = OJson::array();
    {
        TRY(voices::Locked locked, voices::lock_db());
        TRY(const auto known, known_names(locked.db()));
        for (const auto& e : entries) {
            OJson o = OJson::object();
            o["name"] = e.name;
            o["exists"] = known.count(text::ascii_lower(e.name)) > 0;
            people.push_back(std::move(o));
        }
    }
    OJson out = OJson::object();
    out["path"] = *path;
    out["people"] = std::move(people);
    return ordered(out);
}

// The integers of an array argument.
Result<std::vector<int64_t>> ids_of(Call& c, const Json& v) {
    if (!v.is_array()) return c.arg_error("ids", "invalid type: " + json::describe(v) + ", expected a sequence");
    std::vector<int64_t> ids;
    for (const auto& x : v) {
        auto id = json::expect_i64(x);
        if (!id) return c.arg_error("ids", id.error().message);
        ids.push_back(*id);
    }
    return ids;
}

Result<std::vector<std::string>> names_of(Call& c, const Json& v) {
    if (!v.is_array()) return c.arg_error("names", "invalid type: " + json::describe(v) + ", expected a sequence");
    std::vector<std::string> names;
    for (const auto& x : v) {
        auto s = json::expect_string(x);
        if (!s) return c.arg_error("names", s.error().message);
        names.push_back(std::move(*s));
    }
    return names;
}

}  // namespace

std::vector<AlikePair> alike_pairs(const std::vector<voices::Person>& people) {
    std::vector<AlikePair> out;
    for (size_t i = 0; i < people.size(); ++i) {
        for (size_t j = i + 1; j < people.size(); ++j) {
            const float score = voices::similarity(people[i].print, people[j].print);
            if (score >= kAlikeScore) out.push_back({people[i].name, people[j].name, score});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const AlikePair& x, const AlikePair& y) { return x.score > y.score; });
    return out;
}

void register_voices_commands(Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs) {
    d.set_handler("voices_status", [](Call& c) -> Answer { return voices_status(c); });
    d.set_handler("voices_check", [](Call& c) -> Answer { return Dispatcher::blocking(c, [] { return voices_check(); }); });
    d.set_handler("voices_enable", voices_enable);
    d.set_handler("voices_download", [](Call&) -> Answer {
        auto s = local::download::start(kVoiceModel);
        return s ? Answer::null() : Answer::error(s.error().message);
    });
    d.set_handler("voices_history", [](Call& c, const args::VoicesHistory& a) -> Answer {
        return Dispatcher::blocking(c, [id = a.id] { return voices_history(id); });
    });
    d.set_handler("voices_rename", [](Call& c, const args::VoicesRename& a) -> Answer {
        return Dispatcher::blocking(c, [id = a.id, name = a.name] { return voices_rename(id, name); });
    });
    d.set_handler("voices_merge", [](Call& c, const args::VoicesMerge& a) -> Answer {
        return Dispatcher::blocking(c, [from = a.from, into = a.into] { return voices_merge(from, into); });
    });
    d.set_handler("voices_forget", [](Call& c, const args::VoicesForget& a) -> Answer {
        TRY(auto ids, ids_of(c, a.ids));
        return Dispatcher::blocking(c, [ids = std::move(ids)] { return voices_forget(ids); });
    });
    d.set_handler("voices_delete_all", [](Call& c, const args::VoicesDeleteAll& a) -> Answer {
        return Dispatcher::blocking(c, [confirm = a.confirm] { return voices_delete_all(confirm); });
    });
    d.set_handler("voices_import", [](Call& c, const args::VoicesImport& a) -> Answer {
        TRY(auto names, names_of(c, a.names));
        return Dispatcher::blocking(c, [path = a.path, names = std::move(names)] { return voices_import(path, names); });
    });
    // Asynchronous: the body runs on a runtime worker, which waits for the dialog itself.
    d.set_handler("voices_import_pick", [dialogs](Call&) -> Answer { return voices_import_pick(dialogs.get()); });
}

}  // namespace mondrel::commands_voices
