#pragma once
// What the dictation threads show and tell: the pill's states and the UI sink they go through.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "history/history.hpp"

namespace mondrel::dictation {

namespace pill {
struct Hidden {};
struct Recording {
    bool hands_free = false;
    uint64_t elapsed_ms = 0;
    float level = 0;
    std::optional<uint64_t> cap_warning;  // seconds left
    std::optional<std::string> finish_key;
    bool operator==(const Recording&) const = default;
};
struct Transcribing {};
struct Cancelled {};
struct Done {
    std::string via;  // "paste", "type" or "copied"
    std::optional<uint64_t> total_ms;
    std::optional<std::string> note;
    bool operator==(const Done&) const = default;
};
struct NothingHeard {};
struct Error {
    std::string message;
    std::string section;
    bool operator==(const Error&) const = default;
};
struct Notice {
    std::string message;
    bool operator==(const Notice&) const = default;
};
struct Microphone {
    std::string id;
    std::string name;
    bool operator==(const Microphone&) const = default;
};
struct MicMuted {
    std::optional<Microphone> other;
    bool operator==(const MicMuted&) const = default;
};
inline bool operator==(Hidden, Hidden) { return true; }
inline bool operator==(Transcribing, Transcribing) { return true; }
inline bool operator==(Cancelled, Cancelled) { return true; }
inline bool operator==(NothingHeard, NothingHeard) { return true; }
}  // namespace pill

using PillState = std::variant<pill::Hidden, pill::Recording, pill::Transcribing, pill::Cancelled, pill::Done,
                               pill::NothingHeard, pill::Error, pill::Notice, pill::MicMuted>;

// The feedback tones, by the number play_sound knows them by.
inline constexpr int kToneStart = 0;
inline constexpr int kToneStop = 1;
inline constexpr int kToneCancel = 2;
inline constexpr int kToneError = 3;

// The UI sink of the dictation engine.
class DictationUi {
public:
    virtual ~DictationUi() = default;
    // Shows the state on the pill and sends it to the main window ("pill-state").
    virtual void show_pill(const PillState& state) = 0;
    // Plays a tone (kToneStart … kToneError) at the configured volume.
    virtual void play_sound(int tone) = 0;
    // A dictation starts: get the tone output ready when sounds are on.
    virtual void prepare_tones() = 0;
    // A stored or attempted row (id 0 when storing failed): the event "dictation" and friends.
    virtual void report_row(const history::HistoryRow& row) = 0;
    // Gives the text to this application's window `window` when it takes dictation.
    virtual bool deliver_text(const std::string& text, uint64_t window) = 0;
};

}  // namespace mondrel::dictation
