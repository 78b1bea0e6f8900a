#include "notes/tracks/voice_names.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/tracks/carry.hpp"
#include "notes/tracks/sources.hpp"
#include "voices/naming.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
// A speaker is matched only on a print of at least this much speech.
constexpr float kMatchSeconds = 4.0f;

std::string note_line(int64_t id, const std::string& rest) { return "note " + std::to_string(id) + rest; }

void warn(const std::string& text) { log::warn(kTarget, "voices: " + text); }

// The print of the speaker's clean stretches; none (logged when it failed) without one.
std::optional<voices::model::Embedding> print_of(voices::model::SpeakerModel& model, const std::vector<float>& samples,
                                                 const std::vector<Segment>& kept, const std::string& key) {
    const std::vector<voices::Span> spans = speaker_spans(kept, key);
    if (spans.empty()) return std::nullopt;
    auto e = voices::model::embed(model, samples, spans);
    if (!e) {
        warn(e.error().message);
        return std::nullopt;
    }
    return std::move(e).value();
}

}  // namespace

void name_by_voice(const VoiceNaming& pass, const Note& note, const std::vector<Segment>& kept,
                   const NamesMap& tag_names, std::vector<Speaker>& speakers) {
    const NamesMap to_learn = pass.first ? tags_to_learn(tag_names, note.voice_tags) : NamesMap{};
    const auto clock = std::chrono::steady_clock::now();
    std::optional<std::vector<float>> samples = load_note_audio(pass.spool_root, note);
    if (!samples) return;
    auto loaded = voices::model::load();
    if (!loaded) return warn(loaded.error().message);
    voices::model::ModelPtr model = std::move(loaded).value();

    // Tagged names first: a tag on somebody else's known voice names that speaker instead.
    for (const auto& [key, name] : to_learn) {
        if (text::ascii_iequals(text::trim(name), text::trim(pass.own)) || note.imported) continue;
        auto e = print_of(*model, *samples, kept, key);
        if (!e) continue;
        auto other = voices::check_tag(name, e->print);
        if (other && *other) {
            const std::string& person = **other;
            const bool carried = std::any_of(speakers.begin(), speakers.end(), [&](const Speaker& s) {
                return s.key != key && text::ascii_iequals(text::trim(s.name), text::trim(person));
            });
            if (!carried) {
                for (auto& s : speakers)
                    if (s.key == key) {
                        s.name = person;
                        s.by_voice = true;
                    }
                log::info(kTarget, note_line(note.id, ": a tag landed on another person's voice; named by voice"));
                continue;
            }
        }
        (void)voices::learn(name, e->print, e->seconds, false);
    }

    std::vector<std::string> taken;
    for (const auto& s : speakers)
        if (!text::trim(s.name).empty()) taken.push_back(s.name);
    taken.push_back(pass.own);
    std::vector<voices::SpeakerPrint> candidates;
    for (const auto& s : speakers) {
        if (s.mic || !text::trim(s.name).empty()) continue;
        auto e = print_of(*model, *samples, kept, s.key);
        if (e && e->seconds >= kMatchSeconds) candidates.push_back({s.key, std::move(e->print)});
    }
    model.reset();
    auto matches = voices::matching::match_speakers(candidates, taken, pass.first);
    if (!matches) {
        warn(matches.error().message);
    } else {
        for (const auto& m : *matches)
            for (auto& s : speakers) {
                if (s.key != m.key) continue;
                if (m.suggested) {
                    s.suggested = m.name;
                } else {
                    s.name = m.name;
                    s.by_voice = true;
                    s.suggested.clear();
                }
            }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clock);
    log::info(kTarget, note_line(note.id, ": voices in " + std::to_string(ms.count()) + " ms"));
}

}  // namespace mondrel::notes
