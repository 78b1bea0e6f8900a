#pragma once
// A meeting recording from its start to its end: the note and its spool files, the capture and
// writer threads, the live transcript the settings allow, and the three ways it ends (stop,
// discard, the next meeting), plus the record key and the tray's toggle that lead to them.
//
// Locks: the recording lock (NotesCore::recording) first, then, one at a time, the call-app list,
// the detector, the settings, the notes-db lock and the live lock. Nothing that holds the
// recording lock sets a toast: building the bar's state takes the toast lock and then the
// recording lock. Log target mondrel_lib::notes; lines about a note begin with "note" and its id.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "notes/bar_state.hpp"
#include "notes/capture/capture.hpp"
#include "notes/engine.hpp"
#include "notes/live/live.hpp"
#include "notes/session.hpp"
#include "platform/meeting_apps.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

using Toast = BarToast;

// How long the start waits for the devices, and stop and discard for the writer's last count.
inline constexpr std::chrono::milliseconds kStartWait{8000};
inline constexpr std::chrono::milliseconds kWriterWait{10000};
// How long a call recording announces its app and template on the bar.
inline constexpr std::chrono::milliseconds kAnnounce{8000};
// How long the recording's own toasts show.
inline constexpr uint32_t kToastSeconds = 4;

inline constexpr const char* kLiveOffNotice = "Live transcript is off (Settings › Notes)";
inline constexpr const char* kLiveImpossibleNotice =
    "Live transcript needs a cloud speech key or a faster PC. The note is still recorded.";
inline constexpr const char* kDevicesSilent = "The audio devices didn't respond";

// The running recording, held in the notes core's recording slot. While it exists its note's
// status is "recording", its spool folder exists and the capture and writer threads run.
struct RecordingSession {
    // The capture thread's commands, and the writer's count of 16 kHz samples when it ends.
    ChannelPtr<capture::CaptureCommand> control;
    std::shared_ptr<OneshotReceiver<uint64_t>> writer_done;
    stdfs::path spool_folder;
    Clock::SteadyPoint started{};
    std::shared_ptr<capture::CaptureStatus> status;
    // Milliseconds spent paused so far, and the start of the current pause (under the
    // recording lock).
    std::shared_ptr<std::atomic<uint64_t>> paused_total = std::make_shared<std::atomic<uint64_t>>(0);
    std::optional<Clock::SteadyPoint> pause_since;
    // The meeting title last seen and last logged (the call detector's).
    std::optional<std::string> last_seen;
    std::optional<std::string> last_logged;
    std::optional<Clock::SteadyPoint> next_title_check;
    bool kept = false;  // kept by the user after its call ended
    // The last clipboard image added, with the moment it was added.
    std::optional<std::pair<std::string, Clock::SteadyPoint>> last_image;
    // Shown by the live window in place of the live transcript: why there is none.
    std::optional<std::string> notice;
    capture::SourceChoice mic;
    capture::SourceChoice them;
    // A call recording: until then the bar shows the app and the template.
    std::optional<Clock::SteadyPoint> announce_until;
    // The call detector's prompts: the silence question, the call-ended countdown (with its
    // length in seconds) and the new-or-same-meeting question.
    std::optional<Clock::SteadyPoint> silence_asked_at;
    std::optional<Clock::SteadyPoint> stop_deadline;
    uint32_t countdown_secs = 0;
    std::optional<Clock::SteadyPoint> call_back_deadline;
    int64_t note_id = 0;
    std::shared_ptr<std::atomic<bool>> clipboard_stop = std::make_shared<std::atomic<bool>>(false);
    live::LivePtr live;  // none without a live transcript
    std::optional<platform::AppKind> app;  // none: started by hand
};

// What the recording asks of the capture, the live transcript and its other threads. The
// program's (`real_recording_parts`) starts the real ones; tests hand in their own through
// NotesServices::recording_parts.
class RecordingParts {
public:
    virtual ~RecordingParts() = default;
    // The stored Deepgram key, if any.
    virtual std::optional<std::string> deepgram_key() = 0;
    // Whether the local model runs fast enough here for a live transcript.
    virtual bool live_ok(const std::string& model_id) = 0;
    // The local model dictation would use for the language; none when none is usable.
    virtual std::optional<std::string> model_for_language(const std::string& language) = 0;
    // Start the writer and the capture threads of a recording.
    virtual void start_writer(NotesEngine& engine, capture::WriterStart w) = 0;
    virtual void start_audio(NotesEngine& engine, capture::AudioStart a) = 0;
    // Start a side's live transcript.
    virtual void start_deepgram(NotesEngine& engine, live::StreamSetup setup) = 0;
    virtual void start_local_live(NotesEngine& engine, live::LocalSetup setup) = 0;
    // Names speakers by their voices during the recording, when known voices exist.
    virtual void start_live_voices(NotesEngine& engine, const stdfs::path& them_pcm, const std::string& own_label,
                                   std::weak_ptr<live::LiveState> live) = 0;
    // Watches the clipboard for images until `stop` is set.
    virtual void start_clipboard(NotesEngine& engine, std::shared_ptr<std::atomic<bool>> stop) = 0;
};

std::shared_ptr<RecordingParts> real_recording_parts();

// How the live transcript of a new recording is made.
struct LivePlan {
    enum class Kind { None, Deepgram, Local };
    Kind kind = Kind::None;
    std::string key;    // Deepgram
    std::string model;  // a local model id
    std::optional<std::string> notice;  // why there is none
};
LivePlan plan_live(const settings::Settings& s, RecordingParts& parts);

// The note a recording starts with ("Recording", or "<label> call" for a call).
Note new_recording_note(const settings::Settings& s, std::optional<platform::AppKind> app, std::string created_at);
// The two sides' devices: the microphone always, the computer's sound when notes.system_audio
// is on and the template records it.
std::pair<capture::SourceChoice, capture::SourceChoice> choose_sides(const settings::Settings& s,
                                                                     const settings::Template& t);

struct Started {
    int64_t note_id = 0;
    settings::Settings snapshot;  // the settings the start used
};

// Starts a recording into the empty slot; the caller holds the recording lock throughout and,
// on success, releases it and calls announce_start. The error text otherwise.
Result<Started, std::string> start_recording(NotesEngine& engine, std::shared_ptr<RecordingSession>& slot,
                                             std::optional<platform::AppKind> app);
// After a start, with no lock held: the start tone, the live window (when on), "note-changed"
// and the bar.
void announce_start(NotesEngine& engine, const Started& started);

// Sets the bar's toast for `seconds` and pushes the bar's state. Never call it holding the
// recording lock.
void toast(NotesEngine& engine, Toast t, uint32_t seconds);
// What the bar shows of the running recording (none while nothing records); takes the
// recording lock.
std::optional<BarRecordingView> recording_view(NotesCore& core);
// The bar's state now: the running recording, else a toast still showing, else hidden.
RecbarState current_bar(NotesEngine& engine);
// Pushes the bar's current state through the UI sink.
void push_bar(NotesEngine& engine);

// Tells the capture to stop and waits (on the core's clock, up to 10 s) for the writer's count;
// the recording's length in milliseconds (the wall-clock length when the writer doesn't answer).
uint64_t wait_writer(NotesEngine& engine, RecordingSession& session);

// Names given during the live transcript as stretches of audio.
std::vector<VoiceTag> voice_tags_from_live(const live::LiveFields& f);
void mark_processing(std::vector<VoiceTag> tags, uint64_t length_ms, Note& note);
// Marks the note processing, writes its folder, shows the toast and queues the finish job.
void finish_recording(NotesEngine& engine, int64_t id, const live::LivePtr& live, uint64_t length_ms, Toast t);

// A title for the next meeting's note, from its window.
struct MeetingTitle {
    std::string meeting_title;
    std::string title;
};
void apply_meeting_title(const MeetingTitle& m, Note& note);
// Asks the call detector to name the note after its meeting window (not with meeting_names "off").
void request_meeting_name(NotesEngine& engine, int64_t note_id);

std::optional<int64_t> recording_note_id(NotesCore& core);
// The running recording as last published, without taking the recording lock: for readers on
// the window thread. A recording still starting isn't there yet.
std::shared_ptr<const RecordingSession> running_recording(const NotesCore& core);
std::optional<int64_t> stop_recording(NotesEngine& engine, bool by_user);
std::optional<int64_t> discard_recording(NotesEngine& engine);
// Ends the running recording and starts the next one at once; (started, new id).
std::pair<bool, std::optional<int64_t>> next_meeting(NotesEngine& engine, std::optional<MeetingTitle> title);
// The user's answer to the bar's question whether the call is back: a new meeting splits the
// recording, the same meeting goes on with it. Does nothing while no question is pending.
void call_back_prompt(NotesEngine& engine, bool new_meeting);
// A start by hand as the record command makes it: a running recording answers its own id.
Result<int64_t, std::string> record(NotesEngine& engine);
void toggle_recording(NotesEngine& engine);
void record_key(NotesEngine& engine);

}  // namespace mondrel::notes
