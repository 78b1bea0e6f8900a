#include "notes/live/naming.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace mondrel::notes::live {

namespace {

bool is_me(std::string_view key) { return key == "me"; }

// A key some line has, or the recogniser's numbering gives.
bool present(const LiveFields& f, const std::string& key) {
    for (const auto& l : f.lines)
        if (l.speaker == key) return true;
    for (const auto& n : f.speaker_numbers)
        if (n.key == key) return true;
    return false;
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

LiveUndo::MoveWas was(const LiveLine& l) { return {l.id, l.speaker, l.who, l.diar_speaker}; }

NamingResult named(std::string text, std::vector<LiveLine> upsert, uint64_t token) {
    NamingResult r;
    r.kind = NamingResult::Kind::Named;
    r.text = std::move(text);
    r.upsert = std::move(upsert);
    r.token = token;
    return r;
}

// Nothing changed: no step, nothing to tell the window.
NamingResult unchanged() { return named({}, {}, 0); }

// Makes `u` the pending step and answers it named.
NamingResult finish_step(LiveFields& f, LiveUndo u, std::string text, std::vector<LiveLine> upsert) {
    const uint64_t token = u.token;
    f.undo = std::move(u);
    return named(std::move(text), std::move(upsert), token);
}

void remember_recent(LiveFields& f, const std::string& name) {
    auto& v = f.recent_names;
    std::erase_if(v, [&](const std::string& n) { return text::ascii_iequals(n, name); });
    v.insert(v.begin(), name);
    if (v.size() > kRecentNames) v.resize(kRecentNames);
}

}  // namespace

json::OJson name_reply(const NamingResult& r) {
    if (r.kind == NamingResult::Kind::Conflict)
        return json::OJson{{"status", "conflict"}, {"name", r.name}, {"other", r.other}, {"other_label", r.other_label},
                           {"key_label", r.key_label}};
    return json::OJson{{"status", "named"}, {"token", r.token}, {"text", r.text}};
}

std::string normalize_name(std::string_view name) {
    std::string out;
    for (const auto& w : text::split_whitespace(text::to_utf8_lossy(name))) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::string default_label(const LiveFields& f, const std::string& key) {
    if (is_me(key)) return speaker_label(f, key);
    if (!key.empty() && key[0] == 's') return "Speaker " + key.substr(1);
    return key;
}

bool is_own_name(std::string_view user, std::string_view name) {
    const std::string own = normalize_name(user);
    return !own.empty() && text::ascii_iequals(own, name);
}

std::optional<std::string> key_with_name(const LiveFields& f, std::string_view name,
                                         const std::optional<std::string>& except) {
    for (const auto& [key, value] : f.effective_names()) {
        if (is_me(key) || key == except) continue;
        if (!present(f, key)) continue;
        if (text::ascii_iequals(normalize_name(value), name)) return key;
    }
    return std::nullopt;
}

LiveUndo begin_undo(LiveFields& f, const std::vector<std::string>& keys) {
    LiveUndo u;
    u.token = ++f.undo_counter;
    for (const auto& k : keys) u.keys.push_back({k, value_in(f.names, k), value_in(f.voiced, k), value_in(f.suggest, k)});
    u.tags = f.live_tags;
    u.recent = f.recent_names;
    u.talking = f.talk;
    return u;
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

NamingResult set_name(LiveFields& f, const std::string& key, std::string_view typed, std::optional<uint64_t> at_ms,
                      bool force) {
    std::string name = normalize_name(typed);
    if (name.empty()) return NamingResult::failed(kTypeAName);
    if (is_me(key)) return NamingResult::failed(kThatsYou);
    if (!present(f, key)) return NamingResult::failed(kSpeakerGone);
    if (is_own_name(f.user, name)) return NamingResult::failed(kOwnName);
    const std::optional<std::string> other = key_with_name(f, name, key);
    if (other) {
        if (!force) {
            NamingResult r;
            r.kind = NamingResult::Kind::Conflict;
            r.name = speaker_label(f, *other);
            r.other = *other;
            r.other_label = default_label(f, *other);
            r.key_label = default_label(f, key);
            return r;
        }
        // Ends: every present key holds at most one of the candidates.
        for (uint64_t n = 2;; ++n) {
            std::string candidate = name + " (" + std::to_string(n) + ")";
            if (!key_with_name(f, candidate) && !is_own_name(f.user, candidate)) {
                name = std::move(candidate);
                break;
            }
        }
    }
    const bool learn = !other;
    const std::optional<std::string> earlier = value_in(f.names, key);
    if (earlier == name) return unchanged();

    const std::string before = speaker_label(f, key);
    const uint64_t at = at_ms ? std::min(*at_ms, transcript_end(f)) : latest_end(f, key);
    LiveUndo u = begin_undo(f, {key});
    auto& tags = f.live_tags;
    if (earlier)
        for (auto& t : tags)
            if (t.key == key && t.name == *earlier) {
                t.name = name;
                t.learn = learn;
            }
    std::erase_if(tags, [&](const LiveTag& t) {
        const uint64_t gap = t.at_ms > at ? t.at_ms - at : at - t.at_ms;
        return t.key == key && gap < kAssignmentGapMs;
    });
    tags.push_back(LiveTag{name, key, at, learn});
    f.names[key] = name;
    remember_recent(f, name);
    f.suggest.erase(key);
    return finish_step(f, std::move(u), "Named " + before + " → " + name, {});
}

NamingResult move_line(LiveFields& f, uint64_t line_id, const FixTarget& target) {
    LiveLine* line = find_line(f, line_id);
    if (!line) return NamingResult::failed(kLineGone);
    if (!line->final) return NamingResult::failed(kLineNotFinal);
    std::string key;
    if (target.kind == FixTarget::Kind::Speaker) {
        key = target.text;
    } else {
        const std::string name = normalize_name(target.text);
        if (name.empty()) return NamingResult::failed(kTypeAName);
        if (is_own_name(f.user, name)) {
            key = "me";
        } else if (auto carrier = key_with_name(f, name)) {
            key = *carrier;
        } else {
            LiveUndo u = begin_undo(f, {});
            u.moves.push_back(was(*line));
            line->who = name;
            remember_recent(f, name);
            return finish_step(f, std::move(u), "Named this line → " + name, {*line});
        }
    }
    if (!is_me(key) && !present(f, key)) return NamingResult::failed(kSpeakerGone);
    if (line->speaker == key && !line->who) return unchanged();
    LiveUndo u = begin_undo(f, {});
    u.moves.push_back(was(*line));
    line->speaker = key;
    line->who.reset();
    line->diar_speaker.reset();
    return finish_step(f, std::move(u), "Moved this line to " + speaker_label(f, key), {*line});
}

NamingResult name_whole_speaker(LiveFields& f, uint64_t line_id, const FixTarget& target, bool force) {
    const LiveLine* line = find_line(f, line_id);
    if (!line) return NamingResult::failed(kLineGone);
    if (is_me(line->speaker)) return NamingResult::failed(kMeWhole);
    const std::string key = line->speaker;
    if (target.kind == FixTarget::Kind::Name) return set_name(f, key, target.text, line->end_ms, force);
    if (is_me(target.text)) return NamingResult::failed(kNotYouWhole);
    return join_speakers(f, key, target.text);
}

NamingResult join_speakers(LiveFields& f, const std::string& from, const std::string& into) {
    if (from == into || is_me(from) || is_me(into)) return NamingResult::failed(kPickTwo);
    if (!present(f, from) || !present(f, into)) return NamingResult::failed(kSpeakerGone);
    const std::string from_label = default_label(f, from);
    const std::string into_label = default_label(f, into);

    LiveUndo u = begin_undo(f, {from, into});
    LiveUndo::Join join;
    join.from = from;
    join.into = into;
    for (const auto& n : f.speaker_numbers)
        if (n.key == from) join.numbers.push_back(n.number);

    std::vector<LiveLine> upsert;
    for (auto& l : f.lines)
        if (l.speaker == from) {
            u.moves.push_back(was(l));
            l.speaker = into;
            upsert.push_back(l);
        }
    for (auto& n : f.speaker_numbers)
        if (n.key == from) n.key = into;

    const std::optional<std::string> from_name = value_in(f.names, from);
    const std::optional<std::string> from_voiced = value_in(f.voiced, from);
    f.names.erase(from);
    f.voiced.erase(from);
    f.suggest.erase(from);
    if (!f.names.contains(into) && !f.voiced.contains(into)) {
        if (from_name)
            f.names[into] = *from_name;
        else if (from_voiced)
            f.voiced[into] = *from_voiced;
    }

    const std::optional<std::string> into_name = value_in(f.names, into);
    for (auto& t : f.live_tags)
        if (t.key == from) {
            t.key = into;
            if (into_name) t.name = *into_name;
        }
    std::erase_if(f.live_tags, [&](const LiveTag& t) { return t.key == into && (!into_name || t.name != *into_name); });

    auto& talk = f.talk;
    if (talk.talking == from) talk.talking = into;
    if (talk.talking_prev == from) talk.talking_prev = into;
    if (talk.talking_prev == talk.talking) talk.talking_prev.reset();
    join.left = talk;

    u.join = std::move(join);
    return finish_step(f, std::move(u), "Joined " + from_label + " into " + into_label, std::move(upsert));
}

std::optional<std::vector<LiveLine>> undo(LiveFields& f, uint64_t token) {
    if (!f.undo || f.undo->token != token) return std::nullopt;
    LiveUndo u = std::move(*f.undo);
    f.undo.reset();
    for (const auto& k : u.keys) {
        put_back(f.names, k.key, k.name);
        put_back(f.voiced, k.key, k.voiced);
        put_back(f.suggest, k.key, k.suggest);
    }
    f.live_tags = std::move(u.tags);
    f.recent_names = std::move(u.recent);
    std::vector<LiveLine> restored;
    for (const auto& m : u.moves)
        if (LiveLine* l = find_line(f, m.id)) {
            l->speaker = m.speaker;
            l->who = m.who;
            l->diar_speaker = m.diar_speaker;
            restored.push_back(*l);
        }
    if (u.join) {
        const auto& j = *u.join;
        for (auto& n : f.speaker_numbers)
            if (std::find(j.numbers.begin(), j.numbers.end(), n.number) != j.numbers.end()) n.key = j.from;
        // The talking markers go back when the into key still talks, or when nothing was heard
        // since the join (the one before may have been the from key).
        if (f.talk.talking == j.into || f.talk == j.left) f.talk = std::move(u.talking);
    }
    return restored;
}

}  // namespace mondrel::notes::live
