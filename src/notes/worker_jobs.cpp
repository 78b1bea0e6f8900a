// The job loop of "notes-process": one job at a time, each ending with the note ready or failed.
#include <system_error>

#include "audio/opus.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "notes/edit.hpp"
#include "notes/files.hpp"
#include "notes/folders.hpp"
#include "notes/store.hpp"
#include "notes/worker.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

std::string note_line(int64_t id, const std::string& rest) { return "note " + std::to_string(id) + rest; }

// The recording bar's toast state, as the bar receives it.
void bar_toast(NotesEngine& engine, const JobToast& t) {
    if (!engine.services.ui) return;
    json::OJson toast = {{"kind", t.kind}, {"text", t.text}, {"sub", t.sub}, {"note_id", t.note_id}, {"file", nullptr}};
    json::OJson state = {{"state", "toast"}, {"toast", std::move(toast)}};
    engine.services.ui->recbar_state(state);
}

// The job's view of the parts: each step with its default filled in.
struct Steps {
    NotesEngine& engine;
    const WorkerParts& parts;

    Result<bool> transcribe(int64_t id, const std::optional<TranscribeOptions>& o) const {
        if (!parts.transcribe) return Error(kNoTranscriptionYet);
        return parts.transcribe(engine, id, o);
    }
    Status summarize(const NoteJob& job) const {
        if (!parts.summarize) return Error(kNoSummaryYet);
        return parts.summarize(engine, job);
    }
    Status queue_webhook(const Note& n, const settings::Webhook& w) const {
        if (!parts.queue_webhook) return Error(kNoWebhooksYet);
        return parts.queue_webhook(engine, n, w, "note.completed", true);
    }
    Status encode(const std::vector<stdfs::path>& spools, const stdfs::path& out) const {
        if (parts.encode) return parts.encode(spools, out);
        auto r = audio::opus::write_spools(spools, out);
        if (!r) return std::move(r).error();
        return {};
    }
    // The one place a job's outcome reaches the user.
    void toast(const std::string& kind, const std::string& text, const std::string& sub, int64_t id) const {
        JobToast t{kind, text, sub, id};
        if (parts.toast) parts.toast(engine, t);
        else bar_toast(engine, t);
    }
};

int64_t ms_since(Clock& clock, Clock::SteadyPoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// The spool files of a recording by its channels, in Ogg channel order.
std::vector<stdfs::path> spool_files(const stdfs::path& folder, const std::string& channels) {
    if (channels == "system") return {folder / "them.pcm"};
    if (channels == "mic") return {folder / "mic.pcm"};
    return {folder / "mic.pcm", folder / "them.pcm"};
}

bool holds_audio(const stdfs::path& p) {
    std::error_code ec;
    if (!stdfs::is_regular_file(p, ec)) return false;
    const auto size = stdfs::file_size(p, ec);
    return !ec && size > 1;
}

// Encodes the spool files into the notes audio folder and records the file on the note.
Status save_audio(const Steps& s, const Note& note) {
    NotesEngine& engine = s.engine;
    const settings::Settings settings = engine.settings();
    const stdfs::path spool = engine.services.spool_root / std::to_string(note.id);
    const std::vector<stdfs::path> spools = spool_files(spool, note.channels);
    bool any = false;
    for (const auto& p : spools) any = any || holds_audio(p);
    if (!any) return Error(kNothingRecorded);

    const stdfs::path folder = note_audio_folder(settings.recordings.folder);
    if (std::error_code ec = files::make_user_dirs(folder)) return Error(fs::os_error_text(ec.value()));

    Clock& clock = *engine.core->clock;
    const std::string name = audio_file_name(clock.system_now(), note.id);
    const stdfs::path part = folder / (name + ".part");
    const Clock::SteadyPoint start = clock.now();
    if (auto e = s.encode(spools, part); !e) return e;
    auto moved = fs::move_to_free_name(part, folder / name);
    if (!moved) return std::move(moved).error();

    std::error_code ec;
    const auto size = stdfs::file_size(*moved, ec);
    log::info(kTarget, note_line(note.id, ": audio saved, " + std::to_string(ec ? 0 : size / 1024) + " KB in " +
                                              std::to_string(ms_since(clock, start)) + " ms"));
    const std::string path = moved->string();
    auto saved = edit_note(engine, note.id, [&path](Note& n) { n.audio_path = path; });
    if (!saved || !*saved) {
        // A note that doesn't name its audio would go on without it and lose the spool at the
        // end: the file goes, the spool stays for another try, and the job fails with the reason.
        stdfs::remove(*moved, ec);
        return saved ? Error(kNoteNotFound) : Error(saved.error().message);
    }
    return {};
}

Status finish(const Steps& s, int64_t id) {
    NotesEngine& engine = s.engine;
    std::optional<Note> note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    // An earlier run that got as far as the audio file goes on with the transcript.
    if (!(note->audio_path && audio_exists(*note->audio_path))) {
        if (auto e = save_audio(s, *note); !e) return e;
    }
    auto lines = s.transcribe(id, std::nullopt);
    if (!lines) return std::move(lines).error();
    if (*lines && engine.services.ui) engine.services.ui->usage_milestone();
    if (auto e = s.summarize(NoteJob{NoteJob::Kind::Finish, id}); !e) return e;
    if (auto e = mark_ready(engine, id); !e) return e;

    std::error_code ec;
    stdfs::remove_all(engine.services.spool_root / std::to_string(id), ec);

    const std::optional<Note> done = get_note(*engine.core, id);
    s.toast("ready", kNoteReady, done ? done->title : std::string(), id);

    const settings::Settings settings = engine.settings();
    const std::optional<Note> now = get_note(*engine.core, id);
    if (!now) return {};
    for (const settings::Webhook& w : settings.integrations.webhooks) {
        if (!w.auto_send || !matches_note(w, *now)) continue;
        if (auto q = s.queue_webhook(*now, w); !q)
            log::warn(kTarget, note_line(id, ": webhook " + w.id + " not queued: " + q.error().message));
    }
    return {};
}

Status run_job(const Steps& s, const NoteJob& job) {
    switch (job.kind) {
        case NoteJob::Kind::Finish:
            return finish(s, job.note_id);
        case NoteJob::Kind::RedoTranscript: {
            auto lines = s.transcribe(job.note_id, TranscribeOptions{job.provider, job.model, job.diarize});
            if (!lines) return std::move(lines).error();
            return mark_ready(s.engine, job.note_id);
        }
        case NoteJob::Kind::RedoSummary: {
            if (auto e = s.summarize(job); !e) return e;
            return mark_ready(s.engine, job.note_id);
        }
    }
    return {};
}

void set_in_work(NotesCore& core, int64_t id, bool on) {
    auto g = core.in_work.lock();
    if (!g) return;
    if (on) (*g)->insert(id);
    else (*g)->erase(id);
}

}  // namespace

void process_jobs(std::shared_ptr<NotesEngine> engine, ChannelPtr<NoteJob> jobs, const WorkerParts& parts,
                  std::stop_token stop) {
    NotesEngine& e = *engine;
    Clock& clock = *e.core->clock;
    const Steps steps{e, parts};
    // The program's stop closes the queue first: what is still queued then stays as it is in
    // notes.db, and the next start queues it again.
    const auto stopping = [&] { return stop.stop_requested() || jobs->closed(); };
    while (std::optional<NoteJob> job = jobs->recv()) {
        if (stopping()) return;
        const int64_t id = job->note_id;
        set_in_work(*e.core, id, true);
        const Clock::SteadyPoint start = clock.now();
        Status outcome = run_job(steps, *job);
        if (outcome) {
            log::info(kTarget, note_line(id, " processed in " + std::to_string(ms_since(clock, start)) + " ms"));
            if (job->kind != NoteJob::Kind::Finish) mark_note_written(*e.core, id);
        } else if (stopping() || outcome.error().message == kCutByStop) {
            // Cut short by the stop (the network step ends open requests): not the note's fault.
            log::info(kTarget, note_line(id, " left for the next start: " + outcome.error().message));
            set_in_work(*e.core, id, false);
            return;
        } else {
            const std::string text = outcome.error().message;
            log::warn(kTarget, note_line(id, " processing failed after " + std::to_string(ms_since(clock, start)) +
                                                 " ms: " + text));
            (void)edit_note(e, id, [&text](Note& n) {
                n.status = "failed";
                n.stage.reset();
                n.error = text;
            });
            steps.toast("error", kNoteNeedsALook, text, id);
        }
        set_in_work(*e.core, id, false);
    }
}

}  // namespace mondrel::notes
