#include "notes/live_access.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/edit.hpp"
#include "notes/recording.hpp"
#include "notes/store.hpp"
#include "platform/meeting_apps.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

json::OJson names_json(const live::NameMap& m) {
    json::OJson out = json::OJson::object();
    for (const auto& [k, v] : m) out[k] = v;  // the map is in byte order already
    return out;
}

json::OJson talking_json(const live::LiveFields& f, const std::optional<std::string>& key) {
    if (!key) return nullptr;
    return json::OJson::array({*key, live::speaker_label(f, *key)});
}

void publish(NotesEngine& engine, const live::LiveUpdate& u) {
    if (engine.services.ui) engine.services.ui->live_update(u);
}

bool accepted_marker(const std::string& kind) {
    return kind.empty() || kind == "action" || kind == "callout" || kind == "decision";
}

std::string first_chars(std::string_view s, size_t n) {
    std::u32string cps = text::decode(s);
    if (cps.size() > n) cps.resize(n);
    return text::encode(cps);
}

}  // namespace

std::optional<json::OJson> live_state(NotesEngine& engine) {
    const settings::Settings s = engine.settings();
    NotesCore& core = *engine.core;
    auto g = core.recording.lock();
    if (!g || !**g) return std::nullopt;
    const RecordingSession& r = ***g;
    auto note = get_note(core, r.note_id);
    if (!note) return std::nullopt;

    json::OJson out = json::OJson::object();
    out["id"] = r.note_id;
    out["kind"] = r.app ? std::string(platform::app_kind_label(*r.app)) + " call" : std::string("Manual recording");
    out["user"] = own_label(s.profile.name);
    json::OJson lines = json::OJson::array(), names = json::OJson::object(), suggest = json::OJson::object();
    json::OJson talking = nullptr, talking_prev = nullptr;
    if (r.live) {
        if (auto lg = r.live->live.lock()) {
            const live::LiveFields& f = **lg;
            lines = live::lines_json(f.lines);
            names = names_json(f.effective_names());
            suggest = names_json(f.suggest);
            talking = talking_json(f, f.talk.talking);
            talking_prev = talking_json(f, f.talk.talking_prev);
        }
    }
    out["lines"] = std::move(lines);
    out["names"] = std::move(names);
    out["suggest"] = std::move(suggest);
    out["talking"] = std::move(talking);
    out["talking_prev"] = std::move(talking_prev);
    out["error"] = r.notice ? json::OJson(*r.notice) : json::OJson(nullptr);
    json::OJson typed = json::OJson::array();
    for (const auto& t : note->typed) typed.push_back(typed_entry_json(t));
    out["typed"] = std::move(typed);
    out["images"] = note->images.size();
    out["pin"] = s.notes.live_pin;
    return out;
}

Result<live::LivePtr> running_live(NotesCore& core) {
    auto g = core.recording.lock();
    if (!g) return Error(kPoisonedText);
    if (!**g || !(**g)->live) return Error(kNoLiveTranscript);
    return (**g)->live;
}

namespace live {

namespace {

// The frame every naming step shares: the step under the live lock, the update it sends built
// there and sent once the lock is let go.
Result<NamingResult> naming_step(NotesEngine& engine, const std::function<NamingResult(LiveFields&)>& step) {
    TRY(LivePtr state, running_live(*engine.core));
    NamingResult out;
    std::optional<LiveUpdate> update;
    {
        auto g = state->live.lock();
        if (!g) return Error(kPoisonedText);
        out = step(**g);
        if (out.kind == NamingResult::Kind::Named && out.token != 0) update = update_with_names(**g, out.remove, out.upsert);
    }
    if (update) {
        log::info(kTarget, "live: speakers named");
        publish(engine, *update);
    }
    return out;
}

}  // namespace

Result<NamingResult> name_speaker(NotesEngine& engine, const std::string& key, std::string_view name,
                                  std::optional<uint64_t> at_ms, bool force) {
    return naming_step(engine, [&](LiveFields& f) { return set_name(f, key, name, at_ms, force); });
}

Result<NamingResult> fix_line(NotesEngine& engine, uint64_t line, bool whole, const FixTarget& target, bool force) {
    return naming_step(engine, [&](LiveFields& f) {
        return whole ? name_whole_speaker(f, line, target, force) : move_line(f, line, target);
    });
}

Result<NamingResult> merge_speakers(NotesEngine& engine, const std::string& from, const std::string& into) {
    return naming_step(engine, [&](LiveFields& f) { return join_speakers(f, from, into); });
}

Result<std::optional<SpeakerLock>> lock_speaker_now(NotesEngine& engine) {
    TRY(LivePtr state, running_live(*engine.core));
    auto g = state->live.lock();
    if (!g) return Error(kPoisonedText);
    return lock_speaker(**g);
}

Status undo_naming(NotesEngine& engine, uint64_t token) {
    TRY(LivePtr state, running_live(*engine.core));
    LiveUpdate update;
    {
        auto g = state->live.lock();
        if (!g) return Error(kPoisonedText);
        auto restored = undo(**g, token);
        if (!restored) return Error(kTooLate);
        update = update_with_names(**g, {}, std::move(*restored));
    }
    log::info(kTarget, "live: naming undone");
    publish(engine, update);
    return {};
}

json::OJson PeopleChoices::to_json() const { return json::OJson{{"recent", recent}, {"known", known}}; }

std::vector<std::string> recent_people(NotesEngine& engine) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;  // ASCII-folded forms of the names taken
    for (const auto& item : list_notes_filtered(*engine.core, "", std::nullopt)) {
        auto note = get_note(*engine.core, item.id);
        if (!note) continue;
        for (const auto& sp : note->speakers) {
            std::string name = text::trim(sp.name);
            if (name.empty() || !seen.insert(text::ascii_lower(name)).second) continue;
            out.push_back(std::move(name));
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(out.size());
    for (auto& n : out) keyed.emplace_back(text::to_lower(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& [k, n] : keyed) out.push_back(std::move(n));
    return out;
}

PeopleChoices people(NotesEngine& engine, std::vector<std::string> recent) {
    const settings::Settings s = engine.settings();
    const std::string own = text::trim(own_label(s.profile.name));
    std::vector<std::string> voices;
    if (auto& v = engine.services.voices; v && v->enabled() && v->model_present()) voices = v->people_names();
    PeopleChoices out;
    std::unordered_set<std::string> taken;  // ASCII-folded
    taken.insert(text::ascii_lower(own));
    for (const auto& r : recent) taken.insert(text::ascii_lower(r));
    auto offer = [&](const std::vector<std::string>& names) {
        for (const auto& raw : names) {
            if (out.known.size() >= kKnownPeople) return;
            std::string name = text::trim(raw);
            if (name.empty() || !taken.insert(text::ascii_lower(name)).second) continue;
            out.known.push_back(std::move(name));
        }
    };
    offer(recent_people(engine));
    offer(voices);
    out.recent = std::move(recent);
    return out;
}

PeopleChoices offer_people(NotesEngine& engine) {
    std::vector<std::string> recent;
    if (auto state = running_live(*engine.core))
        if (auto g = (*state)->live.lock()) recent = (**g).recent_names;
    return people(engine, std::move(recent));
}

}  // namespace live

live::PeopleChoices notes_people(NotesEngine& engine) {
    const settings::Settings s = engine.settings();
    const std::string own = text::trim(own_label(s.profile.name));
    std::vector<std::string> recent;
    std::unordered_set<std::string> taken{text::ascii_lower(own)};
    for (const auto& item : list_notes_filtered(*engine.core, "", std::nullopt)) {
        if (recent.size() >= kRecentPeople) break;
        auto note = get_note(*engine.core, item.id);
        if (!note) continue;
        for (const auto& sp : note->speakers) {
            if (recent.size() >= kRecentPeople) break;
            std::string name = text::trim(sp.name);
            if (name.empty() || !taken.insert(text::ascii_lower(name)).second) continue;
            recent.push_back(std::move(name));
        }
    }
    return live::people(engine, std::move(recent));
}

json::OJson typed_entry_json(const Typed& t) {
    return json::OJson{{"offset_ms", t.offset_ms}, {"text", t.text}, {"kind", t.kind}};
}

Result<Typed> add_marker(NotesEngine& engine, const std::string& kind, const std::string& text_arg) {
    if (!accepted_marker(kind)) return Error(kUnknownMarker);
    NotesCore& core = *engine.core;
    Typed entry;
    entry.kind = kind;
    int64_t id = 0;
    std::string context;
    {
        auto g = core.recording.lock();
        if (!g) return Error(kPoisonedText);
        if (!**g) return Error(kNotRecording);
        const RecordingSession& r = ***g;
        id = r.note_id;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(core.clock->now() - r.started).count();
        entry.offset_ms = ms > 0 ? static_cast<uint64_t>(ms) : 0;
        if (r.live)
            if (auto lg = r.live->live.lock(); lg && !(**lg).lines.empty()) {
                const live::LiveLine& last = (**lg).lines.back();
                context = first_chars(live::speaker_label(**lg, last.speaker) + ": " + last.text, kMarkerContext);
            }
    }
    entry.text = text::trim(text_arg);
    if (entry.text.empty()) entry.text = std::move(context);
    (void)edit_note(engine, id, [&](Note& n) { n.typed.push_back(entry); });
    return entry;
}

}  // namespace mondrel::notes
