#pragma once
// The notes worker: the processing queue and its one consumer, the job loop of "notes-process",
// which turns a stopped recording into a finished note (one Ogg Opus file from the spool files,
// the transcript, the summary, ready, the spool folder gone, a toast, the automatic webhooks)
// and redoes transcripts and summaries on request. At its start it also runs "notes-tick" and
// "notes-webhooks", repairs summaries with action lines of the older form and queues again every
// note an earlier run left recording or processing.
//
// The steps other parts own (the final transcript, the summary, the webhook outbox, the call
// detector, the toast) are reached through `WorkerParts`; a step left empty takes the default
// below, so a partly built program still finishes what it can and says what it can't.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/thread.hpp"
#include "notes/action_items.hpp"
#include "notes/summary.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes {

inline constexpr const char* kNothingRecorded = "Nothing was recorded";
inline constexpr const char* kNoteReady = "Note ready";
inline constexpr const char* kNoteNeedsALook = "The note needs a look";
// What a step answers while the part that owns it is not built.
inline constexpr const char* kNoTranscriptionYet = "Not available yet: transcription";
inline constexpr const char* kNoSummaryYet = "Not available yet: summary";
// A step's answer when the program's stop cut it off: the note stays as it is for the next start.
inline constexpr const char* kCutByStop = "cut short by the program's stop";
inline constexpr const char* kNoWebhooksYet = "Not available yet: webhooks";
// How long the outcome of a job shows on the recording bar.
inline constexpr int kJobToastSeconds = 8;

// The choice a transcript redo makes; a first transcript takes the settings' choice.
struct TranscribeOptions {
    std::string provider;
    std::string model;  // empty: the provider's default
    bool diarize = true;
};

// A message of the recording bar about one note.
struct JobToast {
    std::string kind;  // "ready" or "error"
    std::string text;
    std::string sub;
    int64_t note_id = 0;
};

struct WorkerParts {
    // Writes the note's transcript (options none: the settings' choice); answers whether it has
    // at least one line. Default: kNoTranscriptionYet.
    std::function<Result<bool>(NotesEngine&, int64_t id, const std::optional<TranscribeOptions>&)> transcribe;
    // Writes the note's summary for a finished recording (a Finish job) or a summary redo (the
    // job as queued). Default: kNoSummaryYet.
    std::function<Status(NotesEngine&, const NoteJob&)> summarize;
    // Adds an outbox row for the webhook. Default: kNoWebhooksYet.
    std::function<Status(NotesEngine&, const Note&, const settings::Webhook&, const std::string& event, bool automatic)>
        queue_webhook;
    // Shows a toast for kJobToastSeconds. Default: the recording bar's "toast" state through the
    // UI sink.
    std::function<void(NotesEngine&, const JobToast&)> toast;
    // Encodes the spool files (one Ogg channel each, in list order) into `out`. Default:
    // audio::opus::write_spools.
    std::function<Status(const std::vector<std::filesystem::path>& spools, const std::filesystem::path& out)> encode;
    // The bodies of "notes-tick" and "notes-webhooks"; each ends on the stop. Default: the thread
    // waits for the stop.
    std::function<void(std::shared_ptr<NotesEngine>, std::stop_token)> call_detector;
    std::function<void(std::shared_ptr<NotesEngine>, std::stop_token)> webhook_outbox;
    // Starts a long-lived thread that its owner stops and joins; throws std::system_error when
    // the system refuses one. Required.
    std::function<void(const std::string& name, OwnedThreads::Body body)> start_thread;
};

// Makes the processing queue of the services: `jobs` (first in, first out, unbounded) and a
// `queue_note` that sends into it. A job sent after the queue is closed is dropped.
void make_job_queue(NotesServices& services);

// Starts "notes-process" (the job loop over the engine's queue), "notes-tick" and
// "notes-webhooks", then repairs old action lines and queues the notes an earlier run left
// recording or processing, on the calling thread; the recovered jobs run while it returns.
// "notes worker: {}", "notes ticker: {}" or "notes webhooks: {}" with the system's error when a
// thread does not start. The loop ends on the stop token or once the queue is closed.
Status start_worker(std::shared_ptr<NotesEngine> engine, WorkerParts parts);

// The job loop: one job at a time, in the order sent, until the queue is closed or a stop is
// asked for. A job cut short by the stop leaves its note as it is for the next start.
void process_jobs(std::shared_ptr<NotesEngine> engine, ChannelPtr<NoteJob> jobs, const WorkerParts& parts,
                  std::stop_token stop);

// The repair of summaries whose action-items section still holds lines of the older form.
void repair_action_items(NotesEngine& engine);
// Queues every note left "recording" or "processing", in id order.
void recover_notes(NotesEngine& engine);

// The re-transcription request: marks the note processing ("transcribing") and queues a
// transcript redo; "Still starting; try again in a moment" while there is no engine yet. A
// missing note is "Note not found" and a note still being recorded "Wait until the note is
// ready."; neither queues anything.
Status queue_retranscribe(const std::shared_ptr<NotesEngine>& engine, int64_t id, const std::string& provider,
                          const std::string& model, bool diarize);


// Whether the webhook's tag and template filters accept the note (an empty filter accepts all).
bool matches_note(const settings::Webhook& webhook, const Note& note);

// "qvr-note-YYYYMMDD-HHMMSS-<id>.ogg" in local time (UTC when the local offset is unknown).
std::string audio_file_name(Clock::SystemPoint at, int64_t id);

// Jobs queued or running: the updater waits for them as for a recording.
bool worker_busy(NotesEngine& engine);

}  // namespace mondrel::notes
