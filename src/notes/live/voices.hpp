#pragma once
// Live voices: while a meeting records with a live transcript, the thread "qvr-live-voices"
// names the other side's live speakers by their voices. Every 2 s it picks the speakers that
// have said enough and have no name yet, makes voiceprints of their clean stretches from the
// computer-audio spool file, matches them against voices.db, and takes a person only when two
// checks in a row agree. A name the user gives always wins.
//
// The thread holds the recording's live state only weakly: it ends when the recording's state is
// gone, when the live lock is found poisoned, 4 hours after its start, when the speaker model
// doesn't load, or when its owner asks it to stop (looked at during every 2 s wait).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "notes/live/live.hpp"
#include "voices/naming.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::notes::live_voices {

inline constexpr const char* kTarget = "mondrel_lib::notes::live_voices";
inline constexpr std::chrono::milliseconds kPass{2000};
inline constexpr std::chrono::milliseconds kLifetime{14'400'000};  // 4 hours
inline constexpr uint64_t kFirstCheckMs = 8000;   // speech before a key's first check
inline constexpr uint64_t kMoreSpeechMs = 4000;   // more speech before each further check
inline constexpr uint32_t kMaxTries = 5;          // a key with more tries than this is done
inline constexpr uint64_t kMinBytes = 32'000;     // 1 s of audio read, or the key is skipped
inline constexpr float kMinSeconds = 4.0f;        // speech a print must be made of

// What the thread remembers of one live speaker key between its checks.
struct VoiceTry {
    std::optional<std::string> last_name;  // the person the last check matched
    uint32_t agree = 0;                     // checks in a row that matched last_name
    uint64_t last_ms = 0;                   // the key's total speech at its last check
    uint32_t tries = 0;
    bool operator==(const VoiceTry&) const = default;
};
using Tries = std::map<std::string, VoiceTry>;

// Per speaker key (never "me"), its stretches as spool sample ranges, in line order.
using Stretches = std::map<std::string, std::vector<voices::Span>>;
Stretches stretches_of(const std::vector<live::LiveLine>& lines);
// Whole milliseconds of speech: (end − start) / 16 per stretch, added up.
uint64_t speech_ms(const std::vector<voices::Span>& stretches);

// The keys, in key order, due a voice check: no name by the user or by voice, enough speech
// (kFirstCheckMs for a first check, else the larger of that and last_ms + kMoreSpeechMs) and
// at most kMaxTries earlier checks.
std::vector<std::string> candidates(const live::LiveFields& f, const Stretches& stretches, const Tries& tries);

// A person taken for a key after two agreeing checks.
struct Accepted {
    std::string key;
    std::string name;
    bool suggested = false;
    bool operator==(const Accepted&) const = default;
};
// Folds one pass's matches (for the `checked` keys, in their order) into `tries` and answers
// the matches that agree with the key's previous one.
std::vector<Accepted> agreeing_matches(const std::vector<std::string>& checked,
                                       const std::vector<voices::VoiceMatch>& matches, Tries& tries);

// The audio a voiceprint of `pieces` uses, read from the spool file: only the pieces the
// speaker model will run (those of at least its shortest piece, up to its cap of samples fed),
// each read at its own place, so a check reads the same few MB however long the meeting is.
// `pieces` are moved onto the samples read; the model given these gets exactly the samples it
// would take from the whole stretch of the file. A short read (the writer still appending, or
// the file's end) only shortens a piece; a file that can't be opened or read answers its text.
struct PieceAudio {
    std::vector<float> samples;
    std::vector<voices::Span> pieces;
    uint64_t bytes_read = 0;
};
Result<PieceAudio> read_pieces(const std::filesystem::path& spool, const std::vector<voices::Span>& pieces);

using Embedder = std::function<Result<std::optional<voices::model::Embedding>>(std::span<const float> samples,
                                                                                std::span<const voices::Span> spans)>;
using Matcher = std::function<Result<std::vector<voices::VoiceMatch>>(
    const std::vector<voices::SpeakerPrint>& speakers, const std::vector<std::string>& taken)>;

struct Setup {
    std::filesystem::path them_pcm;  // the computer-audio spool file
    std::string own;                 // the user's own label
    std::weak_ptr<live::LiveState> live;
    NotesUi* ui = nullptr;
    Clock* clock = nullptr;  // none: the real clock
    // The wait between passes; true when the thread is to end (none: kPass on the clock, cut
    // short by the stop).
    std::function<bool(std::chrono::milliseconds, std::stop_token)> wait;
    // The speaker model's voiceprints, loaded at the start (none: the shared model).
    std::function<Result<Embedder>()> load;
    // Matching against the known people (none: voices.db, nobody marked heard).
    Matcher match;
};

// The body of "qvr-live-voices"; returns when the thread ends.
void run(Setup setup, std::stop_token stop);

// Starts the thread for a recording's live transcript on the engine's owner, when voice
// recognition is on, the speaker model is present and voices.db knows at least one person.
void start(NotesEngine& engine, const std::filesystem::path& them_pcm, const std::string& own,
           std::weak_ptr<live::LiveState> live);

}  // namespace mondrel::notes::live_voices
