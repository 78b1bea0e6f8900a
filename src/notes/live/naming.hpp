#pragma once
// Naming the speakers of the live transcript while the meeting runs: the speaker to name now,
// a name for a key, a line moved to another speaker, two speakers joined, and the latest step
// taken back. Every function here works on the fields under the live lock, which the caller
// holds; none of them logs or tells the window (the caller does, after releasing the lock).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
inline constexpr size_t kRecentNames = 12;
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
// speaker's name, or an error sentence.
struct NamingResult {
    enum class Kind { Named, Conflict, Error };
    Kind kind = Kind::Error;
    // Named
    std::string text;
    std::vector<uint64_t> remove;
    std::vector<LiveLine> upsert;
    uint64_t token = 0;
    // Conflict
    std::string name, other, other_label, key_label;
    // Error
    std::string error;

    static NamingResult failed(std::string why) {
        NamingResult r;
        r.error = std::move(why);
        return r;
    }
};

// What a line is given: a person's name, or a speaker key.
struct FixTarget {
    enum class Kind { Name, Speaker };
    Kind kind = Kind::Name;
    std::string text;
};

// {"status":"named","token","text"} or {"status":"conflict","name","other","other_label","key_label"};
// an error is answered with its sentence and has no JSON form.
json::OJson name_reply(const NamingResult& r);

// A name as typed, made valid UTF-8, white space collapsed to single blanks and the ends trimmed.
std::string normalize_name(std::string_view name);
// The label of a key without any name given to it: the own label for "me", "Speaker N" for "sN",
// else the key.
std::string default_label(const LiveFields& f, const std::string& key);
// Whether `name` is the user's own label (normalised, not empty), A-Z matched without case.
bool is_own_name(std::string_view user, std::string_view name);
// The first present key (not "me", not `except`), in key order, whose name in force is `name`.
std::optional<std::string> key_with_name(const LiveFields& f, std::string_view name,
                                         const std::optional<std::string>& except = std::nullopt);
// Starts the record of a step that touches these keys; the undo counter moves on. The caller
// makes it the pending step once the step is done.
LiveUndo begin_undo(LiveFields& f, const std::vector<std::string>& keys);

// The talking key unless it is "me", else the speaker of the latest line that isn't "me".
std::optional<SpeakerLock> lock_speaker(const LiveFields& f);

// Gives the whole speaker `key` the name; `at_ms` is the moment the user clicked.
NamingResult set_name(LiveFields& f, const std::string& key, std::string_view name, std::optional<uint64_t> at_ms,
                      bool force);
// One finished line to another speaker, or a name of its own.
NamingResult move_line(LiveFields& f, uint64_t line_id, const FixTarget& target);
// The whole speaker of a line: named, or joined into a key.
NamingResult name_whole_speaker(LiveFields& f, uint64_t line_id, const FixTarget& target, bool force);
// Every line and voice number of `from` becomes one of `into`.
NamingResult join_speakers(LiveFields& f, const std::string& from, const std::string& into);
// Puts back the pending step when `token` is its token: the lines it restored, or none ("Too
// late to undo that one.") when there is no such step; the pending step then stays.
std::optional<std::vector<LiveLine>> undo(LiveFields& f, uint64_t token);

}  // namespace mondrel::notes::live
