#pragma once
// The meeting-recording state the notes core keeps beside the store: the call detector's state
// with the meeting apps it last saw in a call, and the request to name a note after its meeting
// window. The running recording itself is `RecordingSession` (notes/recording.hpp); the
// recording bar's toast is the bar's own `ToastSlot`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/meeting_apps.hpp"

namespace mondrel::notes {

struct RecordingSession;

// One meeting app that holds the microphone now (its kind and the stamp of its microphone use).
using MicUser = platform::MeetingAppUse;

// The call detector's state ("detector" lock). Recording code resets part of it before the next
// meeting starts.
struct DetectorState {
    std::vector<MicUser> current;  // the enabled mic users of the last tick
    bool hold = false;             // the current microphone session must not start a recording
    std::vector<MicUser> held;     // the mic users when the hold was set
    std::optional<Clock::SteadyPoint> released_since;
    platform::AppKind seen_app = platform::AppKind::Teams;  // the app timed before a start
    std::optional<Clock::SteadyPoint> seen_since;
    std::optional<std::string> event;  // "mic released" or "new mic session"
    bool ended = false;                // the end of the recorded call has been acted on
    std::optional<platform::AppKind> noticed_app;
    std::optional<platform::AppKind> call_app;
};

// The first mic user of the last tick while recording (the lock "session"): a new stamp of the
// same app means the app opened a new microphone session.
struct MicSession {
    std::optional<platform::AppKind> app;
    uint64_t stamp = 0;
};

// A note waiting to be named after its meeting window.
struct NameRequest {
    int64_t note_id = 0;
    Clock::SteadyPoint requested_at{};
};

}  // namespace mondrel::notes
