#pragma once
// Naming the speakers of the live transcript while the meeting runs: the speaker to name now,
// a name for a key, a line moved to another speaker, two speakers joined, and the latest step
// taken back. Every function here works on the fields under the live lock, which the caller
// holds; none of them logs or tells the window (the caller does, after releasing the lock).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "notes/live/live.hpp"

namespace mondrel::notes::live {

inline constexpr const char* kTypeAName = "Type a name";
inline constexpr const char* kThatsYou = "That's you. Your name is set in Settings.";
inline constexpr const char* kSpeakerGone = "That speaker is no longer in the transcript.";
inline constexpr const char* kOwnName = "That's your own name. Pick the person you mean.";
inline constexpr const char* kPickTwo = "Pick two other people to join.";
inline constexpr const char* kLineGone = "That line is gone.";
inline constexpr const char* kLineNotFinal = "Wait for the line to finish, then click its name.";
inline constexpr const char* kMeWhole = "Everything on your channel can't be renamed. Fix its lines one by one.";
inline constexpr const char* kNotYouWhole = "Everything from this speaker can't become you. Fix its lines one by one.";
inline constexpr const char* kUnknownFix = "Unknown fix";
inline constexpr const char* kTooLate = "Too late to undo that one.";

// How many names typed during the meeting are kept, newest first.
inline constexpr size_t kTypedNames = 12;
// A new name assignment of a key replaces the key's earlier ones closer than this.
inline constexpr uint64_t kAssignmentGapMs = 12000;

// The speaker the live window should name now.
struct SpeakerLock {
    std::string key;
    std::string label;
    uint64_t at_ms = 0;
    bool operator==(const SpeakerLock&) const = default;
};

// What a naming step did: named (token 0 when nothing changed), a conflict with another
// speaker's name, or a refusal sentence.
struct NamingOutcome {
    enum class Kind { Named, Conflict, Refused };
    Kind kind = Kind::Refused;
    // Named
    uint64_t token = 0;
    std::string text;
    std::vector<uint64_t> lines;  // ids of the lines the step changed
    // Conflict
    std::string name, other, other_label, key_label;
    // Refused
    std::string error;

    static NamingOutcome refused(std::string why) {
        NamingOutcome o;
        o.error = std::move(why);
        return o;
    }
    // {"status":"named","token","text"} or {"status":"conflict","name","other","other_label","key_label"};
    // a refusal has no JSON form.
    json::OJson to_json() const;
};

// A name as typed, white space collapsed to single blanks and the ends trimmed.
std::string collapse_name(std::string_view name);

// The talking key unless it is "me", else the speaker of the latest line that isn't "me".
std::optional<SpeakerLock> lock_speaker(const LiveFields& f);

// Gives `key` the name; `at_ms` places the name assignment (default: the key's latest line).
NamingOutcome set_name(LiveFields& f, const std::string& key, std::string_view name, std::optional<uint64_t> at_ms,
                       bool force);
// Every line of `from` becomes a line of `into`.
NamingOutcome join_speakers(LiveFields& f, const std::string& from, const std::string& into);
// One line to another speaker (kind "speaker": a key; "name": a person's name).
NamingOutcome move_line(LiveFields& f, uint64_t line_id, const std::string& kind, const std::string& value, bool force);
// The whole speaker of a line: joined into a key, or named.
NamingOutcome name_speaker_from_line(LiveFields& f, uint64_t line_id, const std::string& kind,
                                     const std::string& value, bool force);
// Puts back the latest step when `token` is its token; the ids of the lines it restored, or
// none ("Too late to undo that one.") when the record is gone or belongs to another step.
std::optional<std::vector<uint64_t>> undo_step(LiveFields& f, uint64_t token);

// The lines with these ids, in stored order.
std::vector<LiveLine> lines_with_ids(const LiveFields& f, const std::vector<uint64_t>& ids);

}  // namespace mondrel::notes::live
