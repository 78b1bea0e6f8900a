#include "notes/live/naming.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace mondrel::notes::live {

namespace {

bool is_me(std::string_view key) { return key == "me"; }

// The label of a key without any name given to it.
std::string plain_label(const LiveFields& f, const std::string& key) {
    if (is_me(key)) return text::trim(f.user).empty() ? "Me" : f.user;
    if (!key.empty() && key[0] == 's') return "Speaker " + key.substr(1);
    return key;
}

// A key some line has, or the engine's numbering gives.
bool known_key(const LiveFields& f, const std::string& key) {
    for (const auto& l : f.lines)
        if (l.speaker == key) return true;
    for (const auto& n : f.speaker_numbers)
        if (n.key == key) return true;
    return false;
}

// Every key the transcript knows, in byte order.
std::vector<std::string> known_keys(const LiveFields& f) {
    std::vector<std::string> out;
    for (const auto& l : f.lines) out.push_back(l.speaker);
    for (const auto& n : f.speaker_numbers) out.push_back(n.key);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_own_name(const LiveFields& f, std::string_view name) {
    return text::ascii_iequals(name, collapse_name(f.user));
}

// Another known key (not "me", not `except`) whose name in force is `name`.
std::optional<std::string> named_elsewhere(const LiveFields& f, const NameMap& in_force, std::string_view name,
                                           const std::string& except) {
    for (const auto& key : known_keys(f)) {
        if (key == except || is_me(key)) continue;
        auto it = in_force.find(key);
        if (it != in_force.end() && text::ascii_iequals(collapse_name(it->second), name)) return key;
    }
    return std::nullopt;
}

LiveLine* find_line(LiveFields& f, uint64_t id) {
    for (auto& l : f.lines)
        if (l.id == id) return &l;
    return nullptr;
}

uint64_t latest_end(const LiveFields& f, const std::string& key) {
    uint64_t end = 0;
    for (const auto& l : f.lines)
        if (l.speaker == key) end = std::max(end, l.end_ms);
    return end;
}

uint64_t transcript_end(const LiveFields& f) {
    uint64_t end = 0;
    for (const auto& l : f.lines) end = std::max(end, l.end_ms);
    return end;
}

std::optional<std::string> value_in(const NameMap& m, const std::string& key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

void put_back(NameMap& m, const std::string& key, const std::optional<std::string>& v) {
    if (v)
        m[key] = *v;
    else
        m.erase(key);
}

// The record of the step about to change these keys and lines; the step counter moves on.
NamingUndo& begin_step(LiveFields& f, const std::vector<std::string>& keys, const std::vector<uint64_t>& line_ids) {
    NamingUndo u;
    u.token = ++f.naming_steps;
    for (const auto& k : keys)
        u.keys.push_back({k, value_in(f.names, k), value_in(f.voiced, k), value_in(f.suggest, k)});
    u.live_tags = f.live_tags;
    u.typed_names = f.typed_names;
    u.speaker_numbers = f.speaker_numbers;
    for (uint64_t id : line_ids)
        if (const LiveLine* l = find_line(f, id)) u.lines.push_back({l->id, l->speaker, l->who, l->diar_speaker});
    u.talking = f.talk.talking;
    u.talking_prev = f.talk.talking_prev;
    f.undo = std::move(u);
    return *f.undo;
}

// Closes the step: records what the talking markers show now and answers it named.
NamingOutcome end_step(LiveFields& f, std::string text, std::vector<uint64_t> lines) {
    f.undo->left_talking = f.talk.talking;
    f.undo->left_talking_prev = f.talk.talking_prev;
    NamingOutcome o;
    o.kind = NamingOutcome::Kind::Named;
    o.token = f.undo->token;
    o.text = std::move(text);
    o.lines = std::move(lines);
    return o;
}

NamingOutcome unchanged() {
    NamingOutcome o;
    o.kind = NamingOutcome::Kind::Named;
    return o;
}

void remember_typed(LiveFields& f, const std::string& name) {
    auto& v = f.typed_names;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const std::string& n) { return text::ascii_iequals(n, name); }),
            v.end());
    v.insert(v.begin(), name);
    if (v.size() > kTypedNames) v.resize(kTypedNames);
}

std::vector<uint64_t> ids_of(const LiveFields& f, const std::string& key) {
    std::vector<uint64_t> out;
    for (const auto& l : f.lines)
        if (l.speaker == key) out.push_back(l.id);
    return out;
}

}  // namespace

json::OJson NamingOutcome::to_json() const {
    if (kind == Kind::Conflict)
        return json::OJson{{"status", "conflict"}, {"name", name}, {"other", other}, {"other_label", other_label},
                           {"key_label", key_label}};
    return json::OJson{{"status", "named"}, {"token", token}, {"text", text}};
}

std::string collapse_name(std::string_view name) {
    std::string out;
    for (const auto& w : text::split_whitespace(name)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::optional<SpeakerLock> lock_speaker(const LiveFields& f) {
    std::optional<std::string> key;
    if (f.talk.talking && !is_me(*f.talk.talking)) {
        key = f.talk.talking;
    } else {
        for (auto it = f.lines.rbegin(); it != f.lines.rend(); ++it)
            if (!is_me(it->speaker)) {
                key = it->speaker;
                break;
            }
    }
    if (!key) return std::nullopt;
    return SpeakerLock{*key, speaker_label(f, *key), latest_end(f, *key)};
}

NamingOutcome set_name(LiveFields& f, const std::string& key, std::string_view typed, std::optional<uint64_t> at_ms,
                       bool force) {
    std::string name = collapse_name(typed);
    if (name.empty()) return NamingOutcome::refused(kTypeAName);
    if (is_me(key)) return NamingOutcome::refused(kThatsYou);
    if (!known_key(f, key)) return NamingOutcome::refused(kSpeakerGone);
    if (is_own_name(f, name)) return NamingOutcome::refused(kOwnName);
    const NameMap in_force = f.effective_names();
    if (auto other = named_elsewhere(f, in_force, name, key)) {
        if (!force) {
            NamingOutcome o;
            o.kind = NamingOutcome::Kind::Conflict;
            o.name = speaker_label(f, *other);
            o.other = *other;
            o.other_label = plain_label(f, *other);
            o.key_label = plain_label(f, key);
            return o;
        }
        auto taken = [&](const std::string& candidate) {
            if (is_own_name(f, candidate)) return true;
            for (const auto& [k, v] : in_force)
                if (text::ascii_iequals(collapse_name(v), candidate)) return true;
            return false;
        };
        for (uint64_t n = 2;; ++n) {
            std::string candidate = name + " " + std::to_string(n);
            if (!taken(candidate)) {
                name = std::move(candidate);
                break;
            }
        }
    }
    if (auto given = f.names.find(key); given != f.names.end() && given->second == name) return unchanged();

    const std::string before = speaker_label(f, key);
    begin_step(f, {key}, {});
    f.names[key] = name;
    f.suggest.erase(key);
    remember_typed(f, name);
    const uint64_t at = std::min(at_ms.value_or(latest_end(f, key)), transcript_end(f));
    auto& tags = f.live_tags;
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [&](const LiveTag& t) {
                                  const uint64_t gap = t.at_ms > at ? t.at_ms - at : at - t.at_ms;
                                  return t.key == key && gap < kAssignmentGapMs;
                              }),
               tags.end());
    tags.push_back(LiveTag{name, key, at, true});
    return end_step(f, "Named " + before + " → " + name, {});
}

NamingOutcome join_speakers(LiveFields& f, const std::string& from, const std::string& into) {
    if (from == into || is_me(from) || is_me(into)) return NamingOutcome::refused(kPickTwo);
    if (!known_key(f, from) || !known_key(f, into)) return NamingOutcome::refused(kSpeakerGone);
    const std::string text = "Joined " + speaker_label(f, from) + " into " + speaker_label(f, into);
    std::vector<uint64_t> moved = ids_of(f, from);
    begin_step(f, {from, into}, moved);
    for (auto& l : f.lines)
        if (l.speaker == from) l.speaker = into;
    for (auto& n : f.speaker_numbers)
        if (n.key == from) n.key = into;
    if (f.talk.talking == from) f.talk.talking = into;
    if (f.talk.talking_prev == from) f.talk.talking_prev = into;
    if (f.talk.talking && f.talk.talking == f.talk.talking_prev) f.talk.talking_prev.reset();
    return end_step(f, text, std::move(moved));
}

NamingOutcome move_line(LiveFields& f, uint64_t line_id, const std::string& kind, const std::string& value, bool) {
    LiveLine* line = find_line(f, line_id);
    if (!line) return NamingOutcome::refused(kLineGone);
    if (!line->final) return NamingOutcome::refused(kLineNotFinal);
    std::string target;
    if (kind == "speaker") {
        if (!is_me(value) && !known_key(f, value)) return NamingOutcome::refused(kSpeakerGone);
        target = value;
    } else {
        const std::string name = collapse_name(value);
        if (name.empty()) return NamingOutcome::refused(kTypeAName);
        if (is_own_name(f, name)) {
            target = "me";
        } else if (auto other = named_elsewhere(f, f.effective_names(), name, {})) {
            target = *other;
        } else {
            begin_step(f, {line->speaker}, {line_id});
            line->who = name;
            remember_typed(f, name);
            return end_step(f, "Named this line → " + name, {line_id});
        }
    }
    if (line->speaker == target && !line->who) return unchanged();
    begin_step(f, {line->speaker, target}, {line_id});
    line->speaker = target;
    line->who.reset();
    line->diar_speaker.reset();
    return end_step(f, "Moved this line to " + speaker_label(f, target), {line_id});
}

NamingOutcome name_speaker_from_line(LiveFields& f, uint64_t line_id, const std::string& kind,
                                     const std::string& value, bool force) {
    const LiveLine* line = find_line(f, line_id);
    if (!line) return NamingOutcome::refused(kLineGone);
    if (is_me(line->speaker)) return NamingOutcome::refused(kMeWhole);
    if (is_me(value) || is_own_name(f, collapse_name(value))) return NamingOutcome::refused(kNotYouWhole);
    const std::string key = line->speaker;
    if (kind == "speaker") return join_speakers(f, key, value);
    return set_name(f, key, value, line->end_ms, force);
}

std::optional<std::vector<uint64_t>> undo_step(LiveFields& f, uint64_t token) {
    if (!f.undo || f.undo->token != token) return std::nullopt;
    NamingUndo u = std::move(*f.undo);
    f.undo.reset();
    for (const auto& k : u.keys) {
        put_back(f.names, k.key, k.name);
        put_back(f.voiced, k.key, k.voiced);
        put_back(f.suggest, k.key, k.suggest);
    }
    f.live_tags = std::move(u.live_tags);
    f.typed_names = std::move(u.typed_names);
    f.speaker_numbers = std::move(u.speaker_numbers);
    std::vector<uint64_t> restored;
    for (const auto& was : u.lines)
        if (LiveLine* l = find_line(f, was.id)) {
            l->speaker = was.speaker;
            l->who = was.who;
            l->diar_speaker = was.diar_speaker;
            restored.push_back(was.id);
        }
    if (f.talk.talking == u.left_talking && f.talk.talking_prev == u.left_talking_prev) {
        f.talk.talking = u.talking;
        f.talk.talking_prev = u.talking_prev;
    }
    return restored;
}

std::vector<LiveLine> lines_with_ids(const LiveFields& f, const std::vector<uint64_t>& ids) {
    std::vector<LiveLine> out;
    for (const auto& l : f.lines)
        if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) out.push_back(l);
    return out;
}

}  // namespace mondrel::notes::live
