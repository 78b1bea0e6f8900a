#pragma once
// What the recording bar shows: one `RecbarState` value computed on demand from the toast slot and
// the recording in progress, and its JSON form (the "recbar" event and the notes_bar reply).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes {

// A short message of the bar. The kinds the bar page treats specially: "image", "skipped",
// "ready" and "error"; any other kind shows text and sub only.
struct BarToast {
    std::string kind;
    std::string text;
    std::string sub;  // a second line; empty when there is none
    int64_t note_id = 0;
    std::optional<std::string> file;
    bool operator==(const BarToast&) const = default;
};

// A recording was just started automatically for a call.
struct AutoRecordNotice {
    std::string app;       // the meeting app's display label, or "call"
    std::string template_name;
    uint64_t secs_left = 0;  // seconds during which discarding the new recording is offered
    bool operator==(const AutoRecordNotice&) const = default;
};

struct BarHidden {
    bool operator==(const BarHidden&) const = default;
};
struct BarToastOnly {
    BarToast toast;
    bool operator==(const BarToastOnly&) const = default;
};
struct BarRecording {
    int64_t id = 0;
    uint64_t elapsed_ms = 0;
    bool paused = false;
    float me = 0;
    float them = 0;
    bool mic = false;
    bool system = false;
    std::optional<AutoRecordNotice> notice;
    std::optional<BarToast> toast;
    std::optional<uint64_t> still;
    std::optional<uint64_t> ending;
    uint64_t ending_of = 0;
    std::optional<uint64_t> back;
};
// Exactly one of: nothing to show, a toast while nothing records, a recording in progress.
using RecbarState = std::variant<BarHidden, BarToastOnly, BarRecording>;

// {"kind","text","sub","note_id","file"} in this order; an absent file is null.
json::OJson toast_json(const BarToast& t);
// {"state":"hidden"}; {"state":"toast","toast":{...}}; or "state":"recording" followed by id,
// elapsed_ms, paused, me, them, mic, system, notice, toast, still, ending, ending_of, back, absent
// values null. A level that is not finite is null; others are written in their shortest 32-bit
// form (0.25, 0.1).
json::OJson recbar_json(const RecbarState& s);

// The one toast the notes engine keeps, with the moment it was set and its lifetime. Its own
// lock ("toast"); any thread.
class ToastSlot {
public:
    // Replaces the stored toast.
    void set(BarToast toast, uint32_t lifetime_s, Clock::SteadyPoint now);
    // The stored toast while it is younger than its lifetime; once that has passed the slot is
    // cleared and none is returned.
    std::optional<BarToast> current(Clock::SteadyPoint now);

private:
    struct Stored {
        BarToast toast;
        Clock::SteadyPoint set_at;
        std::chrono::seconds lifetime;
    };
    PoisonMutex<std::optional<Stored>> slot_{"toast"};
};

// What the bar reads of the recording in progress.
struct BarRecordingView {
    int64_t id = 0;
    Clock::SteadyPoint started;
    bool paused = false;
    float me = 0;
    float them = 0;
    bool mic = false;     // the microphone is captured
    bool system = false;  // the computer's sound is captured
    std::optional<Clock::SteadyPoint> notice_deadline;
    std::optional<Clock::SteadyPoint> still_asked;  // when the still-there question was asked
    std::optional<Clock::SteadyPoint> ending_deadline;
    std::optional<Clock::SteadyPoint> back_deadline;
    uint64_t ending_of = 0;
    std::optional<std::string> app;  // the detected meeting app's id ("teams", "zoom", ...)
};

// The display label of a meeting app id; "call" without one.
std::string meeting_app_label(const std::optional<std::string>& app);

// The state at `now`: with a recording its fields (the notice's template is the template a new
// note would get from `snapshot`, not the recorded note's); else the toast, else hidden.
RecbarState bar_state(const settings::Settings& snapshot, std::optional<BarToast> toast,
                      const std::optional<BarRecordingView>& recording, Clock::SteadyPoint now);

// The same over the engine's parts, in the order that keeps the locks apart: the settings
// snapshot first, then the toast under its own lock, then `read_recording`, which reads the
// recording under the notes recording lock (none when nothing records).
RecbarState bar_state(const std::function<settings::Settings()>& settings, ToastSlot& toasts,
                      const std::function<std::optional<BarRecordingView>()>& read_recording, Clock& clock);

}  // namespace mondrel::notes
