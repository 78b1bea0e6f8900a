#include "voices/naming.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::voices {

namespace {

// Highest first on the total order of floats (a NaN never breaks the sort's ordering).
bool higher(float a, float b) { return std::is_gt(std::strong_order(a, b)); }

bool same_name(std::string_view stored, std::string_view given) {
    return text::ascii_iequals(text::trim(stored), text::trim(given));
}

Result<std::vector<Person>> people() {
    TRY(Locked locked, lock_db());
    auto all = load_people(locked.db());
    if (!all) return err(all.error().message);
    return std::move(all).value();
}

bool all_zero(const Print& p) {
    return std::all_of(p.begin(), p.end(), [](float v) { return v == 0.0f; });
}

std::string seconds_text(float seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", double(seconds));
    return buf;
}

}  // namespace

namespace matching {

std::vector<VoiceMatch> decide(const std::vector<SpeakerPrint>& speakers, const std::vector<Person>& candidates) {
    struct Pair {
        size_t speaker, candidate;
        float score;
    };
    const auto score = [&](size_t i, size_t j) {
        // An empty print scores 0 with everyone (similarity's own answer for it).
        return similarity(speakers[i].print, candidates[j].print);
    };
    std::vector<Pair> pairs;
    pairs.reserve(speakers.size() * candidates.size());
    for (size_t i = 0; i < speakers.size(); ++i)
        for (size_t j = 0; j < candidates.size(); ++j) pairs.push_back({i, j, score(i, j)});
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return higher(a.score, b.score); });

    std::vector<bool> speaker_used(speakers.size()), candidate_used(candidates.size());
    std::vector<VoiceMatch> out;
    for (const Pair& p : pairs) {
        if (speaker_used[p.speaker] || candidate_used[p.candidate]) continue;
        float best_other = std::numeric_limits<float>::lowest();
        for (size_t j = 0; j < candidates.size(); ++j) {
            if (j == p.candidate) continue;
            const float s = score(p.speaker, j);
            if (!std::isnan(s) && s > best_other) best_other = s;
        }
        best_other = std::max(best_other, kBestOtherFloor);
        bool suggested;
        if (p.score >= kNamingScore && p.score - best_other >= kMargin) {
            suggested = false;
        } else if (p.score >= kSuggestionScore) {
            suggested = true;
        } else {
            continue;
        }
        speaker_used[p.speaker] = true;
        candidate_used[p.candidate] = true;
        const Person& person = candidates[p.candidate];
        out.push_back(VoiceMatch{speakers[p.speaker].key, person.name, person.id, p.score, suggested});
    }
    return out;
}

Result<std::vector<VoiceMatch>> match_speakers(const std::vector<SpeakerPrint>& speakers,
                                               const std::vector<std::string>& taken, bool mark_heard) {
    TRY(std::vector<Person> all, people());
    if (speakers.empty() || all.empty()) return std::vector<VoiceMatch>{};
    std::vector<Person> candidates;
    for (auto& person : all) {
        const bool is_taken = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) {
            return text::ascii_iequals(person.name, text::trim(t));
        });
        if (!is_taken) candidates.push_back(std::move(person));
    }
    std::vector<VoiceMatch> matches = decide(speakers, candidates);
    size_t named = 0;
    for (const auto& m : matches) named += m.suggested ? 0 : 1;
    if (mark_heard) {
        TRY(Locked locked, lock_db());
        for (const auto& m : matches) {
            if (m.suggested) continue;
            auto marked = voices::mark_heard(locked.db(), m.id);
            if (!marked) return err(marked.error().message);
        }
    }
    log::info(kTarget, "voices: " + std::to_string(speakers.size()) + " speakers, " + std::to_string(named) +
                           " named, " + std::to_string(matches.size() - named) + " suggested");
    return matches;
}

}  // namespace matching

Result<std::optional<std::string>> check_tag(std::string_view name, const Print& print) {
    TRY(std::vector<Person> all, people());
    const auto tagged = std::find_if(all.begin(), all.end(), [&](const Person& p) { return same_name(p.name, name); });
    if (tagged == all.end()) return std::optional<std::string>();
    const float own = similarity(print, tagged->print);
    if (own >= kSuggestionScore) return std::optional<std::string>();
    struct Other {
        const Person* person;
        float score;
    };
    std::vector<Other> others;
    for (const auto& p : all)
        if (&p != &*tagged) others.push_back({&p, similarity(print, p.print)});
    if (others.empty()) return std::optional<std::string>();
    std::stable_sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return higher(a.score, b.score); });
    const float best = others.front().score;
    float rival = own;
    if (others.size() >= 2 && (std::isnan(own) || others[1].score > own)) rival = others[1].score;
    if (best >= kNamingScore && best - rival >= kMargin) return std::optional<std::string>(others.front().person->name);
    return std::optional<std::string>();
}

Result<std::string> learn(std::string_view given, const Print& print, float seconds, bool from_naming) {
    const std::string name = text::trim(given);
    if (name.empty()) return err(kNoName);
    const std::string date = today_label();
    const std::string source = from_naming ? "naming a speaker" : "a tag";
    const bool too_short = seconds < kLearnSeconds;  // false for a NaN: counted as enough

    TRY(Locked locked, lock_db());
    sql::Db& db = locked.db();
    auto found = find_person(db, name);
    if (!found) return err(found.error().message);

    std::string detail, outcome;
    if (!*found) {
        if (too_short) {
            log::info(kTarget, "voices: refused, too short (" + seconds_text(seconds) + " s of speech, from " + source + ")");
            return std::string(kNotEnoughSpeech);
        }
        auto id = insert_person(db, name, print);
        if (!id) return err(id.error().message);
        detail = "Learned from " + source + " on " + date;
        if (auto added = add_event(db, *id, "learned", detail); !added) return err(added.error().message);
        outcome = "new person";
    } else {
        const Person& person = **found;
        std::string kind;
        if (too_short) {
            detail = "Not updated on " + date + ": not enough clear speech";
            kind = "too_short";
            outcome = "refused, too short";
        } else if (print.size() == person.print.size() && !print.empty() && !all_zero(print) &&
                   !all_zero(person.print) && similarity(print, person.print) >= kStrengtheningScore) {
            const float w = person.samples == 0 ? 1.0f : float(person.samples);
            Print merged(print.size());
            for (size_t i = 0; i < print.size(); ++i) merged[i] = (person.print[i] * w + print[i]) / (1.0f + w);
            if (auto updated = update_print(db, person.id, merged, person.samples + 1); !updated)
                return err(updated.error().message);
            detail = "Strengthened from " + source + " on " + date;
            kind = "strengthened";
            outcome = "strengthened";
        } else {
            detail = "Not updated on " + date + ": voice too different";
            kind = "too_different";
            outcome = "refused, too different";
        }
        if (auto added = add_event(db, person.id, kind, detail); !added) return err(added.error().message);
    }
    log::info(kTarget, "voices: " + outcome + " (" + seconds_text(seconds) + " s of speech, from " + source + ")");
    return detail;
}

}  // namespace mondrel::voices
