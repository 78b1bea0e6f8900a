#pragma once
// The live transcript of a running recording: its state, the merger every recogniser hands what
// it heard to, the speaker labels, and the two recognisers that feed it (Deepgram's streaming
// interface, or Silero voice detection plus a speech model on this computer).
//
// Lock order: the live lock, then (inside it) the echo spans' lock.
// The notes UI sink is called with no lock held.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/lock.hpp"
#include "notes/capture/capture.hpp"
#include "notes/live_update.hpp"

namespace mondrel::notes {
class NotesEngine;
class NotesUi;
}  // namespace mondrel::notes

namespace mondrel::notes::live {

// The recorded sides.
inline constexpr int kMic = 0;   // the microphone: the user, key "me"
inline constexpr int kThem = 1;  // the computer's sound: the other people, keys "s2", "s3", ...

// One recognised piece: a word of the cloud stream, a whole segment of the local model.
struct HeardPiece {
    std::string text;
    // The recogniser's voice number on the computer's side (none counts as 0).
    std::optional<uint32_t> voice;
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
};

// What one recogniser heard at once. Interim text is replaced by the side's next batch.
struct HeardBatch {
    std::vector<HeardPiece> pieces;
    bool final = false;
};

// Who is talking now and before, with a newcomer who has to talk for 1.5 s to take over.
struct TalkingState {
    struct Candidate {
        std::string key;
        uint64_t since_ms = 0;
        uint64_t last_ms = 0;
        bool operator==(const Candidate&) const = default;
    };
    std::optional<std::string> talking;
    std::optional<std::string> talking_prev;
    std::optional<Candidate> candidate;

    void heard(const std::string& key, uint64_t start_ms, uint64_t end_ms);
    bool operator==(const TalkingState&) const = default;
};

// A voice number of the computer's side and the speaker key it was given.
struct SpeakerNumber {
    uint32_t number = 0;
    std::string key;
    bool operator==(const SpeakerNumber&) const = default;
};

// A name the user gave a speaker during the recording, at that moment of the recording.
struct LiveTag {
    std::string name;
    std::string key;
    uint64_t at_ms = 0;
    bool learn = true;  // the voice may be learned from it
    bool operator==(const LiveTag&) const = default;
};

// The latest naming step, enough to put it back.
struct LiveUndo {
    // A key the step touched, with its entries from before the step (none: absent).
    struct KeyWas {
        std::string key;
        std::optional<std::string> name, voiced, suggest;
        bool operator==(const KeyWas&) const = default;
    };
    // A line the step moved, as it was.
    struct MoveWas {
        uint64_t id = 0;
        std::string speaker;
        std::optional<std::string> who;
        std::optional<uint32_t> diar_speaker;
        bool operator==(const MoveWas&) const = default;
    };
    // Two speakers joined: the voice numbers that led to `from` before.
    struct Join {
        std::string from, into;
        std::vector<uint32_t> numbers;
        TalkingState left;  // the talking markers the join left
        bool operator==(const Join&) const = default;
    };
    std::vector<KeyWas> keys;
    std::vector<LiveTag> tags;
    std::vector<std::string> recent;
    std::vector<MoveWas> moves;
    TalkingState talking;
    std::optional<Join> join;
    uint64_t token = 0;
    bool operator==(const LiveUndo&) const = default;
};

// What the live lock guards.
struct LiveFields {
    std::vector<LiveLine> lines;  // by start_ms; a new line goes after every line not later
    std::array<std::vector<uint64_t>, 2> interim;  // per side: ids of its last interim lines
    std::vector<SpeakerNumber> speaker_numbers;    // in order of first appearance
    uint64_t next_id = 0;                          // the last id given
    NameMap names;    // set by the user
    NameMap voiced;   // found by voice, sure matches
    NameMap suggest;  // suggested by voice, not confirmed; sent, never a label
    std::string user;  // the user's own label at the recording's start
    uint32_t taken_back = 0;  // microphone groups and lines taken back as echo
    // At least the length (end_ms − start_ms) of every line: the merger looks for the lines near
    // a moment among those starting at most this much before it. Whoever adds a line or moves its
    // times raises it; removing lines may leave it high.
    uint64_t longest_ms = 0;
    TalkingState talk;
    std::vector<LiveTag> live_tags;  // in the order given
    // The names typed during the meeting, newest first (at most 12, each once without regard to
    // ASCII case), offered again when the next speaker is named.
    std::vector<std::string> recent_names;
    // The last undo token given (a step's token is the count after it) and the latest step.
    uint64_t undo_counter = 0;
    std::optional<LiveUndo> undo;

    // The names in force: `voiced`, overridden key by key by `names` (even a blank one).
    NameMap effective_names() const;
};

// The live transcript of one recording, shared by its recognisers, the live commands and the
// live voices.
struct LiveState {
    // `status`: the recording's capture status, whose echo spans the merger reads (and whose
    // levels its log lines show); none for a recording without one.
    explicit LiveState(std::string user, std::shared_ptr<capture::CaptureStatus> status = {})
        : status(std::move(status)) {
        live.lock_or_die()->user = std::move(user);
    }
    PoisonMutex<LiveFields> live{"live"};
    const std::shared_ptr<capture::CaptureStatus> status;
};
using LivePtr = std::shared_ptr<LiveState>;

// One recogniser's handle on the live transcript.
struct LiveTrack {
    LivePtr state;
    NotesUi* ui = nullptr;
    int side = kMic;
};

// The label shown for a key: a user-set name that isn't blank, a voice name that isn't blank,
// for "me" the own label or "Me", "Speaker N" for "sN", else the key.
std::string speaker_label(const LiveFields& f, const std::string& key);

// Takes in one batch of what a side heard; tells the window when lines changed. A poisoned live
// lock drops the batch.
void merge_lines(const LiveTrack& track, HeardBatch batch);

// The update a change of names sends: the given line changes, the talking pairs, the names in
// force and the suggestions. Built under the live lock; the caller sends it (NotesUi::live_update)
// after releasing that lock.
LiveUpdate update_with_names(const LiveFields& f, std::vector<uint64_t> remove, std::vector<LiveLine> upsert);

// The cloud stream of one side.
struct StreamSetup {
    std::string key;                     // never logged
    std::string model = "nova-3";
    std::vector<std::string> key_terms;  // dictionary.vocabulary
    std::optional<std::string> language;
    bool diarize = false;  // only ever on the computer's side
    ChannelPtr<capture::LiveChunk> chunks;
    LiveTrack track;
    // Deepgram's API host as the endpoints table has it ("https://..." streams over "wss://");
    // empty: the program's table.
    std::string host;
    // Multiplies every wait of the stream (reconnect waits, keep-alive period, closing window).
    double time_scale = 1.0;
};

// Starts the side's stream on a thread of the engine's ("qvr-live-stream"); it ends when the
// chunk channel closes (after closing the stream) or after six failed connections in a row,
// and then closes the channel so the writer stops feeding it.
void start_deepgram_stream(NotesEngine& engine, StreamSetup setup);

// The live transcript of one side on this computer.
struct LocalSetup {
    std::string model;  // a local model id
    std::optional<std::string> language;
    bool voices = false;  // tell the voices of this side apart
    ChannelPtr<capture::LiveChunk> chunks;
    LiveTrack track;
    // The Silero voice-detection model; empty: local::vad_model_path().
    std::filesystem::path vad_model;
};

// Starts the side's two threads on the engine ("qvr-live-vad" and "qvr-live-model"); both end
// when the chunk channel closes and the segments still queued are transcribed.
void start_local_live(NotesEngine& engine, LocalSetup setup);

}  // namespace mondrel::notes::live
