// A meeting recording from start to stop over a real notes.db and note folders, with the capture
// and the live transcript replaced by a scripted stand-in (the real ones are driven by the
// program's own tests).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "edit_fixture.hpp"
#include "notes/lines.hpp"
#include "notes/recording.hpp"
#include "recording_fixture.hpp"
#include "testkit/fake_clock.hpp"

namespace mondrel::notes {
namespace {

using namespace std::chrono_literals;
using testing::Engine;
using testing::FakeUi;
using testing::FakeParts;
using testing::OrderUi;
using testing::Rec;
namespace fs = std::filesystem;

// ------------------------------------------------------------------------------ the new note

TEST(RecordingNote, TitleSourceAppChannelsAndTags) {
    settings::Settings s = settings::Settings::defaults();
    s.notes.system_audio = false;
    Note manual = new_recording_note(s, std::nullopt, "2026-12-17T09:00:00+01:00");
    EXPECT_EQ(manual.title, "Recording");
    EXPECT_EQ(manual.title_source, "default");
    EXPECT_EQ(manual.source, "manual");
    EXPECT_EQ(manual.app, std::nullopt);
    EXPECT_EQ(manual.channels, "mic");
    EXPECT_EQ(manual.status, "recording");
    EXPECT_EQ(manual.template_id, "meeting-notes");

    s.notes.system_audio = true;
    Note slack = new_recording_note(s, platform::AppKind::Slack, "2026-12-17T09:00:00+01:00");
    EXPECT_EQ(slack.title, "Slack huddle call");
    EXPECT_EQ(slack.source, "auto");
    EXPECT_EQ(slack.app, "slack");
    EXPECT_EQ(slack.channels, "both");

    // A template that doesn't record the computer's sound keeps to the microphone.
    settings::Template quiet = default_template();
    quiet.id = "standup";
    quiet.capture_system = false;
    quiet.tags = {"#Work", "work", " ", "Plans"};
    s.notes.templates.push_back(quiet);
    s.notes.template_id = "standup";
    Note tagged = new_recording_note(s, platform::AppKind::Zoom, "x");
    EXPECT_EQ(tagged.title, "Zoom call");
    EXPECT_EQ(tagged.channels, "mic");
    EXPECT_EQ(tagged.template_id, "standup");
    EXPECT_EQ(tagged.tags, (std::vector<std::string>{"work", "plans"}));
}

TEST(RecordingNote, TemplateFallsBackToMeetingNotesThenTheBuiltIn) {
    settings::Settings s = settings::Settings::defaults();
    settings::Template mine = default_template();
    mine.name = "My meeting notes";
    mine.tags = {"mine"};
    s.notes.templates = {mine};
    s.notes.template_id = "gone";
    EXPECT_EQ(new_recording_note(s, std::nullopt, "x").tags, (std::vector<std::string>{"mine"}));
    s.notes.templates.clear();
    Note n = new_recording_note(s, std::nullopt, "x");
    EXPECT_EQ(n.template_id, "meeting-notes");
    EXPECT_EQ(n.tags, default_template().tags);
}

TEST(RecordingNote, SidesFollowTheDeviceSettings) {
    settings::Settings s = settings::Settings::defaults();
    settings::Template t = default_template();
    auto [mic, them] = choose_sides(s, t);
    EXPECT_EQ(mic, capture::SourceChoice::system_default());
    EXPECT_EQ(them, capture::SourceChoice::system_default());
    s.audio.input_device = "pulse:desk";
    s.notes.system_device = "pulse:speakers.monitor";
    std::tie(mic, them) = choose_sides(s, t);
    EXPECT_EQ(mic, capture::SourceChoice::device("pulse:desk"));
    EXPECT_EQ(them, capture::SourceChoice::device("pulse:speakers.monitor"));
    s.notes.mic_device = "pulse:headset";
    s.notes.system_audio = false;
    std::tie(mic, them) = choose_sides(s, t);
    EXPECT_EQ(mic, capture::SourceChoice::device("pulse:headset"));
    EXPECT_EQ(them, capture::SourceChoice::off());
}

// ------------------------------------------------------------------------------ live transcript

TEST(RecordingLive, TheSettingsChooseTheLiveTranscript) {
    struct Case {
        const char* name;
        bool on;
        const char* engine;
        std::optional<std::string> key;
        std::optional<std::string> for_language;
        std::set<std::string> fast;
        LivePlan::Kind kind;
        std::string model;
        std::optional<std::string> notice;
    };
    const std::string impossible = kLiveImpossibleNotice;
    const std::vector<Case> cases = {
        {"off", false, "deepgram", "k", std::nullopt, {}, LivePlan::Kind::None, "", kLiveOffNotice},
        {"key and a cloud engine", true, "deepgram", "k", "whisper-base", {"whisper-base"}, LivePlan::Kind::Deepgram, "", {}},
        {"a local engine too slow, key stored", true, "local:whisper-base", "k", std::nullopt, {}, LivePlan::Kind::None,
         "", impossible},
        {"a fast local engine", true, "local:whisper-base", "k", std::nullopt, {"whisper-base"}, LivePlan::Kind::Local,
         "whisper-base", {}},
        {"unknown local model, key", true, "local:nothing-here", "k", std::nullopt, {}, LivePlan::Kind::Deepgram, "", {}},
        {"no key: dictation's model", true, "deepgram", std::nullopt, "parakeet-v3", {"parakeet-v3"},
         LivePlan::Kind::Local, "parakeet-v3", {}},
        {"no key, no model", true, "deepgram", std::nullopt, std::nullopt, {}, LivePlan::Kind::None, "", impossible},
        {"no key, a slow model", true, "deepgram", std::nullopt, "parakeet-v3", {}, LivePlan::Kind::None, "", impossible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::Settings s = settings::Settings::defaults();
        s.notes.live_transcript = c.on;
        s.notes.engine = c.engine;
        FakeParts parts;
        parts.key = c.key;
        parts.for_language = c.for_language;
        parts.fast = c.fast;
        LivePlan p = plan_live(s, parts);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.model, c.model);
        EXPECT_EQ(p.notice, c.notice);
        if (p.kind == LivePlan::Kind::Deepgram) {
            EXPECT_EQ(p.key, "k");
        }
    }
}

TEST(RecordingLive, DeepgramStreamsEachRecordedSideWithoutAutoLanguage) {
    Rec r;
    r.s.notes.live_transcript = true;
    r.s.dictation.language = "auto";
    r.parts->key = "dg-key";
    const int64_t id = r.start();
    EXPECT_EQ(r.parts->calls,
              (std::vector<std::string>{"deepgram 0 - plain nova-3", "deepgram 1 - diarize nova-3"}));
    EXPECT_EQ(r.parts->voices, (std::vector<std::string>{(r.spool(id) / "them.pcm").string()}));
    ASSERT_TRUE(r.session()->live);
    EXPECT_EQ(r.session()->notice, std::nullopt);
}

TEST(RecordingLive, ALocalModelRunsPerSideAndIsLogged) {
    Rec r;
    log::Capture logs;
    r.s.notes.live_transcript = true;
    r.s.notes.engine = "local:whisper-base";
    r.s.dictation.language = "de";
    r.parts->fast = {"whisper-base"};
    r.start();
    EXPECT_EQ(r.parts->calls, (std::vector<std::string>{"local 0 whisper-base", "local 1 whisper-base"}));
    EXPECT_TRUE(logs.contains("live transcript on this PC (whisper-base)"));
}

TEST(RecordingLive, WithoutALiveTranscriptTheNoticeSaysWhy) {
    Rec r;
    r.start();
    EXPECT_TRUE(r.parts->calls.empty());
    EXPECT_TRUE(r.parts->voices.empty());
    EXPECT_EQ(r.session()->notice, kLiveOffNotice);
    EXPECT_FALSE(r.session()->live);
}

// ------------------------------------------------------------------------------ starting

TEST(RecordingStart, MakesTheRowSpoolAndFolderThenAnnouncesInOrder) {
    Rec r;
    r.s.notes.system_audio = false;
    const int64_t id = r.start();
    ASSERT_GT(id, 0);
    auto n = r.row(id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, "recording");
    EXPECT_EQ(n->title, "Recording");
    EXPECT_EQ(n->source, "manual");
    EXPECT_EQ(n->channels, "mic");
    // Both spool files, even with the computer's sound off.
    EXPECT_TRUE(fs::is_regular_file(r.spool(id) / "mic.pcm"));
    EXPECT_TRUE(fs::is_regular_file(r.spool(id) / "them.pcm"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(n->folder) / ".quevravoice")) << n->folder;
    EXPECT_EQ(r.ui.take(), (std::vector<std::string>{"sound 0", "live_window 1", "note-changed " + std::to_string(id),
                                                     "recbar recording"}));
    EXPECT_EQ(recording_note_id(r.core()), id);
    const auto& audio = r.parts->audios.at(0);
    EXPECT_EQ(audio.them, capture::SourceChoice::off());
}

TEST(RecordingStart, TheSpoolWriterFillsBothFilesToOneLength) {
    Rec r(true);
    r.parts->real_writer = true;
    r.s.notes.system_audio = false;
    const int64_t id = r.start();
    EXPECT_EQ(stop_recording(r.e(), true), id);
    const uint64_t mic = fs::file_size(r.spool(id) / "mic.pcm");
    EXPECT_GE(mic, 32000u);
    EXPECT_EQ(fs::file_size(r.spool(id) / "them.pcm"), mic);
    EXPECT_EQ(r.row(id)->duration_ms, mic / 2 / 16);
}

TEST(RecordingStart, ACallIsAnnouncedForEightSecondsAndTheLiveWindowFollowsItsSetting) {
    Rec r;
    r.s.notes.live_window = false;
    const int64_t id = r.start(platform::AppKind::Slack);
    auto n = r.row(id);
    EXPECT_EQ(n->title, "Slack huddle call");
    EXPECT_EQ(n->app, "slack");
    EXPECT_EQ(r.session()->announce_until, r.clock.now() + 8s);
    // The bar sees the call's app, both sides and the announcement's end.
    auto view = recording_view(r.core());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id, id);
    EXPECT_EQ(view->app, "slack");
    EXPECT_TRUE(view->mic);
    EXPECT_TRUE(view->system);
    EXPECT_EQ(view->notice_deadline, r.clock.now() + 8s);
    EXPECT_EQ(r.ui.take(), (std::vector<std::string>{"sound 0", "note-changed " + std::to_string(id), "recbar recording"}));
}

TEST(RecordingStart, KeepDictationOutFollowsTheSetting) {
    for (bool keep : {false, true}) {
        Rec r;
        r.s.notes.keep_dictation_out = keep;
        r.start();
        EXPECT_EQ(capture::keep_dictation_out.load(), keep);
    }
}

TEST(RecordingStart, AFailedCaptureLeavesNothingBehind) {
    struct Case {
        FakeParts::Capture capture;
        std::string error;
        std::chrono::milliseconds waited;
    };
    for (const Case& c : {Case{FakeParts::Capture::Fails, "No microphone found", 0ms},
                          Case{FakeParts::Capture::Silent, "The audio devices didn't respond", 8000ms},
                          Case{FakeParts::Capture::Gone, "The audio devices didn't respond", 0ms}}) {
        SCOPED_TRACE(c.error);
        Rec r;
        r.parts->capture = c.capture;
        const auto before = r.clock.elapsed();
        Result<Started, std::string> res = std::string();
        {
            auto g = r.core().recording.lock();
            res = start_recording(r.e(), **g, std::nullopt);
            EXPECT_FALSE(**g);
        }
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error(), c.error);
        EXPECT_GE(r.clock.elapsed() - before, c.waited);
        EXPECT_LT(r.clock.elapsed() - before, c.waited + 200ms);
        EXPECT_FALSE(r.row(1));
        EXPECT_FALSE(fs::exists(r.f.dir.path() / "notes-spool" / "1"));
        EXPECT_FALSE(fs::exists(r.f.dir.path() / "Notes"));
        EXPECT_EQ(r.ui.take(), (std::vector<std::string>{"sound 3"}));
    }
}

TEST(RecordingStart, BadInput) {
    {
        SCOPED_TRACE("poisoned notes-db lock");
        Rec r;
        r.core().db_lock.poison();
        auto g = r.core().recording.lock();
        auto res = start_recording(r.e(), **g, std::nullopt);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error(), "poisoned lock: another task failed inside");
        EXPECT_FALSE(fs::exists(r.f.dir.path() / "notes-spool"));
    }
    {
        SCOPED_TRACE("spool root is a file");
        Rec r;
        std::ofstream(r.f.dir.path() / "notes-spool") << "x";
        auto g = r.core().recording.lock();
        auto res = start_recording(r.e(), **g, std::nullopt);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().rfind("Couldn't create the spool: ", 0), 0u) << res.error();
        EXPECT_FALSE(r.row(1));
    }
    {
        SCOPED_TRACE("notes folder can't be made");
        Rec r;
        log::Capture logs;
        std::ofstream(r.f.dir.path() / "Notes") << "x";
        const int64_t id = r.start();
        EXPECT_EQ(r.row(id)->status, "recording");
        EXPECT_TRUE(logs.contains("note folder not created: "));
        EXPECT_EQ(recording_note_id(r.core()), id);
    }
}

// ------------------------------------------------------------------------------ stopping

TEST(RecordingStop, TheWritersCountGivesTheLengthAndTheNoteIsQueued) {
    Rec r;
    log::Capture logs;
    const int64_t id = r.start();
    r.ui.take();
    r.parts->writer_reports(0, 1'440'000);
    EXPECT_EQ(stop_recording(r.e(), true), id);
    auto n = r.row(id);
    EXPECT_EQ(n->duration_ms, 90'000u);
    EXPECT_EQ(n->status, "processing");
    EXPECT_EQ(n->stage, "transcribing");
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + " stopped after 90 s"));
    EXPECT_EQ(r.f.jobs, (std::vector<NoteJob>{NoteJob{NoteJob::Kind::Finish, id, {}, 0}}));
    EXPECT_EQ(r.shown_toast(), (Toast{"saved", "Saved. Transcribing…", "The note is ready in about a minute.", id, {}}));
    EXPECT_EQ(r.ui.take(), (std::vector<std::string>{"live_window 0", "sound 1", "note-changed " + std::to_string(id),
                                                     "recbar toast"}));
    // The capture was told to stop.
    auto cmd = r.parts->audios.at(0).commands->try_recv();
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(std::holds_alternative<capture::StopCapture>(*cmd));
    EXPECT_FALSE(recording_note_id(r.core()));
    // A second stop finds nothing.
    EXPECT_EQ(stop_recording(r.e(), true), std::nullopt);
    EXPECT_EQ(r.f.jobs.size(), 1u);
}

// The windows and the tray read the running recording while a start may hold the recording lock
// for seconds: the published session answers with the lock taken elsewhere, and follows stop.
TEST(RecordingStop, TheRunningRecordingIsReadWithoutTheRecordingLock) {
    Rec r;
    EXPECT_EQ(running_recording(r.core()), nullptr);
    const int64_t id = r.start();
    std::promise<void> held, release;
    std::thread holder([&] {
        auto g = r.core().recording.lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto read = std::async(std::launch::async, [&] {
        auto s = running_recording(r.core());
        return s ? s->note_id : int64_t{0};
    });
    const bool answered = read.wait_for(30s) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered) << "the read waited for the recording lock";
    EXPECT_EQ(read.get(), id);
    r.parts->writer_reports(0, 16'000);
    EXPECT_EQ(stop_recording(r.e(), true), id);
    EXPECT_EQ(running_recording(r.core()), nullptr);
}

TEST(RecordingStop, ASilentWriterIsGivenTenSecondsThenTheWallClockCounts) {
    Rec r;
    log::Capture logs;
    const int64_t id = r.start();
    r.clock.advance(65s);
    const auto before = r.clock.elapsed();
    EXPECT_EQ(stop_recording(r.e(), true), id);
    EXPECT_GE(r.clock.elapsed() - before, 10s);
    EXPECT_LT(r.clock.elapsed() - before, 10s + 200ms);
    EXPECT_TRUE(logs.contains("notes writer didn't finish in time"));
    const uint64_t d = r.row(id)->duration_ms;
    EXPECT_GE(d, 75'000u);
    EXPECT_LT(d, 75'200u);
}

TEST(RecordingStop, TwoStopsAtOnceStopOnce) {
    Rec r;
    const int64_t id = r.start();
    r.parts->writer_reports(0, 16'000);
    std::optional<int64_t> a, b;
    std::thread t1([&] { a = stop_recording(r.e(), true); });
    std::thread t2([&] { b = stop_recording(r.e(), false); });
    t1.join();
    t2.join();
    EXPECT_TRUE((a == id && !b) || (b == id && !a));
    EXPECT_EQ(r.f.jobs.size(), 1u);
}

TEST(RecordingStop, ADeletedRowStillEndsTheRecording) {
    Rec r;
    log::Capture logs;
    const int64_t id = r.start();
    {
        auto g = r.core().db_lock.lock();
        ASSERT_TRUE(delete_note_row(***g, id).ok());
    }
    r.parts->writer_reports(0, 32'000);
    EXPECT_EQ(stop_recording(r.e(), true), id);
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + " stopped after 2 s"));
    EXPECT_EQ(r.f.jobs.size(), 1u);
    EXPECT_TRUE(r.shown_toast());
}

TEST(RecordingStop, NothingRecording) {
    Rec r;
    EXPECT_EQ(stop_recording(r.e(), true), std::nullopt);
    EXPECT_EQ(discard_recording(r.e()), std::nullopt);
    EXPECT_TRUE(r.ui.take().empty());
    EXPECT_TRUE(r.f.jobs.empty());
}

TEST(RecordingStop, LiveNamesBecomeVoiceTags) {
    Rec r;
    r.s.notes.live_transcript = true;
    r.parts->key = "k";
    const int64_t id = r.start();
    {
        auto g = r.session()->live->live.lock();
        (*g)->lines = {live::LiveLine{1, 10'000, 15'000, "s2", "Hello", true, {}, {}}};
        (*g)->live_tags = {live::LiveTag{"Bob", "s2", 60'000, true}};
    }
    r.parts->writer_reports(0, 16'000 * 70);
    stop_recording(r.e(), true);
    EXPECT_EQ(r.row(id)->voice_tags, (std::vector<VoiceTag>{VoiceTag{"Bob", 10'000, 15'000, true}}));
}

TEST(RecordingVoiceTags, NamesBecomeStretchesAroundTheMomentTheyWereGiven) {
    auto line = [](uint64_t id, uint64_t a, uint64_t b, std::string key = "s2", bool fin = true,
                   std::optional<std::string> who = {}) {
        return live::LiveLine{id, a, b, std::move(key), "words", fin, std::move(who), {}};
    };
    struct Case {
        const char* name;
        std::vector<live::LiveLine> lines;
        std::vector<live::LiveTag> tags;
        std::vector<VoiceTag> want;
    };
    const std::vector<Case> cases = {
        {"a window from 8 s to 23 s",
         {line(1, 2'000, 7'000), line(2, 10'000, 18'000), line(3, 21'000, 30'000)},
         {{"Ann", "s2", 20'000, true}},
         {{"Ann", 10'000, 18'000, true}, {"Ann", 21'000, 23'000, true}}},
        {"only an earlier line", {line(1, 10'000, 15'000)}, {{"Ann", "s2", 60'000, false}},
         {{"Ann", 10'000, 15'000, false}}},
        {"a window from 0", {line(1, 0, 1'000), line(2, 7'000, 9'000)}, {{"Ann", "s2", 5'000, true}},
         {{"Ann", 0, 1'000, true}, {"Ann", 7'000, 8'000, true}}},
        {"other keys, interim lines and named lines left out",
         {line(1, 1'000, 2'000, "s3"), line(2, 2'000, 3'000, "s2", false), line(3, 3'000, 4'000, "s2", true, "Zed")},
         {{"Ann", "s2", 3'000, true}},
         {{"Zed", 3'000, 4'000, false}}},
        {"a name by hand on the own side gives nothing",
         {line(1, 1'000, 2'000, "me", true, "Dana"), line(2, 2'000, 3'000, "s2", false, "Eve")},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live::LiveFields f;
        f.lines = c.lines;
        f.live_tags = c.tags;
        EXPECT_EQ(voice_tags_from_live(f), c.want);
    }
}

// ------------------------------------------------------------------------------ discarding

TEST(RecordingDiscard, LeavesNothingOfTheProgramsButTheUsersFile) {
    Rec r;
    log::Capture logs;
    const int64_t id = r.start();
    const fs::path folder = r.row(id)->folder;
    ASSERT_TRUE(fs::exists(folder / ".quevravoice"));
    std::ofstream(folder / "agenda.txt") << "mine";
    r.ui.take();
    EXPECT_EQ(discard_recording(r.e()), id);
    EXPECT_FALSE(r.row(id));
    EXPECT_FALSE(fs::exists(r.spool(id)));
    EXPECT_FALSE(fs::exists(folder / ".quevravoice"));
    EXPECT_TRUE(fs::exists(folder / "agenda.txt"));
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + " discarded (no audio kept)"));
    EXPECT_EQ(r.ui.take(), (std::vector<std::string>{"live_window 0", "sound 2", "note-deleted " + std::to_string(id),
                                                     "recbar hidden"}));
    EXPECT_TRUE(r.f.jobs.empty());
    EXPECT_FALSE(recording_note_id(r.core()));
}

TEST(RecordingDiscard, DeletingTheNoteBeingRecordedDiscardsIt) {
    Rec r;
    const int64_t id = r.start();
    r.e().services.recording_note_id = [&] { return recording_note_id(r.core()); };
    r.e().services.discard_recording = [&] { discard_recording(r.e()); };
    ASSERT_TRUE(delete_note(r.e(), id).ok());
    EXPECT_FALSE(r.row(id));
    EXPECT_FALSE(fs::exists(r.spool(id)));
    EXPECT_FALSE(recording_note_id(r.core()));
}

// The detector holds after a stop or discard by hand of a recording of a call still on.
TEST(RecordingHold, StopAndDiscardHoldTheDetectorOnlyWhenTheyShould) {
    struct Case {
        bool call, by_user, deadline, ended, discard, holds;
    };
    const std::vector<Case> cases = {
        // stop
        {true, true, false, false, false, true},
        {true, false, false, false, false, false},
        {true, true, true, false, false, false},
        {true, true, false, true, false, false},
        {false, true, false, false, false, false},
        // discard
        {false, true, false, false, true, true},
        {true, false, false, false, true, true},
        {true, true, true, false, true, false},
        {true, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "call " << c.call << " by_user " << c.by_user << " deadline "
                                          << c.deadline << " ended " << c.ended << " discard " << c.discard);
        Rec r;
        const MicUser teams{platform::AppKind::Teams, 7};
        {
            auto d = r.core().detector.lock();
            (*d)->current = {teams};
            (*d)->ended = c.ended;
        }
        r.start(c.call ? std::optional(platform::AppKind::Teams) : std::nullopt);
        if (c.deadline) r.session()->stop_deadline = r.clock.now() + 10s;
        r.parts->writer_reports(0, 1600);
        if (c.discard) discard_recording(r.e());
        else stop_recording(r.e(), c.by_user);
        auto d = r.core().detector.lock();
        EXPECT_EQ((*d)->hold, c.holds);
        EXPECT_EQ((*d)->held, c.holds ? std::vector<MicUser>{teams} : std::vector<MicUser>{});
    }
}

// ------------------------------------------------------------------------------ next meeting

TEST(RecordingNext, WithoutARecordingItStartsOne) {
    Rec r;
    auto [started, id] = next_meeting(r.e(), std::nullopt);
    EXPECT_TRUE(started);
    ASSERT_TRUE(id);
    EXPECT_EQ(recording_note_id(r.core()), id);
    EXPECT_EQ(r.row(*id)->source, "manual");
}

TEST(RecordingNext, DuringATeamsCallTheNextNoteIsTheCallsAndIsNamedLater) {
    for (const char* names : {"on", "off"}) {
        SCOPED_TRACE(names);
        Rec r;
        r.s.notes.meeting_names = names;
        const int64_t first = r.start();
        {
            auto u = r.core().last_mic_users.lock();
            **u = {MicUser{platform::AppKind::Teams, 3}, MicUser{platform::AppKind::Zoom, 4}};
            auto d = r.core().detector.lock();
            (*d)->hold = true;
            (*d)->held = {MicUser{platform::AppKind::Teams, 3}};
            (*d)->ended = true;
            (*d)->call_app = platform::AppKind::Teams;
            (*d)->noticed_app = platform::AppKind::Zoom;
        }
        r.parts->writer_reports(0, 16'000 * 30);
        auto [started, next] = next_meeting(r.e(), MeetingTitle{"Weekly sync | Teams", "Weekly sync"});
        ASSERT_TRUE(started);
        ASSERT_TRUE(next);
        EXPECT_EQ(r.row(first)->status, "processing");
        EXPECT_EQ(r.row(first)->duration_ms, 30'000u);
        auto n = r.row(*next);
        EXPECT_EQ(n->status, "recording");
        EXPECT_EQ(n->app, "teams");
        EXPECT_EQ(n->title, "Weekly sync");
        EXPECT_EQ(n->meeting_title, "Weekly sync | Teams");
        EXPECT_EQ(n->title_source, "app");
        EXPECT_EQ(recording_note_id(r.core()), next);
        {
            auto q = r.core().name_request.lock();
            if (std::string(names) == "off") EXPECT_FALSE(**q);
            else {
                ASSERT_TRUE(**q);
                EXPECT_EQ((**q)->note_id, *next);
            }
        }
        {
            auto d = r.core().detector.lock();
            EXPECT_FALSE((*d)->hold);
            EXPECT_TRUE((*d)->held.empty());
            EXPECT_FALSE((*d)->ended);
            EXPECT_FALSE((*d)->call_app);
            EXPECT_FALSE((*d)->noticed_app);
        }
        EXPECT_EQ(r.shown_toast(), (Toast{"saved", "Saved. Recording the next meeting.", "The first note is transcribing.",
                                          first, {}}));
        EXPECT_EQ(r.f.jobs, (std::vector<NoteJob>{NoteJob{NoteJob::Kind::Finish, first, {}, 0}}));
    }
}

TEST(RecordingNext, AFailedStartStillSavesTheEndedNote) {
    Rec r;
    const int64_t first = r.start();
    r.parts->capture = FakeParts::Capture::Fails;
    r.parts->writer_reports(0, 16'000);
    r.ui.take();
    auto [started, next] = next_meeting(r.e(), std::nullopt);
    EXPECT_FALSE(started);
    EXPECT_FALSE(next);
    EXPECT_FALSE(recording_note_id(r.core()));
    EXPECT_EQ(r.row(first)->status, "processing");
    EXPECT_EQ(r.f.jobs, (std::vector<NoteJob>{NoteJob{NoteJob::Kind::Finish, first, {}, 0}}));
    EXPECT_EQ(r.shown_toast(), (Toast{"error", "Saved, but the next recording didn't start",
                                      "Press the record key to start it.", first, {}}));
    const auto calls = r.ui.take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sound 3"), calls.end());
}

// ------------------------------------------------------------------------------ key and toggle

TEST(RecordingToggle, TheRecordEntryAnswersARunningRecordingsId) {
    Rec r;
    auto first = record(r.e());
    ASSERT_TRUE(first.ok());
    auto again = record(r.e());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(r.parts->writers.size(), 1u);
    r.parts->capture = FakeParts::Capture::Fails;
    r.parts->writer_reports(0, 1600);
    stop_recording(r.e(), true);
    auto failed = record(r.e());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No microphone found");
}

TEST(RecordingToggle, AFailedStartShowsWhy) {
    Rec r;
    r.parts->capture = FakeParts::Capture::Fails;
    toggle_recording(r.e());
    EXPECT_FALSE(recording_note_id(r.core()));
    EXPECT_EQ(r.shown_toast(), (Toast{"error", "Couldn't start recording", "No microphone found", 0, {}}));
    r.clock.advance(3999ms);
    EXPECT_TRUE(r.shown_toast());
    r.clock.advance(1ms);
    EXPECT_FALSE(r.shown_toast());
}

TEST(RecordingToggle, TheKeyStartsStopsOrSplits) {
    Rec r;
    record_key(r.e());
    const auto first = recording_note_id(r.core());
    ASSERT_TRUE(first);
    r.parts->writer_reports(0, 16'000);
    record_key(r.e());
    EXPECT_FALSE(recording_note_id(r.core()));
    EXPECT_EQ(r.row(*first)->status, "processing");

    for (bool back : {false, true}) {
        record_key(r.e());
        const auto running = recording_note_id(r.core());
        ASSERT_TRUE(running);
        if (back) r.session()->call_back_deadline = r.clock.now() + 30s;
        else r.session()->stop_deadline = r.clock.now() + 10s;
        r.parts->writer_reports(r.parts->writers.size() - 1, 16'000);
        record_key(r.e());
        const auto next = recording_note_id(r.core());
        ASSERT_TRUE(next);
        EXPECT_NE(next, running);
        EXPECT_EQ(r.row(*running)->status, "processing");
        r.parts->writer_reports(r.parts->writers.size() - 1, 16'000);
        stop_recording(r.e(), true);
    }
}

TEST(RecordingCallBack, TheAnswerActsOnlyOnAPendingQuestion) {
    Rec r;
    const int64_t first = r.start();
    // No question asked: neither answer changes anything.
    for (bool new_meeting : {false, true}) call_back_prompt(r.e(), new_meeting);
    EXPECT_EQ(recording_note_id(r.core()), first);

    // "Same meeting" clears the question and goes on recording.
    r.session()->call_back_deadline = r.clock.now() + 30s;
    call_back_prompt(r.e(), false);
    EXPECT_EQ(recording_note_id(r.core()), first);
    EXPECT_FALSE(r.session()->call_back_deadline);

    // "New meeting" splits the recording.
    r.session()->call_back_deadline = r.clock.now() + 30s;
    r.parts->writer_reports(r.parts->writers.size() - 1, 16'000);
    call_back_prompt(r.e(), true);
    const auto next = recording_note_id(r.core());
    ASSERT_TRUE(next);
    EXPECT_NE(*next, first);
    EXPECT_EQ(r.row(first)->status, "processing");
    EXPECT_FALSE(r.session()->call_back_deadline);
    r.parts->writer_reports(r.parts->writers.size() - 1, 16'000);
    stop_recording(r.e(), true);
}

}  // namespace
}  // namespace mondrel::notes
