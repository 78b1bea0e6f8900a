#include "notes/tracks/carry.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/text.hpp"
#include "notes/exclude.hpp"
#include "notes/tracks/times.hpp"

namespace mondrel::notes {

namespace {

using namespace times;

constexpr uint64_t kLeastTagOverlapMs = 1500;

using Pair = std::pair<std::string, std::string>;

// The pairs by overlap, largest first; equal overlaps in the byte order of the pair's texts
// (the map's own order, kept by the stable sort).
std::vector<std::pair<Pair, uint64_t>> largest_first(std::map<Pair, uint64_t> overlaps) {
    std::vector<std::pair<Pair, uint64_t>> pairs(std::make_move_iterator(overlaps.begin()),
                                                 std::make_move_iterator(overlaps.end()));
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return pairs;
}

const Speaker* speaker_with(const std::vector<Speaker>& speakers, std::string_view key) {
    for (const Speaker& s : speakers)
        if (s.key == key) return &s;
    return nullptr;
}

std::string exclusions_count(size_t n) {
    return n == 1 ? std::string("1 exclusion") : std::to_string(n) + " exclusions";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

}  // namespace

void carry_names(const std::vector<Segment>& old_lines, const std::vector<Speaker>& old_speakers,
                 const std::vector<Segment>& new_lines, std::vector<Speaker>& new_speakers) {
    std::map<std::string, const Speaker*, std::less<>> named;  // by key; the first of a key counts
    for (const Speaker& s : old_speakers)
        if (!s.mic && s.key != "me" && !text::trim(s.name).empty()) named.emplace(s.key, &s);
    if (named.empty()) return;

    std::vector<const Segment*> named_lines;
    for (const Segment& l : old_lines)
        if (named.count(l.speaker)) named_lines.push_back(&l);

    std::map<std::string, uint64_t> total;
    std::map<Pair, uint64_t> overlaps;
    for (const Segment& line : new_lines) {
        if (line.speaker == "me") continue;
        uint64_t& t = total[line.speaker];
        t = sat_add(t, duration(line.start_ms, line.end_ms));
        for (const Segment* old : named_lines) {
            const uint64_t o = overlap(line.start_ms, line.end_ms, old->start_ms, old->end_ms);
            if (o == 0) continue;
            uint64_t& sum = overlaps[{line.speaker, old->speaker}];
            sum = sat_add(sum, o);
        }
    }

    std::map<std::string, bool> named_new, used_old;
    for (const auto& [pair, o] : largest_first(std::move(overlaps))) {
        const auto& [new_key, old_key] = pair;
        if (named_new[new_key] || used_old[old_key] || !at_least_half(o, total[new_key])) continue;
        named_new[new_key] = used_old[old_key] = true;
        for (Speaker& s : new_speakers) {
            if (s.key != new_key) continue;
            const Speaker& from = *named.find(old_key)->second;
            s.name = from.name;
            s.by_voice = from.by_voice;
            break;
        }
    }
}

Reapplied reapply_exclusions(std::vector<Segment> lines, const std::vector<Exclusion>& items,
                             const std::vector<Speaker>& speakers) {
    Reapplied out;
    // Per old exclusion: (key, lines left out under it) in order of first appearance.
    std::vector<std::vector<std::pair<std::string, size_t>>> tallies(items.size());
    std::map<std::string, size_t> lines_of_key;
    for (Segment& line : lines) {
        ++lines_of_key[line.speaker];
        const uint64_t s = line.start_ms;
        const uint64_t e = line.end_ms;
        std::optional<size_t> best;
        uint64_t best_overlap = 0;
        uint64_t total = 0;
        for (size_t j = 0; j < items.size(); ++j) {
            uint64_t o = 0;
            bool holds_start = false;
            for (const Span& r : items[j].ranges) {
                o = sat_add(o, overlap(s, e, r.start_ms, r.end_ms));
                holds_start = holds_start || (r.start_ms <= s && s < r.end_ms);
            }
            total = sat_add(total, o);
            const bool candidate = o > 0 || (e <= s && holds_start);
            if (candidate && (!best || o > best_overlap)) {
                best = j;
                best_overlap = o;
            }
        }
        if (best && (e <= s || at_least_half(total, e - s))) {
            auto& tally = tallies[*best];
            auto entry = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == line.speaker; });
            if (entry == tally.end()) {
                tally.emplace_back(line.speaker, 1);
            } else {
                ++entry->second;
            }
            out.left_out.push_back(std::move(line));
        } else {
            out.kept.push_back(std::move(line));
        }
    }

    size_t kept = 0;
    std::vector<std::string> unmatched;
    std::vector<std::string> details;
    for (size_t j = 0; j < items.size(); ++j) {
        const Exclusion& old = items[j];
        if (tallies[j].empty()) {
            unmatched.push_back(numbered_label(old.speaker, speakers));
            continue;
        }
        ++kept;
        for (const auto& [key, n] : tallies[j]) {
            const bool whole = key != "me" && lines_of_key[key] == n;
            auto same = std::find_if(out.items.begin(), out.items.end(), [&](const Exclusion& x) { return x.speaker == key; });
            if (same != out.items.end()) {
                exclude::merge_spans(same->ranges, old.ranges);
                same->whole = same->whole && whole;
                continue;
            }
            std::string name = speaker_with(speakers, key) ? speaker_label(speakers, key) : stretch_label(key);
            out.items.push_back(Exclusion{key, std::move(name), whole, old.ranges});
            if (key != old.speaker) {
                details.push_back(stretch_label(old.speaker) + " is now " + numbered_label(key, speakers));
            } else if (old.whole && !whole) {
                details.push_back("only part of " + numbered_label(key, speakers) + " matched");
            }
        }
    }

    if (!unmatched.empty() && kept == 0) {
        out.notice = "Couldn't keep " + exclusions_count(unmatched.size()) +
                     " (nothing matched in the new transcript). Check it.";
    } else if (!unmatched.empty() || !details.empty()) {
        if (!unmatched.empty()) details.push_back(joined(unmatched, ", ") + " matched nothing and was dropped");
        out.notice = "Kept " + exclusions_count(kept) + " (" + joined(details, "; ") + "). Check it.";
    }

    std::stable_sort(out.left_out.begin(), out.left_out.end(), [](const Segment& a, const Segment& b) {
        return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
    });
    return out;
}

NamesMap speakers_from_tags(const std::vector<Segment>& lines, const std::vector<VoiceTag>& tags) {
    std::map<std::string, uint64_t> total;
    std::map<Pair, uint64_t> overlaps;
    for (const VoiceTag& tag : tags) {
        uint64_t& t = total[tag.name];
        t = sat_add(t, duration(tag.start_ms, tag.end_ms));
        for (const Segment& line : lines) {
            if (line.speaker == "me") continue;
            const uint64_t o = overlap(line.start_ms, line.end_ms, tag.start_ms, tag.end_ms);
            if (o == 0) continue;
            uint64_t& sum = overlaps[{line.speaker, tag.name}];
            sum = sat_add(sum, o);
        }
    }
    NamesMap named;
    std::map<std::string, bool> given;
    for (const auto& [pair, o] : largest_first(std::move(overlaps))) {
        const auto& [key, name] = pair;
        if (named.count(key) || given[name]) continue;
        if (o < kLeastTagOverlapMs || !at_least_half(o, total[name])) continue;
        named.emplace(key, name);
        given[name] = true;
    }
    return named;
}

NamesMap tags_to_learn(const NamesMap& names, const std::vector<VoiceTag>& tags) {
    NamesMap out;
    for (const auto& [key, name] : names)
        if (std::any_of(tags.begin(), tags.end(), [&](const VoiceTag& t) { return t.learn && t.name == name; }))
            out.emplace(key, name);
    return out;
}

std::string stretch_label(std::string_view key) {
    if (key.empty()) return "A left-out stretch";
    if (key == "me") return "Speaker 1 \u00b7 mic";
    std::string digits;
    for (char c : key)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits.empty() ? std::string(key) : "Speaker " + digits;
}

std::string numbered_label(std::string_view key, const std::vector<Speaker>& speakers) {
    if (key != "me")
        if (const Speaker* s = speaker_with(speakers, key)) return "Speaker " + std::to_string(s->number);
    return stretch_label(key);
}

}  // namespace mondrel::notes
