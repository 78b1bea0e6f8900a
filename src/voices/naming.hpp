#pragma once
// Names from voices: the unnamed speakers of a meeting matched against the known people, a tag
// the user put on a stretch checked against its voice, and a person's voice learned (a new
// person, or a known print strengthened) from a stretch of speech.
//
// Every operation goes through voices.db's access sequence (lock_db) and answers its texts
// ("Still starting", the poisoned-lock text, SQLite's text). The voices lock is let go before
// any scoring; prints are made by the caller, never under it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "voices/db.hpp"

namespace mondrel::voices {

// Thresholds on the 32-bit similarity, compared in 32-bit floats.
inline constexpr float kNamingScore = 0.55f;       // named, or a tag moved, only at or above it
inline constexpr float kMargin = 0.05f;            // the naming score leads the best other by this
inline constexpr float kSuggestionScore = 0.4f;    // suggested below naming; a tag stands at it
inline constexpr float kStrengtheningScore = 0.3f; // a known print is updated only at or above it
inline constexpr float kBestOtherFloor = -1.0f;
inline constexpr float kLearnSeconds = 12.0f;      // speech needed to learn or strengthen

inline constexpr const char* kNotEnoughSpeech = "Not learned: not enough clear speech";
inline constexpr const char* kNoName = "No name";

// A speaker to name: its transcript key and the print of its speech.
struct SpeakerPrint {
    std::string key;
    Print print;
};

// One decision of match_speakers.
struct VoiceMatch {
    std::string key;
    std::string name;  // as stored
    int64_t id = 0;
    float score = 0;
    bool suggested = false;
    bool operator==(const VoiceMatch&) const = default;
};

namespace matching {

// The decisions for `speakers` against `candidates` (already without the taken names), in the
// order they were made: every (speaker, candidate) pair scored, the pairs walked from the highest
// score down (a stable sort on the total order of floats: ties keep speaker, then candidate
// order), each speaker and each person used at most once. Named at kNamingScore when the score
// leads the speaker's best other candidate by kMargin, else suggested at kSuggestionScore.
std::vector<VoiceMatch> decide(const std::vector<SpeakerPrint>& speakers, const std::vector<Person>& candidates);

// The decisions against the people of voices.db, leaving out every person whose name equals a
// taken name (trimmed, ASCII case ignored). With `mark_heard`, every named person is marked
// heard in one more meeting; an error then loses the whole answer (marks written stay).
Result<std::vector<VoiceMatch>> match_speakers(const std::vector<SpeakerPrint>& speakers,
                                               const std::vector<std::string>& taken, bool mark_heard);

}  // namespace matching

// Another person whose voice the tagged stretch clearly is, or none: the tag stands (it fits
// at kSuggestionScore, or nobody is known under the name, or nobody else leads by the margin).
Result<std::optional<std::string>> check_tag(std::string_view name, const Print& print);

// Learns `name`'s voice from a print of `seconds` of speech (a NaN counts as enough): a new
// person, a known print strengthened, or a refusal recorded as the person's event. Answers the
// detail written (or, for a new name with too little speech, kNotEnoughSpeech, writing nothing).
// `from_naming`: the user named a speaker, else the source is a tag.
Result<std::string> learn(std::string_view name, const Print& print, float seconds, bool from_naming);

}  // namespace mondrel::voices
