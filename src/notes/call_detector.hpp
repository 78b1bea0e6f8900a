#pragma once
// Recordings of calls started and stopped by themselves: the loop of "notes-tick" watches which
// enabled meeting apps hold the microphone, starts a recording after 5 s (unless the lab app
// already captures the call), stops it once the microphone is free for 4 s (at once or after a
// countdown the bar can cancel), asks about a call that comes back and about a manual recording
// gone silent, stops every recording at 4 hours, names a call's note after its meeting window and
// splits it when the window shows another meeting. Log target mondrel_lib::notes.
//
// Locks: the recording lock, "detector", "session", the call-app list, the naming request,
// "windows" and the notes-db lock are each taken for one short step and never held together; no
// start, stop, next meeting, toast or bar refresh runs while any of them is held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "notes/engine.hpp"
#include "notes/meeting_title.hpp"
#include "notes/session.hpp"
#include "platform/meeting_apps.hpp"

namespace mondrel::notes {

// The waits of the detector.
inline constexpr std::chrono::milliseconds kTickEvery{2000};
inline constexpr std::chrono::milliseconds kStartAfter{5000};
inline constexpr std::chrono::milliseconds kEndAfter{4000};
inline constexpr std::chrono::milliseconds kCallBackAsk{15000};
inline constexpr std::chrono::milliseconds kSilenceAnswer{120000};
inline constexpr std::chrono::milliseconds kNameWithin{90000};
inline constexpr std::chrono::milliseconds kTitleCheckEvery{10000};
inline constexpr uint64_t kRecordingCapMs = 14'400'000;
inline constexpr uint32_t kLongestCountdown = 300;
inline constexpr uint32_t kSkippedToastSeconds = 30;

// What the detector asks of the system; each defaults to the real one.
struct DetectorSystem {
    // The enabled meeting apps that hold the microphone now (the exes of notes.other_apps in).
    std::function<std::vector<MicUser>(const std::vector<std::string>& extra)> mic_users;
    // (key name, in use now) of every microphone user.
    std::function<std::vector<std::pair<std::string, bool>>()> mic_in_use;
    // The executable path of the lab app's window, if one is open.
    std::function<std::optional<std::string>()> find_lab_window;
};
DetectorSystem real_detector_system();

// The loop's state and steps. The thread body runs `pass` until its stop; tests run passes on an
// injected clock.
class CallDetector {
public:
    CallDetector(std::shared_ptr<NotesEngine> engine, DetectorSystem system);
    // One pass: waits 200 ms while something records or shows, else 500 ms (on a real clock the
    // stop cuts the wait short), then ticks and names when 2 s have passed since the last tick,
    // then the pass checks and the bar.
    void pass(std::stop_token stop = {});

    // The steps, for tests that drive them one by one.
    void tick(Clock::SteadyPoint now);
    void naming_step(Clock::SteadyPoint now);
    void pass_checks(Clock::SteadyPoint now);

private:
    enum class Outcome { Nothing, CallDetected, CallDuringManual, CallEnded, CallBack };
    Outcome decide(const std::vector<MicUser>& users, Clock::SteadyPoint now, bool running,
                   std::optional<platform::AppKind> rec_app, std::optional<std::string>& event);
    void act(Outcome o, const std::vector<MicUser>& users, Clock::SteadyPoint now);
    bool wait(std::chrono::milliseconds d, std::stop_token stop);

    std::shared_ptr<NotesEngine> engine_;
    DetectorSystem sys_;
    Clock::SteadyPoint last_tick_;
    bool refreshed_last_ = false;
};

// The body of "notes-tick": passes until the stop.
void call_detector(std::shared_ptr<NotesEngine> engine, std::stop_token stop,
                   DetectorSystem system = real_detector_system());

// The split policy after a tick: when the meeting window of a call's note shows another meeting,
// log it ("log") or end the note and record the next meeting ("on"); `force` (the call came
// back) decides on the first sight.
void split_on_title(NotesEngine& engine, Clock::SteadyPoint now, bool force);

// The title state of a running recording.
struct TitleState {
    std::optional<std::string> last_seen;
    std::optional<std::string> last_logged;
};
struct TitleDecision {
    enum class Kind { NoChange, WouldSplit, Split };
    Kind kind = Kind::NoChange;
    std::string title;
    bool operator==(const TitleDecision&) const = default;
};
// Whether a newly found title means a new meeting: unforced, a changed title must be seen by two
// checks in a row; "on" splits, "off" does nothing, anything else reports each title once.
TitleDecision title_change_decision(TitleState& state, std::string_view setting, std::string_view current,
                                    const std::optional<std::string>& found, bool force);

// The kind of an app id as notes store it ("teams" … "other"); exact, case-sensitive.
std::optional<platform::AppKind> app_kind_from_id(std::string_view id);
// The text trimmed, or the user's display name when that is empty.
std::string trimmed_or_user_name(std::string_view name);
// A meeting name on a note: its meeting_title always, its title unless the user gave it one.
void apply_meeting_name(const meeting_title::Chosen& chosen, Note& note);

}  // namespace mondrel::notes
