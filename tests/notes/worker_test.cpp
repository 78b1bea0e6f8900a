#include "notes/worker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <regex>

#include "audio/opus.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "edit_fixture.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

// `secs` of a 440 Hz tone as 16 kHz 16-bit little-endian samples.
std::string tone(double secs) {
    std::string out;
    const int n = static_cast<int>(secs * 16000);
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

// A notes engine with the real queue and job loop, fakes for the steps other parts own, a fixed
// clock for the audio file names, and the audio folder in the test's folder.
struct Worker {
    Engine f;
    FakeClock clock;
    log::Capture log;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;  // "transcribe <id> <provider>", "summarize <id> <stamp>", "webhook <id>"
    std::vector<JobToast> toasts;
    std::vector<std::vector<stdfs::path>> encoded;
    Result<bool> transcript = true;
    Status summary;
    // While set, transcribe waits until the test lets it go (or the stop comes).
    bool hold = false;
    bool holding = false;
    std::optional<std::string> refuse_thread;  // the thread name whose start fails
    std::vector<settings::Webhook> webhooks;
    OwnedThreads threads;

    Worker() {
        f.core->clock = &clock;
        auto base = f.engine->services.settings;
        const stdfs::path audio = f.dir.path() / "Audio";
        f.engine->services.settings = [base, audio, this] {
            auto s = base();
            s.recordings.folder = audio.string();
            s.integrations.webhooks = webhooks;
            return s;
        };
        make_job_queue(f.engine->services);
    }
    ~Worker() {
        f.engine->services.jobs->close();
        threads.request_stop();
        {
            std::lock_guard g(m);
            hold = false;
        }
        cv.notify_all();
        (void)threads.join_for(2000ms);
    }

    WorkerParts parts() {
        WorkerParts p;
        p.transcribe = [this](NotesEngine&, int64_t id, const std::optional<TranscribeOptions>& o) -> Result<bool> {
            std::unique_lock g(m);
            calls.push_back("transcribe " + std::to_string(id) + (o ? " " + o->provider : std::string()));
            holding = hold;
            cv.notify_all();
            cv.wait(g, [&] { return !hold || threads.token().stop_requested(); });
            holding = false;
            if (threads.token().stop_requested()) return Error("No internet");
            return transcript;
        };
        p.summarize = [this](NotesEngine&, const NoteJob& job) -> Status {
            std::lock_guard g(m);
            calls.push_back("summarize " + std::to_string(job.note_id) + " " +
                            (job.generation ? std::to_string(job.generation) : std::string("-")) + " " +
                            (job.template_id.empty() ? std::string("-") : job.template_id));
            return summary;
        };
        p.queue_webhook = [this](NotesEngine&, const Note& n, const settings::Webhook& w, const std::string& event,
                                 bool automatic) -> Status {
            std::lock_guard g(m);
            calls.push_back("webhook " + std::to_string(n.id) + " " + w.id + " " + event + (automatic ? " auto" : ""));
            return {};
        };
        p.toast = [this](NotesEngine&, const JobToast& t) {
            std::lock_guard g(m);
            toasts.push_back(t);
        };
        p.start_thread = [this](const std::string& name, OwnedThreads::Body body) {
            if (refuse_thread == name) throw std::system_error(EAGAIN, std::generic_category());
            threads.start(name, std::move(body));
        };
        return p;
    }

    Status start() { return start_worker(f.engine, parts()); }
    Status start_with_encoder() {
        WorkerParts p = parts();
        p.encode = [this](const std::vector<stdfs::path>& spools, const stdfs::path& out) -> Status {
            std::lock_guard g(m);
            encoded.push_back(spools);
            (void)out;
            return Error("encoder stopped here");
        };
        return start_worker(f.engine, std::move(p));
    }

    void queue(NoteJob job) { f.engine->services.queue_note(std::move(job)); }

    // Waits for `n` jobs to have ended (processed or failed) with everything they do: a job's
    // outcome is logged while its note is still on the running list.
    bool ended(size_t n) {
        return wait_for(
            [&] {
                size_t k = 0;
                for (const auto& l : log.lines())
                    if (l.message.find(" processed in ") != std::string::npos ||
                        l.message.find(" processing failed after ") != std::string::npos)
                        ++k;
                auto g = f.core->in_work.lock();
                return k >= n && (*g)->empty();
            },
            20s);
    }

    stdfs::path spool(int64_t id) { return f.dir.path() / "notes-spool" / std::to_string(id); }
    void write_spool(int64_t id, const std::string& file, const std::string& bytes) {
        stdfs::create_directories(spool(id));
        testkit::write_text(spool(id) / file, bytes);
    }
    stdfs::path audio() { return f.dir.path() / "Audio" / "Notes"; }

    // A note as a stopped recording leaves it.
    int64_t stopped(const std::string& title, const std::string& channels = "both") {
        Note n = Engine::sample();
        n.title = title;
        n.status = "processing";
        n.channels = channels;
        n.segments.clear();
        return f.insert(n);
    }

    std::vector<std::string> calls_now() {
        std::lock_guard g(m);
        return calls;
    }
    std::vector<JobToast> toasts_now() {
        std::lock_guard g(m);
        return toasts;
    }
    size_t lines_with(const std::string& text) {
        size_t k = 0;
        for (const auto& l : log.lines())
            if (l.message.find(text) != std::string::npos) ++k;
        return k;
    }
};

settings::Webhook hook(const std::string& id, bool automatic, std::vector<std::string> tags) {
    settings::Webhook w;
    w.id = id;
    w.kind = "generic";
    w.auto_send = automatic;
    w.tags = std::move(tags);
    return w;
}

std::vector<stdfs::path> files_in(const stdfs::path& dir) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(NotesWorker, FinishTurnsTheSpoolIntoOneOggAndAReadyNote) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    w.webhooks = {hook("w-sales", true, {"#Sales"}), hook("w-other", true, {"legal"}), hook("w-hand", false, {})};
    Note n = Engine::sample();
    n.status = "processing";
    n.tags = {"sales"};
    const int64_t id = w.f.insert(n);
    w.write_spool(id, "mic.pcm", tone(2));
    w.write_spool(id, "them.pcm", tone(2));

    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));

    const auto files = files_in(w.audio());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("qvr-note-\\d{8}-\\d{6}-" + std::to_string(id) + "\\.ogg")))
        << files[0];
    auto info = proc::run({"opusinfo", files[0].string()});
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->exit_code, 0) << info->out << info->err;
    const stdfs::path a = w.f.dir.path() / "a.pcm", b = w.f.dir.path() / "b.pcm";
    auto channels = audio::opus::split_channels(files[0], {a, b});
    ASSERT_TRUE(channels.ok());
    EXPECT_EQ(*channels, 2);
    for (const auto& p : {a, b}) EXPECT_NEAR(static_cast<double>(stdfs::file_size(p)), 64000.0, 1000.0);

    EXPECT_FALSE(stdfs::exists(w.spool(id)));
    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.stage, std::nullopt);
    EXPECT_EQ(row.audio_path, files[0].string());
    EXPECT_EQ(w.lines_with("note " + std::to_string(id) + ": audio saved, "), 1u);
    EXPECT_EQ(w.lines_with("note " + std::to_string(id) + " processed in "), 1u);
    const auto toasts = w.toasts_now();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "ready");
    EXPECT_EQ(toasts[0].text, "Note ready");
    EXPECT_EQ(toasts[0].sub, "Weekly");
    EXPECT_EQ(toasts[0].note_id, id);
    EXPECT_EQ(w.calls_now(), (std::vector<std::string>{"transcribe " + std::to_string(id),
                                                       "summarize " + std::to_string(id) + " - -",
                                                       "webhook " + std::to_string(id) + " w-sales note.completed auto"}));
    {
        std::lock_guard g(w.f.ui.m);
        EXPECT_EQ(std::count(w.f.ui.sink.begin(), w.f.ui.sink.end(), "milestone"), 1);
    }
    // A finished recording is no later edit of a ready note.
    EXPECT_FALSE(w.f.written(id));
}

TEST(NotesWorker, ATranscriptWithoutLinesReportsNoFirstNote) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    w.transcript = false;
    const int64_t id = w.stopped("Quiet");
    w.write_spool(id, "mic.pcm", tone(0.2));
    w.write_spool(id, "them.pcm", tone(0.2));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));
    EXPECT_EQ(w.f.stored(id).status, "ready");
    std::lock_guard g(w.f.ui.m);
    EXPECT_EQ(std::count(w.f.ui.sink.begin(), w.f.ui.sink.end(), "milestone"), 0);
}

TEST(NotesWorker, AFailedFinishLeavesTheNoteFailedWithItsSpool) {
    struct Case {
        const char* name;
        std::string channels;
        std::vector<std::pair<std::string, std::string>> files;
        std::string error;  // empty: the audio is saved
    } cases[] = {
        {"system, one byte", "system", {{"them.pcm", "x"}, {"mic.pcm", tone(1)}}, "Nothing was recorded"},
        {"mic, nothing", "mic", {{"them.pcm", tone(1)}}, "Nothing was recorded"},
        {"both, empty files", "both", {{"mic.pcm", "a"}, {"them.pcm", ""}}, "Nothing was recorded"},
        {"system, two bytes", "system", {{"them.pcm", "xy"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worker w;
        ASSERT_TRUE(w.start().ok());
        w.transcript = Error("Deepgram key rejected");
        const int64_t id = w.stopped("Standup", c.channels);
        for (const auto& [file, bytes] : c.files) w.write_spool(id, file, bytes);
            w.queue(NoteJob{NoteJob::Kind::Finish, id});
        ASSERT_TRUE(w.ended(1));
        Note row = w.f.stored(id);
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.stage, std::nullopt);
        const std::string error = c.error.empty() ? "Deepgram key rejected" : c.error;
        EXPECT_EQ(row.error, error);
        EXPECT_EQ(row.audio_path.has_value(), c.error.empty());
        EXPECT_EQ(files_in(w.audio()).size(), c.error.empty() ? 1u : 0u);
        EXPECT_TRUE(stdfs::exists(w.spool(id)));
        const auto toasts = w.toasts_now();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].kind, "error");
        EXPECT_EQ(toasts[0].text, "The note needs a look");
        EXPECT_EQ(toasts[0].sub, error);
        EXPECT_EQ(w.lines_with("note " + std::to_string(id) + " processing failed after "), 1u);
    }
}

TEST(NotesWorker, AnAudioFileTheNoteCannotNameFailsTheNoteAndKeepsTheSpool) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    const int64_t id = w.stopped("Standup", "mic");
    w.write_spool(id, "mic.pcm", tone(1));
    // Another writer changes the row before each save of the audio's path, until the edit gives up.
    int bumps = 0;
    w.f.e().services.before_save = [&](int64_t at) {
        if (bumps >= 3) return;
        ++bumps;
        Note row = w.f.stored(at);
        row.title = "Standup " + std::to_string(bumps);
        w.f.save(row);
    };
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));

    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error, "The note changed while it was being saved. Try again.");
    EXPECT_EQ(row.audio_path, std::nullopt);
    // No file the note doesn't name; the spool stays for another try.
    EXPECT_TRUE(files_in(w.audio()).empty());
    EXPECT_TRUE(stdfs::exists(w.spool(id) / "mic.pcm"));
    EXPECT_TRUE(w.calls_now().empty());
    const auto toasts = w.toasts_now();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, "error");
}

TEST(NotesWorker, BothChannelsListBothSpoolsMicFirst) {
    Worker w;
    ASSERT_TRUE(w.start_with_encoder().ok());
    const int64_t id = w.stopped("Mic only", "both");
    w.write_spool(id, "mic.pcm", tone(0.5));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));
    std::lock_guard g(w.m);
    ASSERT_EQ(w.encoded.size(), 1u);
    EXPECT_EQ(w.encoded[0], (std::vector<stdfs::path>{w.spool(id) / "mic.pcm", w.spool(id) / "them.pcm"}));
    EXPECT_EQ(w.f.stored(id).error, "encoder stopped here");
}

TEST(NotesWorker, AMissingNoteFailsWithoutASave) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    w.queue(NoteJob{NoteJob::Kind::Finish, 42});
    ASSERT_TRUE(w.ended(1));
    const auto toasts = w.toasts_now();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].sub, "Note not found");
    EXPECT_EQ(toasts[0].note_id, 42);
    EXPECT_EQ(w.f.events(), 0u);
    EXPECT_FALSE(get_note(*w.f.core, 42));
}

TEST(NotesWorker, ASecondFinishAfterAFailedTranscriptKeepsTheAudio) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    w.transcript = Error("No internet");
    const int64_t id = w.stopped("Retro");
    w.write_spool(id, "mic.pcm", tone(0.5));
    w.write_spool(id, "them.pcm", tone(0.5));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));
    const auto audio = w.f.stored(id).audio_path;
    ASSERT_TRUE(audio);
    EXPECT_EQ(w.f.stored(id).error, "No internet");

    {
        std::lock_guard g(w.m);
        w.transcript = true;
    }
    w.clock.advance(5s);
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(2));
    EXPECT_EQ(w.lines_with(": audio saved, "), 1u);
    EXPECT_EQ(files_in(w.audio()), std::vector<stdfs::path>{stdfs::path(*audio)});
    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.audio_path, audio);
    EXPECT_FALSE(stdfs::exists(w.spool(id)));
}

TEST(NotesWorker, AnAudioPathNamingAFolderCountsAsMissing) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    Note n = Engine::sample();
    n.status = "processing";
    stdfs::create_directories(w.f.dir.path() / "not-a-file.ogg");
    n.audio_path = (w.f.dir.path() / "not-a-file.ogg").string();
    const int64_t id = w.f.insert(n);
    w.write_spool(id, "mic.pcm", tone(0.3));
    w.write_spool(id, "them.pcm", tone(0.3));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));
    EXPECT_EQ(w.lines_with(": audio saved, "), 1u);
    EXPECT_EQ(w.f.stored(id).audio_path, files_in(w.audio()).at(0).string());
}

TEST(NotesWorker, AFileWhereTheAudioFolderShouldBeFailsWithTheSystemsText) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    testkit::write_text(w.f.dir.path() / "Audio", "a file");
    const int64_t id = w.stopped("Blocked", "mic");
    w.write_spool(id, "mic.pcm", tone(0.3));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    ASSERT_TRUE(w.ended(1));
    const auto error = w.f.stored(id).error.value_or("");
    EXPECT_TRUE(error == fs::os_error_text(ENOTDIR) || error == fs::os_error_text(EEXIST)) << error;
}

TEST(NotesWorker, TwoNotesFinishedInOneSecondKeepTheirOwnAudio) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    const int64_t a = w.stopped("First"), b = w.stopped("Second");
    for (int64_t id : {a, b}) {
        w.write_spool(id, "mic.pcm", tone(0.3));
        w.write_spool(id, "them.pcm", tone(0.3));
    }
    // A ".part" left by an earlier crash under the first note's name is written over.
    stdfs::create_directories(w.audio());
    const std::string first = audio_file_name(w.clock.system_now(), a);
    testkit::write_text(w.audio() / (first + ".part"), "left over");
    w.queue(NoteJob{NoteJob::Kind::Finish, a});
    w.queue(NoteJob{NoteJob::Kind::Finish, b});
    ASSERT_TRUE(w.ended(2));
    const auto pa = w.f.stored(a).audio_path, pb = w.f.stored(b).audio_path;
    ASSERT_TRUE(pa && pb);
    EXPECT_NE(*pa, *pb);
    EXPECT_EQ(stdfs::path(*pa).filename(), first);
    EXPECT_EQ(files_in(w.audio()).size(), 2u);  // no ".part" left
}

TEST(NotesWorker, MovingToATakenNameTakesTheNextFreeOne) {
    testkit::TempDir d;
    const stdfs::path want = d / "qvr-note-20261217-101500-4.ogg";
    testkit::write_text(want, "first");
    testkit::write_text(d / "qvr-note-20261217-101500-4-2.ogg", "second");
    testkit::write_text(d / "new.part", "third");
    auto moved = fs::move_to_free_name(d / "new.part", want);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, d / "qvr-note-20261217-101500-4-3.ogg");
    EXPECT_EQ(testkit::read_text(want), "first");
    EXPECT_EQ(testkit::read_text(*moved), "third");
    EXPECT_FALSE(stdfs::exists(d / "new.part"));
    auto gone = fs::move_to_free_name(d / "new.part", want);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, fs::os_error_text(ENOENT));
}

TEST(NotesWorker, RedoJobsMarkTheNoteReadyAndWritten) {
    Worker w;
    w.webhooks = {hook("w-all", true, {})};
    const int64_t id = w.f.insert(Engine::sample());
    ASSERT_TRUE(w.start().ok());
    ASSERT_TRUE(queue_retranscribe(w.f.engine, id, "groq", "whisper-large-v3", false).ok());
    NoteJob summary{NoteJob::Kind::RedoSummary, id, "meeting-notes", 3};
    w.queue(summary);
    ASSERT_TRUE(w.ended(2));
    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.stage, std::nullopt);
    EXPECT_TRUE(w.f.written(id));
    EXPECT_EQ(w.calls_now(), (std::vector<std::string>{"transcribe " + std::to_string(id) + " groq",
                                                       "summarize " + std::to_string(id) + " 3 meeting-notes"}));
    EXPECT_TRUE(w.toasts_now().empty());
}

TEST(NotesWorker, RetranscribeBeforeTheCoreExistsChangesNothing) {
    auto s = queue_retranscribe(nullptr, 1, "groq", "", true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "Still starting; try again in a moment");

    Engine f;
    const int64_t id = f.insert(Engine::sample());
    ASSERT_TRUE(queue_retranscribe(f.engine, id, "deepgram", "nova-3", true).ok());
    Note row = f.stored(id);
    EXPECT_EQ(row.status, "processing");
    EXPECT_EQ(row.stage, "transcribing");
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].kind, NoteJob::Kind::RedoTranscript);
    EXPECT_EQ(f.jobs[0].provider, "deepgram");
    EXPECT_EQ(f.jobs[0].model, "nova-3");
    EXPECT_TRUE(f.jobs[0].diarize);
}

TEST(NotesWorker, JobsRunOneAtATimeAndTheRunningListHoldsOnlyTheCurrentOne) {
    Worker w;
    w.hold = true;
    const int64_t a = w.f.insert(Engine::sample()), b = w.f.insert(Engine::sample());
    ASSERT_TRUE(w.start().ok());
    w.queue(NoteJob{NoteJob::Kind::RedoTranscript, a});
    w.queue(NoteJob{NoteJob::Kind::RedoTranscript, b});
    {
        std::unique_lock g(w.m);
        ASSERT_TRUE(w.cv.wait_for(g, 10s, [&] { return w.holding; }));
    }
    {
        auto g = w.f.core->in_work.lock();
        EXPECT_EQ(**g, (std::set<int64_t>{a}));
    }
    EXPECT_TRUE(worker_busy(*w.f.engine));
    EXPECT_EQ(w.calls_now().size(), 1u);  // b waits for a
    // While a job runs, the note reads as processing without "waiting".
    {
        std::lock_guard g(w.m);
        w.hold = false;
    }
    w.cv.notify_all();
    ASSERT_TRUE(w.ended(2));
    {
        auto g = w.f.core->in_work.lock();
        EXPECT_TRUE((*g)->empty());
    }
    EXPECT_FALSE(worker_busy(*w.f.engine));
}

TEST(NotesWorker, AJobSentBeforeTheWorkerStartsWaitsForIt) {
    Worker w;
    const int64_t id = w.f.insert(Engine::sample());
    w.queue(NoteJob{NoteJob::Kind::RedoSummary, id, "meeting-notes"});
    EXPECT_TRUE(worker_busy(*w.f.engine));
    ASSERT_TRUE(w.start().ok());
    ASSERT_TRUE(w.ended(1));
    EXPECT_EQ(w.f.stored(id).status, "ready");
}

TEST(NotesWorker, AJobCutShortByTheStopLeavesTheNoteForTheNextStart) {
    Worker w;
    ASSERT_TRUE(w.start().ok());
    w.hold = true;
    const int64_t id = w.stopped("Late");
    w.write_spool(id, "mic.pcm", tone(0.3));
    w.write_spool(id, "them.pcm", tone(0.3));
    w.queue(NoteJob{NoteJob::Kind::Finish, id});
    {
        std::unique_lock g(w.m);
        ASSERT_TRUE(w.cv.wait_for(g, 10s, [&] { return w.holding; }));
    }
    // As the program's end does it: the queue closes, then the threads are asked to stop.
    w.f.engine->services.jobs->close();
    w.threads.request_stop();
    w.cv.notify_all();
    EXPECT_TRUE(w.threads.join_for(2000ms).empty());
    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "processing");
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_TRUE(w.toasts_now().empty());
    EXPECT_TRUE(stdfs::exists(w.spool(id)));
    EXPECT_EQ(w.lines_with("processing failed"), 0u);
}

TEST(NotesWorker, AThreadThatDoesNotStartStopsTheStart) {
    for (auto [name, what] : {std::pair{"notes-process", "notes worker"}, std::pair{"notes-tick", "notes ticker"},
                              std::pair{"notes-webhooks", "notes webhooks"}}) {
        Worker w;
        w.refuse_thread = name;
        auto s = w.start();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message, std::string(what) + ": " + fs::os_error_text(EAGAIN));
    }
}

TEST(NotesWorker, RecoveryQueuesLeftNotesInIdOrder) {
    Engine f;
    log::Capture log;
    // Ids 1..7: 3 and 7 are left over, the others finished.
    for (int i = 0; i < 7; ++i) f.insert(Engine::sample());
    Note three = f.stored(3);
    three.status = "processing";
    three.stage = "summarizing";
    f.save(three);
    Note seven = f.stored(7);
    seven.status = "recording";
    seven.duration_ms = 0;
    f.save(seven);
    const stdfs::path spool = f.dir.path() / "notes-spool" / "7";
    stdfs::create_directories(spool);
    testkit::write_text(spool / "mic.pcm", std::string(320000, '\0'));
    testkit::write_text(spool / "them.pcm", std::string(640031, '\0'));

    recover_notes(f.e());
    ASSERT_EQ(f.jobs.size(), 2u);
    EXPECT_EQ(f.jobs[0], (NoteJob{NoteJob::Kind::RedoSummary, 3, "meeting-notes"}));
    EXPECT_EQ(f.jobs[1], (NoteJob{NoteJob::Kind::Finish, 7}));
    EXPECT_TRUE(log.contains("note 3 was left processing; finishing it"));
    EXPECT_TRUE(log.contains("note 7 was left recording; finishing it"));
    Note row = f.stored(7);
    EXPECT_EQ(row.status, "processing");
    EXPECT_EQ(row.duration_ms, 20000u);
    EXPECT_EQ(f.stored(3).stage, "summarizing");  // untouched until its summary runs
}

TEST(NotesWorker, RecoveryCases) {
    struct Case {
        const char* name;
        std::string status;
        std::optional<std::string> stage;
        bool lines;
        uint64_t duration;
        NoteJob::Kind job;
        uint64_t duration_after;
    } cases[] = {
        {"recording with a length", "recording", std::nullopt, false, 1234, NoteJob::Kind::Finish, 1234},
        {"summarizing without lines", "processing", "summarizing", false, 0, NoteJob::Kind::Finish, 100},
        {"transcribing with lines", "processing", "transcribing", true, 0, NoteJob::Kind::Finish, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine f;
        Note n = Engine::sample();
        n.status = c.status;
        n.stage = c.stage;
        n.duration_ms = c.duration;
        if (!c.lines) n.segments.clear();
        const int64_t id = f.insert(n);
        const stdfs::path spool = f.dir.path() / "notes-spool" / std::to_string(id);
        stdfs::create_directories(spool);
        testkit::write_text(spool / "them.pcm", std::string(3200, '\0'));
        recover_notes(f.e());
        ASSERT_EQ(f.jobs.size(), 1u);
        EXPECT_EQ(f.jobs[0].kind, c.job);
        Note row = f.stored(id);
        EXPECT_EQ(row.status, "processing");
        EXPECT_EQ(row.duration_ms, c.duration_after);
    }
}

TEST(NotesWorker, NothingLeftMeansNothingSentOrLogged) {
    Engine f;
    log::Capture log;
    f.insert(Engine::sample());
    Note failed = Engine::sample();
    failed.status = "failed";
    f.insert(failed);
    recover_notes(f.e());
    EXPECT_TRUE(f.jobs.empty());
    EXPECT_FALSE(log.contains("finishing it"));
}

TEST(NotesWorker, StartReturnsWhileRecoveredJobsStillRun) {
    Worker w;
    w.hold = true;
    const int64_t id = w.f.insert(Engine::sample());
    Note n = w.f.stored(id);
    n.status = "recording";
    w.f.save(n);
    w.write_spool(id, "mic.pcm", tone(0.3));
    w.write_spool(id, "them.pcm", tone(0.3));
    ASSERT_TRUE(w.start().ok());
    {
        std::unique_lock g(w.m);
        ASSERT_TRUE(w.cv.wait_for(g, 10s, [&] { return w.holding; }));
    }
    EXPECT_EQ(w.f.stored(id).status, "processing");
    {
        std::lock_guard g(w.m);
        w.hold = false;
    }
    w.cv.notify_all();
    ASSERT_TRUE(w.ended(1));
    EXPECT_EQ(w.f.stored(id).status, "ready");
}

// A meeting cut short by a crash: its spool files hold what was written before the end.
TEST(NotesWorker, ARecordingCutShortByACrashIsFinishedAtTheNextStart) {
    Worker w;
    Note n = Engine::sample();
    n.status = "recording";
    n.segments.clear();
    const int64_t id = w.f.insert(n);
    // 6 s of a 30 s meeting reached the microphone's spool, a little less the other side's (a
    // writer that died mid-sample leaves an odd length).
    w.write_spool(id, "mic.pcm", tone(6));
    w.write_spool(id, "them.pcm", tone(5.5) + "x");
    ASSERT_TRUE(w.start().ok());
    ASSERT_TRUE(w.ended(1));
    Note row = w.f.stored(id);
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.duration_ms, 192000u / 32);
    ASSERT_TRUE(row.audio_path);
    auto mono = audio::opus::decode_mono(*row.audio_path);
    ASSERT_TRUE(mono.ok());
    EXPECT_NEAR(static_cast<double>(mono->size()) / 16000.0, 6.0, 2.0);
    EXPECT_FALSE(stdfs::exists(w.spool(id)));
}

TEST(NotesWorker, RepairRebuildsOnlyActionItemSections) {
    struct Case {
        const char* name;
        std::string summary;
        std::string rebuilt;  // empty: left as it is
    } cases[] = {
        {"action items", "## Summary\nDone.\n\n## Action items\n- [ ] Send slides · false  \n",
         "## Summary\nDone.\n\n## Action items\n- [ ] Send slides · Dana"},
        {"next action items", "## Next action items\n- Book room · Dana · true\n## Notes\nx",
         "## Next action items\n- [ ] Send slides · Dana\n\n## Notes\nx"},
        {"decisions only", "## Decisions\n- Ship it · true\n", ""},
        {"your action items", "## Your action items\n- Call Bob · false\n", ""},
        {"not at the end", "## Action items\n- a · false, then more\n- b · true?\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worker w;
        Note n = Engine::sample();
        n.summary = c.summary;
        n.action_items = {ActionItem{"Send slides", "me", "", false}};
        const int64_t id = w.f.insert(n);
        ASSERT_TRUE(w.start().ok());
        Note row = w.f.stored(id);
        EXPECT_EQ(row.summary, c.rebuilt.empty() ? c.summary : c.rebuilt);
        EXPECT_EQ(w.lines_with("note " + std::to_string(id) + ": action items rebuilt"), c.rebuilt.empty() ? 0u : 1u);
        // Listed by the query either way: written, saved, announced, and still ready.
        EXPECT_EQ(row.status, "ready");
        EXPECT_TRUE(w.f.written(id));
        EXPECT_EQ(w.f.events(), 1u);
        EXPECT_TRUE(stdfs::exists(w.f.folder_of("2026-12-16 Weekly") / "summary.md"));
    }
}

TEST(NotesWorker, HeadingsOfActionItemSections) {
    const std::pair<const char*, bool> cases[] = {
        {"## Action items", true},   {"## Next Action Items ", true}, {"##  action item", true},
        {"## Your action items", false}, {"### Action items", false}, {"# Action items", false},
        {"## Decisions", false},     {"##Action items", false},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(is_action_items_heading(line), want) << line;
}

TEST(NotesWorker, WebhookFilters) {
    Note n = Engine::sample();
    n.tags = {"sales", "Q4"};
    struct Case {
        std::vector<std::string> tags, templates;
        bool want;
    } cases[] = {
        {{}, {}, true},
        {{"##SALES"}, {}, true},
        {{"legal", "q4"}, {"meeting-notes"}, true},
        {{" sales"}, {}, false},
        {{"legal"}, {}, false},
        {{}, {"Meeting-notes"}, false},
        {{"sales"}, {"one-on-one"}, false},
    };
    for (const auto& c : cases) {
        settings::Webhook w;
        w.tags = c.tags;
        w.templates = c.templates;
        EXPECT_EQ(matches_note(w, n), c.want) << (c.tags.empty() ? "" : c.tags[0]);
    }
}

TEST(NotesWorker, ActionItemSectionsWrittenFromTheItems) {
    const std::vector<ActionItem> items = {
        {"Bob: send the deck ", " Bob ", " Friday ", false},
        {"Book the room", "you", "", false},
        {"Call Ana", "", "", true},
        {"", "", "", false},
    };
    struct Case {
        const char* name;
        std::string summary;
        std::vector<ActionItem> items;
        std::string own;
        std::string want;
    } cases[] = {
        {"items replace the section's lines",
         "## Summary\r\nAll good.\n## Action items\n- old one · false\n## Next steps\nLater.\n", items, "Dana Scully",
         "## Summary\nAll good.\n## Action items\n- [ ] send the deck · Bob · Friday\n- [ ] Book the room · Dana "
         "Scully\n- [ ] Call Ana · Dana Scully\n- [ ] \n\n## Next steps\nLater."},
        {"an own label of me keeps the owner", "## Action items\n", {items[1]}, "ME", "## Action items\n- [ ] Book the room · you"},
        {"no items: the marks go", "## Action items\n- Send · false\n- Call · true\n\n\n\n## Your action items\n- x · true",
         {}, "Dana", "## Action items\n- Send\n- Call\n\n## Your action items\n- x · true"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_action_items(c.summary, c.items, c.own), c.want) << c.name;
}
