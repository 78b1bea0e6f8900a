#include "notes/recording.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/time.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "local_provider/status.hpp"
#include "notes/clipboard_watcher.hpp"
#include "notes/files.hpp"
#include "notes/live/voices.hpp"
#include "notes/folders.hpp"
#include "notes/note.hpp"
#include "settings/templates.hpp"

namespace mondrel::notes {

namespace {

using std::chrono::milliseconds;

constexpr const char* kTarget = "mondrel_lib::notes";

std::string id_text(int64_t id) { return std::to_string(id); }

uint64_t ms_between(Clock::SteadyPoint from, Clock::SteadyPoint to) {
    if (to <= from) return 0;
    return uint64_t(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// Waits for a one-shot answer until `limit` has passed on `clock`: on the real clock a plain timed
// wait; on another (a test's) the clock is stepped while the answer is looked for, so a limit
// passes without waiting for it. None when the limit passed first.
template <class T>
std::optional<Result<T>> wait_on(Clock& clock, OneshotReceiver<T>& rx, milliseconds limit) {
    if (dynamic_cast<RealClock*>(&clock) != nullptr) return rx.recv_for(limit);
    const auto end = clock.now() + limit;
    for (;;) {
        if (auto v = rx.recv_for(milliseconds(1))) return v;
        const auto now = clock.now();
        if (now >= end) return std::nullopt;
        clock.sleep_for(std::min(milliseconds(100), std::chrono::duration_cast<milliseconds>(end - now)));
    }
}

RecordingParts& parts_of(NotesEngine& engine) {
    static const std::shared_ptr<RecordingParts> real = real_recording_parts();
    return engine.services.recording_parts ? *engine.services.recording_parts : *real;
}

// Fills or empties the recording slot (under the recording lock) and publishes it.
std::shared_ptr<RecordingSession> set_slot(NotesCore& core, std::shared_ptr<RecordingSession>& slot,
                                           std::shared_ptr<RecordingSession> session) {
    core.running.store(session);
    return std::exchange(slot, std::move(session));
}

// The session out of the slot; none when nothing records (or the recording lock is unusable).
std::shared_ptr<RecordingSession> take_session(NotesCore& core) {
    auto g = core.recording.lock();
    if (!g) return nullptr;
    return set_slot(core, **g, nullptr);
}

// A stop or discard of a call recording by hand keeps the detector from starting another one for
// the same microphone session, unless the end of the call was already acted on.
void hold_detector(NotesCore& core) {
    auto d = core.detector.lock();
    if (!d || (*d)->ended) return;
    (*d)->hold = true;
    (*d)->held = (*d)->current;
}

// Loads a note under the notes-db lock; none when the lock is poisoned or the note can't be read.
std::optional<Note> load_locked(NotesCore& core, int64_t id) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return std::nullopt;
    auto n = load_note(***g, id);
    if (!n || !*n) return std::nullopt;
    return std::move(**n);
}

// Writes a finished or renamed note's folder and saves it, then tells the pages.
void write_and_save(NotesEngine& engine, Note& note, const settings::Settings& s) {
    NotesCore& core = *engine.core;
    if (auto path = files::write_note_folder(note, templates_of(s), *core.clock))
        note.folder = path->string();
    else
        log::warn(kTarget, "note " + id_text(note.id) + " files not written: " + path.error().message);
    {
        auto g = core.db_lock.lock();
        if (g && **g) {
            if (auto st = save_note(***g, note); !st)
                log::error(kTarget, "note " + id_text(note.id) + " not saved: " + st.error().message);
        }
    }
    if (engine.services.ui) emit_note_changed(*engine.services.ui, note.id);
}

void play(NotesEngine& engine, int tone) {
    if (engine.services.ui) engine.services.ui->play_sound(tone);
}

void live_window(NotesEngine& engine, bool show) {
    if (engine.services.ui) engine.services.ui->live_window(show);
}

// The real capture, live transcript and neighbours of a recording.
class RealParts final : public RecordingParts {
public:
    std::optional<std::string> deepgram_key() override {
        auto k = keys::get("deepgram");
        if (!k || k->empty()) return std::nullopt;
        return k;
    }
    bool live_ok(const std::string& model_id) override {
        auto st = local::model_status(model_id);
        if (!st) return false;
        auto it = st->find("live_ok");
        return it != st->end() && it->is_boolean() && it->get<bool>();
    }
    std::optional<std::string> model_for_language(const std::string& language) override {
        const local::ModelInfo* m = local::pick_for_language(language);
        if (!m) return std::nullopt;
        return m->id;
    }
    void start_writer(NotesEngine& engine, capture::WriterStart w) override {
        capture::spawn_writer(engine, std::move(w));
    }
    void start_audio(NotesEngine& engine, capture::AudioStart a) override {
        capture::spawn_audio(engine, std::move(a));
    }
    void start_deepgram(NotesEngine& engine, live::StreamSetup setup) override {
        live::start_deepgram_stream(engine, std::move(setup));
    }
    void start_local_live(NotesEngine& engine, live::LocalSetup setup) override {
        live::start_local_live(engine, std::move(setup));
    }
    void start_live_voices(NotesEngine& engine, const stdfs::path& them_pcm, const std::string& own,
                           std::weak_ptr<live::LiveState> live) override {
        live_voices::start(engine, them_pcm, own, std::move(live));
    }
    void start_clipboard(NotesEngine& engine, std::shared_ptr<std::atomic<bool>> stop) override {
        start_clipboard_watcher(engine, std::move(stop));
    }
};

}  // namespace

std::shared_ptr<RecordingParts> real_recording_parts() { return std::make_shared<RealParts>(); }

// ---------------------------------------------------------------------------- the new note

LivePlan plan_live(const settings::Settings& s, RecordingParts& parts) {
    LivePlan plan;
    if (!s.notes.live_transcript) {
        plan.notice = kLiveOffNotice;
        return plan;
    }
    const std::optional<std::string> key = parts.deepgram_key();
    std::optional<std::string> candidate;
    constexpr std::string_view kLocal = "local:";
    const std::string& engine = s.notes.engine;
    if (engine.rfind(kLocal, 0) == 0 && local::find_model(std::string_view(engine).substr(kLocal.size())))
        candidate = engine.substr(kLocal.size());
    else if (key) {
        plan.kind = LivePlan::Kind::Deepgram;
        plan.key = *key;
        return plan;
    } else {
        candidate = parts.model_for_language(s.dictation.language);
    }
    if (candidate && parts.live_ok(*candidate)) {
        plan.kind = LivePlan::Kind::Local;
        plan.model = *candidate;
        return plan;
    }
    plan.notice = kLiveImpossibleNotice;
    return plan;
}

std::pair<capture::SourceChoice, capture::SourceChoice> choose_sides(const settings::Settings& s,
                                                                     const settings::Template& t) {
    capture::SourceChoice mic = capture::SourceChoice::system_default();
    if (s.notes.mic_device) mic = capture::SourceChoice::device(*s.notes.mic_device);
    else if (s.audio.input_device) mic = capture::SourceChoice::device(*s.audio.input_device);
    capture::SourceChoice them = capture::SourceChoice::off();
    if (s.notes.system_audio && t.capture_system)
        them = s.notes.system_device ? capture::SourceChoice::device(*s.notes.system_device)
                                     : capture::SourceChoice::system_default();
    return {mic, them};
}

Note new_recording_note(const settings::Settings& s, std::optional<platform::AppKind> app, std::string created_at) {
    const settings::Template t = new_note_template(s);
    const auto [mic, them] = choose_sides(s, t);
    Note n;
    n.created_at = std::move(created_at);
    n.title = app ? std::string(platform::app_kind_label(*app)) + " call" : std::string("Recording");
    n.title_source = "default";
    n.status = "recording";
    n.source = app ? "auto" : "manual";
    if (app) n.app = platform::app_kind_name(*app);
    using Kind = capture::SourceChoice::Kind;
    n.channels = them.kind == Kind::Off ? "mic" : mic.kind == Kind::Off ? "system" : "both";
    n.template_id = t.id;
    for (const std::string& tag : t.tags) {
        std::optional<std::string> clean = clean_tag(tag);
        if (!clean || clean->empty()) continue;
        if (std::find(n.tags.begin(), n.tags.end(), *clean) == n.tags.end()) n.tags.push_back(std::move(*clean));
    }
    return n;
}

// ---------------------------------------------------------------------------- starting

Result<Started, std::string> start_recording(NotesEngine& engine, std::shared_ptr<RecordingSession>& slot,
                                             std::optional<platform::AppKind> app) {
    NotesCore& core = *engine.core;
    Clock& clock = *core.clock;
    RecordingParts& parts = parts_of(engine);
    const settings::Settings s = engine.settings();
    const settings::Template tmpl = new_note_template(s);
    const auto now_wall = clock.system_now();
    Note note = new_recording_note(s, app, timefmt::rfc3339_local(now_wall).value_or(timefmt::rfc3339(now_wall)));
    const auto [mic, them] = choose_sides(s, tmpl);
    const stdfs::path root = notes_folder(s.notes.folder);
    note.folder = files::free_folder_path(root, note).string();

    {
        auto g = core.db_lock.lock();
        if (!g || !**g) return std::string(kPoisonedText);
        auto id = insert_note(***g, note);
        if (!id) return id.error().message;
        note.id = *id;
    }
    const int64_t id = note.id;
    const stdfs::path spool = engine.services.spool_root / std::to_string(id);

    // The live transcript, or the notice why there is none.
    const LivePlan plan = plan_live(s, parts);
    auto status = std::make_shared<capture::CaptureStatus>();
    live::LivePtr live;
    std::array<std::shared_ptr<capture::LiveSlot>, 2> slots = {std::make_shared<capture::LiveSlot>(),
                                                               std::make_shared<capture::LiveSlot>()};
    const std::string own = own_label(s.profile.name);
    if (plan.kind != LivePlan::Kind::None) {
        live = std::make_shared<live::LiveState>(own, status);
        std::optional<std::string> language;
        if (!s.dictation.language.empty() && s.dictation.language != "auto") language = s.dictation.language;
        for (int side : {live::kMic, live::kThem}) {
            const capture::SourceChoice& choice = side == live::kMic ? mic : them;
            if (choice.kind == capture::SourceChoice::Kind::Off) continue;
            auto ch = make_bounded_channel<capture::LiveChunk>(capture::kLiveCapacity);
            slots[size_t(side)]->set(ch);
            live::LiveTrack track{live, engine.services.ui, side};
            const bool diarize = side == live::kThem && s.notes.diarize;
            if (plan.kind == LivePlan::Kind::Deepgram) {
                live::StreamSetup setup;
                setup.key = plan.key;
                setup.model = "nova-3";
                setup.key_terms = s.dictionary.vocabulary;
                setup.language = language;
                setup.diarize = diarize;
                setup.chunks = ch;
                setup.track = std::move(track);
                parts.start_deepgram(engine, std::move(setup));
            } else {
                live::LocalSetup setup;
                setup.model = plan.model;
                setup.language = language;
                setup.voices = diarize;
                setup.chunks = ch;
                setup.track = std::move(track);
                parts.start_local_live(engine, std::move(setup));
            }
        }
        if (plan.kind == LivePlan::Kind::Local) log::info(kTarget, "live transcript on this PC (" + plan.model + ")");
        log::info(kTarget, "live transcript streaming");
        parts.start_live_voices(engine, spool / "them.pcm", own, live);
    }

    // From here a failure takes back the row and the spool folder.
    auto fail = [&](const std::string& text) -> Result<Started, std::string> {
        log::warn(kTarget, "note recording didn't start: " + text);
        {
            auto g = core.db_lock.lock();
            if (g && **g) (void)delete_note_row(***g, id);
        }
        std::error_code ec;
        stdfs::remove_all(spool, ec);
        play(engine, 3);
        for (auto& sl : slots) sl->finish();
        return text;
    };

    {
        std::error_code ec;
        stdfs::create_directories(spool, ec);
        if (ec) return fail("Couldn't create the spool: " + ec.message());
    }
    auto mic_side = capture::open_spool(spool, "mic.pcm");
    if (!mic_side) return fail(mic_side.error().message);
    auto them_side = capture::open_spool(spool, "them.pcm");
    if (!them_side) return fail(them_side.error().message);
    mic_side->live = slots[0];
    them_side->live = slots[1];

    capture::keep_dictation_out.store(s.notes.keep_dictation_out);
    auto chunks = make_channel<capture::CaptureChunk>();
    auto control = make_channel<capture::CaptureCommand>();
    auto [done_tx, done_rx] = oneshot<uint64_t>();
    auto [report_tx, report_rx] = oneshot<capture::StartReport>();
    const Clock::SteadyPoint started = clock.now();
    parts.start_writer(engine, capture::WriterStart{chunks, std::move(done_tx), std::move(*mic_side),
                                                    std::move(*them_side), started, status});
    capture::AudioStart audio{control, Sender<capture::CaptureChunk>(chunks), std::move(report_tx), mic, them, started,
                              status, {}};
    chunks.reset();  // the writer's end and the capture's sender hold it from here
    parts.start_audio(engine, std::move(audio));

    const std::optional<Result<capture::StartReport>> report = wait_on(clock, report_rx, kStartWait);
    if (!report || !*report) {
        control->close();
        return fail(kDevicesSilent);
    }
    if (const capture::StartReport& r = **report; r) {
        control->close();
        return fail(*r);
    }

    if (auto made = files::write_note_folder(note, templates_of(s), clock); !made)
        log::warn(kTarget, "note folder not created: " + made.error().message);
    auto session = std::make_shared<RecordingSession>();
    parts.start_clipboard(engine, session->clipboard_stop);
    log::info(kTarget, "note " + id_text(id) + " recording (" + note.source + ", " + note.channels + ")");
    session->control = control;
    session->writer_done = std::make_shared<OneshotReceiver<uint64_t>>(std::move(done_rx));
    session->spool_folder = spool;
    session->started = started;
    session->status = status;
    if (plan.kind == LivePlan::Kind::None) session->notice = plan.notice;
    session->mic = mic;
    session->them = them;
    if (app) session->announce_until = clock.now() + kAnnounce;
    session->note_id = id;
    session->live = live;
    session->app = app;
    set_slot(core, slot, std::move(session));
    return Started{id, s};
}

void announce_start(NotesEngine& engine, const Started& started) {
    play(engine, 0);
    if (started.snapshot.notes.live_window) live_window(engine, true);
    if (engine.services.ui) emit_note_changed(*engine.services.ui, started.note_id);
    push_bar(engine);
}

// ---------------------------------------------------------------------------- the bar

void toast(NotesEngine& engine, Toast t, uint32_t seconds) {
    engine.core->toasts.set(std::move(t), seconds, engine.core->clock->now());
    push_bar(engine);
}

std::optional<BarRecordingView> recording_view(NotesCore& core) {
    auto g = core.recording.lock();
    if (!g || !**g) return std::nullopt;
    const RecordingSession& r = ***g;
    BarRecordingView v;
    v.id = r.note_id;
    v.started = r.started;
    if (r.status) {
        v.paused = r.status->paused.load();
        v.me = r.status->mic_level.load();
        v.them = r.status->them_level.load();
    }
    v.mic = r.mic.kind != capture::SourceChoice::Kind::Off;
    v.system = r.them.kind != capture::SourceChoice::Kind::Off;
    v.notice_deadline = r.announce_until;
    v.still_asked = r.silence_asked_at;
    v.ending_deadline = r.stop_deadline;
    v.back_deadline = r.call_back_deadline;
    v.ending_of = r.countdown_secs;
    if (r.app) v.app = platform::app_kind_name(*r.app);
    return v;
}

RecbarState current_bar(NotesEngine& engine) {
    NotesCore& core = *engine.core;
    return bar_state([&engine] { return engine.settings(); }, core.toasts, [&core] { return recording_view(core); },
                     *core.clock);
}

void push_bar(NotesEngine& engine) {
    const RecbarState state = current_bar(engine);
    if (engine.services.ui) engine.services.ui->recbar_state(recbar_json(state));
}

// ---------------------------------------------------------------------------- finishing

uint64_t wait_writer(NotesEngine& engine, RecordingSession& session) {
    Clock& clock = *engine.core->clock;
    if (session.control) (void)session.control->send(capture::StopCapture{});
    std::optional<uint64_t> samples;
    if (session.writer_done) {
        if (auto r = wait_on(clock, *session.writer_done, kWriterWait); r && *r) samples = **r;
    }
    session.control.reset();
    session.writer_done.reset();
    if (samples) return *samples / 16;
    log::warn(capture::kLogTarget, "notes writer didn't finish in time");
    return ms_between(session.started, clock.now());
}

std::vector<VoiceTag> voice_tags_from_live(const live::LiveFields& f) {
    std::vector<VoiceTag> out;
    const auto& lines = f.lines;
    for (const live::LiveTag& ev : f.live_tags) {
        const uint64_t e = ev.at_ms + 3000;
        const uint64_t from = ev.at_ms >= 12000 ? ev.at_ms - 12000 : 0;
        auto usable = [&](const live::LiveLine& l) { return l.final && l.speaker == ev.key && !l.who; };
        std::vector<const live::LiveLine*> candidates;
        for (const auto& l : lines)
            if (usable(l) && l.start_ms < e && l.end_ms > from) candidates.push_back(&l);
        if (candidates.empty()) {
            for (auto it = lines.rbegin(); it != lines.rend(); ++it)
                if (usable(*it) && it->start_ms <= e) {
                    candidates.push_back(&*it);
                    break;
                }
        }
        for (const live::LiveLine* l : candidates) {
            uint64_t a = l->start_ms, b = l->end_ms;
            if (l->start_ms < e && l->end_ms > from) {
                a = std::max(l->start_ms, from);
                b = std::min(l->end_ms, e);
            }
            if (a < b) out.push_back(VoiceTag{ev.name, a, b, ev.learn});
        }
    }
    for (const auto& l : lines)
        if (l.final && l.who && l.speaker != "me" && l.start_ms < l.end_ms)
            out.push_back(VoiceTag{*l.who, l.start_ms, l.end_ms, false});
    return out;
}

void mark_processing(std::vector<VoiceTag> tags, uint64_t length_ms, Note& note) {
    note.duration_ms = length_ms;
    note.status = "processing";
    note.stage = "transcribing";
    note.voice_tags = std::move(tags);
}

void finish_recording(NotesEngine& engine, int64_t id, const live::LivePtr& live, uint64_t length_ms, Toast t) {
    std::vector<VoiceTag> tags;
    if (live) {
        if (auto g = live->live.lock()) tags = voice_tags_from_live(**g);
    }
    log::info(kTarget, "note " + id_text(id) + " stopped after " + std::to_string(length_ms / 1000) + " s");
    play(engine, 1);
    const settings::Settings s = engine.settings();
    if (std::optional<Note> note = load_locked(*engine.core, id)) {
        mark_processing(std::move(tags), length_ms, *note);
        write_and_save(engine, *note, s);
    }
    toast(engine, std::move(t), kToastSeconds);
    if (engine.services.queue_note) engine.services.queue_note(NoteJob{NoteJob::Kind::Finish, id, {}, 0});
}

void apply_meeting_title(const MeetingTitle& m, Note& note) {
    note.meeting_title = m.meeting_title;
    note.title = m.title;
    note.title_source = "app";
}

void request_meeting_name(NotesEngine& engine, int64_t note_id) {
    if (engine.settings().notes.meeting_names == "off") return;
    auto g = engine.core->name_request.lock();
    if (!g) return;
    **g = NameRequest{note_id, engine.core->clock->now()};
}

// ---------------------------------------------------------------------------- ending

std::optional<int64_t> recording_note_id(NotesCore& core) {
    auto g = core.recording.lock();
    if (!g || !**g) return std::nullopt;
    return (**g)->note_id;
}

std::shared_ptr<const RecordingSession> running_recording(const NotesCore& core) { return core.running.load(); }

std::optional<int64_t> stop_recording(NotesEngine& engine, bool by_user) {
    std::shared_ptr<RecordingSession> session = take_session(*engine.core);
    if (!session) return std::nullopt;
    const uint64_t length = wait_writer(engine, *session);
    live_window(engine, false);
    if (session->app && by_user && !session->stop_deadline) hold_detector(*engine.core);
    const int64_t id = session->note_id;
    finish_recording(engine, id, session->live,
                     length, Toast{"saved", "Saved. Transcribing…", "The note is ready in about a minute.", id, std::nullopt});
    session->clipboard_stop->store(true);
    return id;
}

std::optional<int64_t> discard_recording(NotesEngine& engine) {
    NotesCore& core = *engine.core;
    std::shared_ptr<RecordingSession> session = take_session(core);
    if (!session) return std::nullopt;
    (void)wait_writer(engine, *session);
    live_window(engine, false);
    if (!session->stop_deadline) hold_detector(core);
    const int64_t id = session->note_id;
    {
        std::error_code ec;
        stdfs::remove_all(engine.services.spool_root / std::to_string(id), ec);
    }
    if (std::optional<Note> note = load_locked(core, id)) {
        if (engine.services.remove_note_files) engine.services.remove_note_files(*note);
        else files::remove_own_files(*note);
    }
    {
        auto g = core.db_lock.lock();
        if (g && **g) (void)delete_note_row(***g, id);
    }
    log::info(kTarget, "note " + id_text(id) + " discarded (no audio kept)");
    play(engine, 2);
    if (engine.services.ui) emit_note_deleted(*engine.services.ui, id);
    core.toasts.set(Toast{}, 0, core.clock->now());
    push_bar(engine);
    session->clipboard_stop->store(true);
    return id;
}

Result<int64_t, std::string> record(NotesEngine& engine) {
    std::optional<Started> started;
    {
        auto g = engine.core->recording.lock();
        if (!g) return std::string(kPoisonedText);
        if (**g) return (**g)->note_id;
        auto r = start_recording(engine, **g, std::nullopt);
        if (!r) return r.error();
        started = std::move(*r);
    }
    announce_start(engine, *started);
    return started->note_id;
}

std::pair<bool, std::optional<int64_t>> next_meeting(NotesEngine& engine, std::optional<MeetingTitle> title) {
    NotesCore& core = *engine.core;
    Clock& clock = *core.clock;
    std::shared_ptr<RecordingSession> old;
    Result<Started, std::string> next = std::string();
    uint64_t length = 0;
    uint64_t gap = 0;
    std::optional<platform::AppKind> app;
    {
        auto g = core.recording.lock();
        if (!g) return {false, std::nullopt};
        old = set_slot(core, **g, nullptr);
        if (!old) {
            g.reset();
            auto r = record(engine);
            if (!r) return {false, std::nullopt};
            return {true, *r};
        }
        if (auto users = core.last_mic_users.lock(); users && !(*users)->empty()) app = (*users)->front().kind;
        const Clock::SteadyPoint t0 = clock.now();
        length = wait_writer(engine, *old);
        if (auto d = core.detector.lock()) {
            (*d)->hold = false;
            (*d)->held.clear();
            (*d)->ended = false;
            (*d)->noticed_app.reset();
            (*d)->call_app.reset();
        }
        next = start_recording(engine, **g, app);
        gap = ms_between(t0, clock.now());
    }
    // The live window is told with no lock held; a new recording shows it again below.
    live_window(engine, false);
    const int64_t ended = old->note_id;
    Toast t;
    std::pair<bool, std::optional<int64_t>> result{false, std::nullopt};
    if (!next) {
        log::warn(kTarget, "the next meeting didn't start: " + next.error());
        play(engine, 3);
        t = Toast{"error", "Saved, but the next recording didn't start", "Press the record key to start it.", ended,
                  std::nullopt};
    } else {
        const int64_t n = next->note_id;
        log::info(kTarget, "note " + id_text(ended) + " → " + id_text(n) + ": next meeting, " + std::to_string(gap) +
                               " ms between the two recordings");
        if (title) {
            if (std::optional<Note> note = load_locked(core, n)) {
                apply_meeting_title(*title, *note);
                write_and_save(engine, *note, next->snapshot);
            }
        }
        announce_start(engine, *next);
        if (app) request_meeting_name(engine, n);
        t = Toast{"saved", "Saved. Recording the next meeting.", "The first note is transcribing.", ended, std::nullopt};
        result = {true, n};
    }
    finish_recording(engine, ended, old->live, length, std::move(t));
    old->clipboard_stop->store(true);
    return result;
}

void call_back_prompt(NotesEngine& engine, bool new_meeting) {
    {
        auto g = engine.core->recording.lock();
        if (!g || !**g || !(**g)->call_back_deadline) return;
        (**g)->call_back_deadline.reset();
    }
    if (new_meeting) {
        log::info(kTarget, "the call is back: new meeting");
        (void)next_meeting(engine, std::nullopt);
    } else {
        log::info(kTarget, "the call is back: same meeting");
        push_bar(engine);
    }
}

void toggle_recording(NotesEngine& engine) {
    if (recording_note_id(*engine.core)) {
        (void)stop_recording(engine, true);
        return;
    }
    std::optional<Started> started;
    std::optional<std::string> error;
    {
        auto g = engine.core->recording.lock();
        if (!g || **g) return;
        auto r = start_recording(engine, **g, std::nullopt);
        if (r) started = std::move(*r);
        else error = r.error();
    }
    if (started) announce_start(engine, *started);
    else toast(engine, Toast{"error", "Couldn't start recording", *error, 0, std::nullopt}, kToastSeconds);
}

void record_key(NotesEngine& engine) {
    bool split = false;
    {
        auto g = engine.core->recording.lock();
        if (!g) return;
        split = **g && ((**g)->stop_deadline || (**g)->call_back_deadline);
    }
    if (split) (void)next_meeting(engine, std::nullopt);
    else toggle_recording(engine);
}

}  // namespace mondrel::notes
