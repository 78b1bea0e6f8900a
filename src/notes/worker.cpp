#include "notes/worker.hpp"

#include <sys/stat.h>

#include <cassert>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/action_items.hpp"
#include "notes/edit.hpp"
#include "notes/exclude.hpp"
#include "notes/store.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
constexpr const char* kStillStarting = "Still starting; try again in a moment";

std::string note_line(int64_t id, std::string_view rest) { return "note " + std::to_string(id) + std::string(rest); }

// The size of a file in bytes; 0 when it is missing or unreadable.
uint64_t size_or_zero(const stdfs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// A thread body that only waits for the stop: the place of a part not built yet.
void wait_for_stop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, stop, [] { return false; });
}

}  // namespace

void make_job_queue(NotesServices& services) {
    auto jobs = make_channel<NoteJob>();
    services.jobs = jobs;
    // The channel is the queue slot: sending never waits, and a closed queue drops the job.
    services.queue_note = [jobs](NoteJob job) { (void)jobs->send(std::move(job)); };
}

Status start_worker(std::shared_ptr<NotesEngine> engine, WorkerParts parts) {
    assert(engine && engine->services.jobs && parts.start_thread);
    auto shared = std::make_shared<const WorkerParts>(std::move(parts));
    ChannelPtr<NoteJob> jobs = engine->services.jobs;

    struct Thread {
        const char* name;
        const char* what;
        OwnedThreads::Body body;
    };
    const Thread threads[] = {
        {"notes-process", "notes worker",
         [engine, jobs, shared](std::stop_token stop) { process_jobs(engine, jobs, *shared, stop); }},
        {"notes-tick", "notes ticker",
         [engine, shared](std::stop_token stop) {
             if (shared->call_detector) shared->call_detector(engine, stop);
             else wait_for_stop(stop);
         }},
        {"notes-webhooks", "notes webhooks",
         [engine, shared](std::stop_token stop) {
             if (shared->webhook_outbox) shared->webhook_outbox(engine, stop);
             else wait_for_stop(stop);
         }},
    };
    for (const Thread& t : threads) {
        try {
            shared->start_thread(t.name, t.body);
        } catch (const std::system_error& e) {
            return Error(std::string(t.what) + ": " + fs::os_error_text(e.code().value()));
        }
    }
    repair_action_items(*engine);
    recover_notes(*engine);
    return {};
}

void repair_action_items(NotesEngine& engine) {
    std::vector<int64_t> ids;
    if (auto g = engine.core->db_lock.lock(); g && **g) {
        auto st = (***g).prepare("SELECT id FROM notes WHERE summary LIKE '%\u00b7 false%' OR summary LIKE '%\u00b7 true%'");
        if (st) {
            auto s = st->each([&](const sql::Stmt& row) { ids.push_back(row.i64(0)); });
            if (!s) ids.clear();
        }
    }
    if (ids.empty()) return;
    const std::string own = own_label(engine.settings().profile.name);
    for (int64_t id : ids) {
        bool rebuilt = false;
        auto r = edit_note(engine, id, [&](Note& n) {
            rebuilt = false;
            if (!n.summary || !has_old_action_lines(*n.summary)) return;
            n.summary = render_action_items(*n.summary, n.action_items, own);
            rebuilt = true;
        });
        if (rebuilt && r && *r) log::info(kTarget, note_line(id, ": action items rebuilt"));
    }
}

void recover_notes(NotesEngine& engine) {
    std::vector<std::pair<int64_t, std::string>> rows;
    if (auto g = engine.core->db_lock.lock(); g && **g) {
        auto st = (***g).prepare(
            "SELECT id, status FROM notes WHERE status IN ('recording', 'processing') ORDER BY id");
        if (!st) return;
        auto s = st->each([&](const sql::Stmt& row) { rows.emplace_back(row.i64(0), row.text(1)); });
        if (!s) return;
    } else {
        return;
    }
    auto& queue = engine.services.queue_note;
    for (const auto& [id, status] : rows) {
        log::info(kTarget, note_line(id, " was left " + status + "; finishing it"));
        std::optional<Note> note = get_note(*engine.core, id);
        if (note && note->status == "processing" && note->stage == "summarizing" && !note->segments.empty()) {
            NoteJob job{NoteJob::Kind::RedoSummary, id, note->template_id};
            if (queue) queue(std::move(job));
            continue;
        }
        if (note) {
            // The length of a recording cut short is what reached its spool files (16 kHz,
            // 16-bit mono: 32 bytes a millisecond).
            const stdfs::path spool = engine.services.spool_root / std::to_string(id);
            const uint64_t longest = std::max(size_or_zero(spool / "mic.pcm"), size_or_zero(spool / "them.pcm"));
            (void)edit_note(engine, id, [longest](Note& n) {
                n.status = "processing";
                if (n.duration_ms == 0) n.duration_ms = longest / 32;
            });
        }
        if (queue) queue(NoteJob{NoteJob::Kind::Finish, id});
    }
}

Status queue_retranscribe(const std::shared_ptr<NotesEngine>& engine, int64_t id, const std::string& provider,
                          const std::string& model, bool diarize) {
    if (!engine) return Error(kStillStarting);
    // Refused like a summary redo: a missing note queues nothing, and a note still being recorded
    // keeps its status (marking it processing would let the worker read a file still growing).
    auto note = get_note(*engine->core, id);
    if (!note) return Error(kNoteNotFound);
    if (note->status == "recording") return Error(exclude::kWaitUntilReady);
    (void)edit_note(*engine, id, [](Note& n) {
        n.status = "processing";
        n.stage = "transcribing";
        n.error.reset();
    });
    NoteJob job{NoteJob::Kind::RedoTranscript, id};
    job.provider = provider;
    job.model = model;
    job.diarize = diarize;
    if (engine->services.queue_note) engine->services.queue_note(std::move(job));
    return {};
}

bool matches_note(const settings::Webhook& webhook, const Note& note) {
    bool tags_pass = webhook.tags.empty();
    for (const std::string& tag : webhook.tags) {
        std::string_view want = tag;
        while (!want.empty() && want.front() == '#') want.remove_prefix(1);
        for (const std::string& has : note.tags)
            if (text::ascii_iequals(want, has)) tags_pass = true;
        if (tags_pass) break;
    }
    if (!tags_pass) return false;
    if (webhook.templates.empty()) return true;
    for (const std::string& t : webhook.templates)
        if (t == note.template_id) return true;
    return false;
}

std::string audio_file_name(Clock::SystemPoint at, int64_t id) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    if (!::localtime_r(&secs, &tm)) ::gmtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return "qvr-note-" + std::string(stamp) + "-" + std::to_string(id) + ".ogg";
}

bool worker_busy(NotesEngine& engine) {
    if (engine.services.jobs && engine.services.jobs->size() > 0) return true;
    auto g = engine.core->in_work.lock();
    return g && !(*g)->empty();
}

}  // namespace mondrel::notes
