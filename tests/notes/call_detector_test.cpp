// Calls recorded by themselves: the detector's passes on a fake clock over a real notes.db, with
// the sound server's microphone users, the lab app's window and the meeting windows scripted.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>

#include "core/json.hpp"
#include "core/log.hpp"
#include "notes/call_detector.hpp"
#include "audio/pulse_daemon.hpp"
#include "platform/pulse_backend.hpp"
#include "recording_fixture.hpp"

extern char** environ;

namespace mondrel::notes {
namespace {

using namespace std::chrono_literals;
using platform::AppKind;
using testing::Rec;
using std::chrono::milliseconds;

constexpr MicUser kZoom{AppKind::Zoom, 7};
constexpr MicUser kTeams{AppKind::Teams, 3};

struct Det : Rec {
    std::mutex m;
    std::vector<MicUser> users;
    int mic_queries = 0;
    std::optional<std::string> lab;
    std::vector<std::pair<std::string, bool>> in_use;
    std::map<AppKind, std::vector<AppWindow>> windows;
    log::Capture logs;
    std::unique_ptr<CallDetector> d;

    // `real_mic`: the sound server's capture streams say who holds the microphone.
    explicit Det(std::shared_ptr<platform::AudioBackend> real_mic = nullptr) {
        s.notes.auto_zoom = true;
        parts->real_writer = true;  // a stop gets the writer's count at once
        if (auto g = core().windows.lock()) **g = [this](AppKind k) {
            std::lock_guard l(m);
            return windows[k];
        };
        DetectorSystem sys;
        sys.mic_users = [this, real_mic](const std::vector<std::string>& extra) {
            std::lock_guard l(m);
            ++mic_queries;
            return real_mic ? platform::mic_users(extra, *real_mic) : users;
        };
        sys.mic_in_use = [this] {
            std::lock_guard l(m);
            return in_use;
        };
        sys.find_lab_window = [this] {
            std::lock_guard l(m);
            return lab;
        };
        d = std::make_unique<CallDetector>(f.engine, sys);
    }
    void mic(std::vector<MicUser> u) {
        std::lock_guard l(m);
        users = std::move(u);
    }
    // Passes of the loop until `t` has passed on the fake clock.
    void run_for(milliseconds t) {
        const auto end = clock.now() + t;
        while (clock.now() < end) d->pass();
    }
    // Passes until `cond` holds, for at most `t` of fake time.
    bool run_until(const std::function<bool()>& cond, milliseconds t) {
        const auto end = clock.now() + t;
        while (clock.now() < end) {
            if (cond()) return true;
            d->pass();
        }
        return cond();
    }
    size_t lines(std::string_view needle) {
        size_t n = 0;
        for (const auto& l : logs.lines())
            if (l.message.find(needle) != std::string::npos) ++n;
        return n;
    }
    size_t exactly(std::string_view message) {
        size_t n = 0;
        for (const auto& l : logs.lines()) n += l.message == message;
        return n;
    }
    std::optional<int64_t> recording() { return recording_note_id(core()); }
    std::vector<std::string> titles_log() {
        const auto p = f.dir.path() / "logs" / "meeting-titles.jsonl";
        std::vector<std::string> out;
        if (!std::filesystem::exists(p)) return out;
        const std::string text = testkit::read_text(p);
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            out.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    std::string id_line(int64_t id, std::string_view rest) { return "note " + std::to_string(id) + std::string(rest); }
};

// ------------------------------------------------------------------------------ starting

TEST(CallDetector, FourSecondsOfMicrophoneStartNothingFiveStartTheCall) {
    Det t;
    t.mic({kZoom});
    t.run_for(4500ms);
    t.mic({});
    t.run_for(10s);
    EXPECT_FALSE(t.recording());
    EXPECT_EQ(t.lines("call detected"), 0u);

    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    const int64_t id = *t.recording();
    auto note = t.row(id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->app, "zoom");
    EXPECT_EQ(note->source, "auto");
    EXPECT_EQ(note->title, "Zoom call");
    EXPECT_EQ(t.lines("Zoom call detected; recording"), 1u);
    auto req = t.core().name_request.lock();
    ASSERT_TRUE(req && **req);
    EXPECT_EQ((**req)->note_id, id);
}

TEST(CallDetector, TheStartComesOnTheFirstTickFiveSecondsAfterTheFirstSight) {
    Det t;
    t.mic({kZoom});
    t.d->tick(t.clock.now());  // first sight
    const auto seen = t.clock.now();
    t.d->tick(seen + 4999ms);
    EXPECT_FALSE(t.recording());
    t.d->tick(seen + 5000ms);
    EXPECT_TRUE(t.recording());
}

TEST(CallDetector, TwoAppsTakingTurnsNeverReachFiveSeconds) {
    Det t;
    for (int i = 0; i < 12; ++i) {
        t.mic({i % 2 ? kTeams : kZoom});
        t.run_for(2500ms);
    }
    EXPECT_FALSE(t.recording());
}

TEST(CallDetector, AFailedStartIsLoggedAndTriedAgainAfterFiveSecondsMore) {
    Det t;
    t.parts->capture = testing::FakeParts::Capture::Fails;
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.lines("auto recording failed: No microphone found") == 1; }, 10s));
    const auto first = t.clock.now();
    ASSERT_TRUE(t.run_until([&] { return t.lines("auto recording failed: No microphone found") == 2; }, 20s));
    EXPECT_GE(t.clock.now() - first, 5s);
    EXPECT_EQ(t.shown_toast(), std::nullopt) << "nothing is shown for a failed automatic start";
    t.parts->capture = testing::FakeParts::Capture::Runs;
    EXPECT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 20s));
}

TEST(CallDetector, NoKindEnabledAsksNothingButTheCapStillStops) {
    Det t;
    t.s.notes.auto_teams = t.s.notes.auto_cliq = t.s.notes.auto_zoom = false;
    t.mic({kZoom, kTeams});
    t.run_for(30s);
    EXPECT_EQ(t.mic_queries, 0);
    EXPECT_FALSE(t.recording());
    // A manual recording, kept talking, stops at 4 hours.
    t.parts->real_writer = false;  // the test sets the time of the last speech
    const int64_t id = t.start();
    auto session = t.session();
    const auto started = session->started;
    t.clock.advance(4h - 1s);
    session->status->last_voice_ms.store(4 * 3600 * 1000 - 1000);
    t.d->pass_checks(started + 4h - 1ms);
    EXPECT_EQ(t.recording(), id);
    t.d->pass_checks(started + 4h);
    EXPECT_FALSE(t.recording());
    EXPECT_EQ(t.lines(t.id_line(id, ": 4 hour cap")), 1u);
    EXPECT_EQ(t.row(id)->status, "processing");
}

TEST(CallDetector, ACallRecordingStopsAtFourHoursToo) {
    Det t;
    const int64_t id = t.start(AppKind::Zoom);
    t.d->pass_checks(t.session()->started + 4h);
    EXPECT_FALSE(t.recording());
    EXPECT_EQ(t.lines(t.id_line(id, ": 4 hour cap")), 1u);
}

TEST(CallDetector, TicksComeAtLeastTwoSecondsApartAndPassesWaitByWhatShows) {
    Det t;
    const auto t0 = t.clock.elapsed();
    for (int i = 0; i < 10; ++i) t.d->pass();
    EXPECT_EQ(t.clock.elapsed() - t0, 5000ms) << "500 ms a pass while nothing records";
    EXPECT_EQ(t.mic_queries, 3) << "ticks at 0.5 s (the first pass), 2.5 s and 4.5 s";
    t.start();
    const auto t1 = t.clock.elapsed();
    const int q = t.mic_queries;
    for (int i = 0; i < 50; ++i) t.d->pass();
    EXPECT_EQ(t.clock.elapsed() - t1, 10000ms) << "200 ms a pass while recording";
    EXPECT_GE(t.mic_queries - q, 4);
    EXPECT_LE(t.mic_queries - q, 5);
}

// A recorder of the sound server under a meeting app's name: a copy (not a link) of pacat named
// zoom, recording from a null source into /dev/null.
struct ZoomCopy {
    pid_t pid = -1;
    explicit ZoomCopy(const std::filesystem::path& dir) {
        const auto exe = dir / "zoom";
        std::filesystem::copy_file("/usr/bin/pacat", exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::vector<std::string> args = {exe.string(), "-r", "--raw", "-d", "mica", "/dev/null"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ZoomCopy() { end(); }
};

TEST(CallDetectorPulse, AZoomRecorderStartsTheCallAndItsEndStopsIt) {
    testaudio::PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.start_error();
    std::shared_ptr<platform::AudioBackend> backend = platform::make_pulse_backend();
    Det t(backend);
    t.s.notes.ended_countdown_secs = 0;
    testkit::TempDir bin;
    ZoomCopy zoom(bin.path());
    ASSERT_GT(zoom.pid, 0);
    ASSERT_TRUE(testkit::wait_for([&] { return !platform::mic_users({}, *backend).empty(); }, 10s));
    const auto seen = t.clock.now();
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    EXPECT_GE(t.clock.now() - seen, 5s);
    const int64_t id = *t.recording();
    EXPECT_EQ(t.row(id)->app, "zoom");

    zoom.end();
    ASSERT_TRUE(testkit::wait_for([&] { return platform::mic_users({}, *backend).empty(); }, 10s));
    const auto freed = t.clock.now();
    ASSERT_TRUE(t.run_until([&] { return !t.recording(); }, 10s));
    EXPECT_GE(t.clock.now() - freed, 4s);
    EXPECT_EQ(t.lines(t.id_line(id, ": the call ended; stopping")), 1u);
    EXPECT_EQ(t.row(id)->status, "processing");
}

// ------------------------------------------------------------------------------ the end of a call

TEST(CallDetector, TheEndOfTheCallCountsDownOrStopsByTheSetting) {
    struct Case {
        uint32_t setting;
        uint32_t countdown;  // 0: stopped at once
    };
    for (const Case c : {Case{10, 10}, Case{0, 0}, Case{1000, 300}}) {
        SCOPED_TRACE(c.setting);
        Det t;
        t.s.notes.ended_countdown_secs = c.setting;
        t.mic({kZoom});
        ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
        const int64_t id = *t.recording();
        // A short release goes unnoticed.
        t.mic({});
        t.run_for(3s);
        t.mic({kZoom});
        t.run_for(3s);
        EXPECT_EQ(t.lines("the call ended"), 0u);
        t.mic({});
        ASSERT_TRUE(t.run_until([&] { return t.lines("the call ended") > 0; }, 10s));
        if (c.countdown == 0) {
            EXPECT_EQ(t.lines(t.id_line(id, ": the call ended; stopping")), 1u);
            EXPECT_FALSE(t.recording());
            EXPECT_EQ(t.row(id)->status, "processing");
            continue;
        }
        EXPECT_EQ(t.lines(t.id_line(id, ": the call ended; stopping in " + std::to_string(c.countdown) +
                                            " s unless kept")),
                  1u);
        auto r = t.session();
        ASSERT_TRUE(r->stop_deadline);
        EXPECT_EQ(r->countdown_secs, c.countdown);
        const auto deadline = *r->stop_deadline;
        EXPECT_LE(deadline - t.clock.now(), std::chrono::seconds(c.countdown));
        EXPECT_GT(deadline - t.clock.now(), std::chrono::seconds(c.countdown) - 1s);
        t.d->pass_checks(deadline - 1ms);
        EXPECT_EQ(t.recording(), id);
        t.d->pass_checks(deadline);
        EXPECT_FALSE(t.recording());
        EXPECT_EQ(t.exactly(t.id_line(id, ": the call ended; stopping")), 1u);
    }
}

TEST(CallDetector, ACallBackDuringTheCountdownAsksAndGoesOnWithoutAnAnswer) {
    Det t;
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    const int64_t id = *t.recording();
    t.mic({});
    ASSERT_TRUE(t.run_until([&] { return t.session()->stop_deadline.has_value(); }, 10s));
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.session()->call_back_deadline.has_value(); }, 5s));
    auto r = t.session();
    EXPECT_FALSE(r->stop_deadline);
    EXPECT_EQ(r->countdown_secs, 0u);
    EXPECT_EQ(t.lines(t.id_line(id, ": the call is back; asking New meeting or Same meeting")), 1u);
    EXPECT_LE(*r->call_back_deadline - t.clock.now(), 15s);
    t.run_for(16s);
    EXPECT_EQ(t.lines(t.id_line(id, ": the call is back; no answer, same meeting")), 1u);
    EXPECT_EQ(t.recording(), id);
    EXPECT_FALSE(t.session()->call_back_deadline);
}

TEST(CallDetector, NewMeetingAnswerStartsTheNextNote) {
    Det t;
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    const int64_t id = *t.recording();
    t.mic({});
    ASSERT_TRUE(t.run_until([&] { return t.session()->stop_deadline.has_value(); }, 10s));
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.session()->call_back_deadline.has_value(); }, 5s));
    call_back_prompt(t.e(), true);
    ASSERT_TRUE(t.recording());
    EXPECT_NE(*t.recording(), id);
    EXPECT_EQ(t.row(*t.recording())->app, "zoom");
    EXPECT_EQ(t.row(id)->status, "processing");
    EXPECT_TRUE(t.lines("the call is back: new meeting"));
}

TEST(CallDetector, AUserStopDuringTheCallHoldsUntilReleaseOrANewSession) {
    Det t;
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    (void)stop_recording(t.e(), true);
    t.run_for(20s);
    EXPECT_FALSE(t.recording()) << "no new recording while the same microphone session goes on";
    // A new microphone session of the app ends the hold.
    t.mic({MicUser{AppKind::Zoom, 8}});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    EXPECT_EQ(t.lines("hold cleared: new mic session"), 1u);
    (void)stop_recording(t.e(), true);
    t.run_for(10s);
    EXPECT_FALSE(t.recording());
    t.mic({});
    t.run_for(3s);
    EXPECT_EQ(t.lines("hold cleared: mic released"), 1u);
    t.mic({MicUser{AppKind::Zoom, 8}});
    EXPECT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
}

TEST(CallDetector, AManualRecordingMeetingACallTakesItsAppAndEndsWithIt) {
    Det t;
    t.s.notes.ended_countdown_secs = 0;
    const int64_t id = t.start();
    t.mic({kZoom});
    t.run_for(3s);
    EXPECT_EQ(t.row(id)->app, "zoom");
    {
        auto req = t.core().name_request.lock();
        ASSERT_TRUE(req && **req);
        EXPECT_EQ((**req)->note_id, id);
    }
    t.mic({});
    ASSERT_TRUE(t.run_until([&] { return !t.recording(); }, 10s));
    EXPECT_EQ(t.lines(t.id_line(id, ": the call ended; stopping")), 1u);
}

// ------------------------------------------------------------------------------ the lab app

TEST(CallDetector, TheLabAppCapturingTheCallSkipsItOnceWithAToast) {
    Det t;
    t.lab = "/opt/Lab/bin/python3.11";
    t.in_use = {{"NonPackaged\\#usr#bin#pacat", true}, {"NonPackaged\\#opt#lab#bin#python3.11", true}};
    t.mic({kZoom});
    t.run_for(20s);
    EXPECT_FALSE(t.recording());
    EXPECT_EQ(t.lines("Zoom call detected; not recording: another recording app is capturing it"), 1u);
    const std::string shown = t.ui.last_bar();
    EXPECT_NE(shown.find("Zoom call detected: not recording"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Another recording app is capturing it."), std::string::npos) << shown;
    // The toast shows for 30 s.
    auto toast = t.core().toasts.current(t.clock.now());
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->kind, "skipped");

    // The call ends and another begins: told once more. The lab app idle: one line, recorded.
    t.mic({});
    t.run_for(3s);
    {
        std::lock_guard l(t.m);
        t.in_use[1].second = false;
    }
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    EXPECT_EQ(t.lines("Zoom call detected; another recording app is open but not capturing, so this records"), 1u);
    EXPECT_EQ(t.lines("another recording app is capturing it"), 1u);
}

// ------------------------------------------------------------------------------ silence

TEST(CallDetector, ASilentManualRecordingIsAskedAboutThenStopped) {
    struct Case {
        uint32_t setting;
        std::chrono::seconds ask_at;
    };
    for (const Case c : {Case{0, 60s}, Case{15, 900s}}) {
        SCOPED_TRACE(c.setting);
        Det t;
        t.s.notes.silence_prompt_min = c.setting;
        t.parts->real_writer = false;  // the test sets the time of the last speech
        const int64_t id = t.start();
        auto r = t.session();
        r->status->last_voice_ms.store(0);
        const auto t0 = r->started;
        t.d->pass_checks(t0 + c.ask_at - 1s);
        EXPECT_FALSE(r->silence_asked_at);
        t.d->pass_checks(t0 + c.ask_at);
        ASSERT_TRUE(r->silence_asked_at);
        EXPECT_EQ(t.lines(t.id_line(id, ": silent " + std::to_string(c.ask_at.count() / 60) + " min; asking")), 1u);
        // Speech withdraws the question.
        r->status->last_voice_ms.store(uint64_t(std::chrono::milliseconds(c.ask_at + 1s).count()));
        t.d->pass_checks(t0 + c.ask_at + 2s);
        EXPECT_FALSE(r->silence_asked_at);
        // Asked again after more silence; no answer in 120 s stops it.
        const auto again = t0 + c.ask_at + 1s + std::max<std::chrono::seconds>(c.ask_at, 60s);
        t.d->pass_checks(again);
        ASSERT_TRUE(r->silence_asked_at);
        t.d->pass_checks(again + 119s);
        EXPECT_EQ(t.recording(), id);
        t.d->pass_checks(again + 120s);
        EXPECT_FALSE(t.recording());
    }
}

TEST(CallDetector, ACallRecordingIsNeverAskedAboutSilence) {
    Det t;
    t.parts->real_writer = false;
    t.start(AppKind::Zoom);
    auto r = t.session();
    r->status->last_voice_ms.store(0);
    t.d->pass_checks(r->started + 3h);
    EXPECT_FALSE(r->silence_asked_at);
    EXPECT_TRUE(t.recording());
}

// ------------------------------------------------------------------------------ naming

TEST(CallDetector, ACallIsNamedAfterItsMeetingWindow) {
    Det t;
    t.windows[AppKind::Teams] = {{"Chat | Microsoft Teams", true}, {"Weekly sync | Microsoft Teams", true}};
    t.mic({kTeams});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    const int64_t id = *t.recording();
    ASSERT_TRUE(t.run_until([&] { return t.row(id)->title_source == "app"; }, 5s));
    auto note = t.row(id);
    EXPECT_EQ(note->title, "Weekly sync");
    EXPECT_EQ(note->meeting_title, "Weekly sync | Microsoft Teams");
    EXPECT_EQ(t.lines(t.id_line(id, ": named after the Teams window (11 chars)")), 1u);
    auto lines = t.titles_log();
    ASSERT_EQ(lines.size(), 1u);
    auto line = json::parse(lines[0]);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ((*line)["event"], "named");
    EXPECT_EQ((*line)["mode"], "on");
    EXPECT_EQ((*line)["note"], id);
    EXPECT_EQ((*line)["chosen"]["name"], "Weekly sync");
    EXPECT_EQ((*line)["user_named"], false);
    EXPECT_EQ((*line)["windows"].size(), 2u);
    EXPECT_FALSE(*t.core().name_request.lock().value());
}

TEST(CallDetector, NoNameWithinNinetySecondsLeavesItToTheSummary) {
    Det t;
    t.windows[AppKind::Teams] = {{"Chat | Microsoft Teams", true}};
    t.mic({kTeams});
    ASSERT_TRUE(t.run_until([&] { return t.recording().has_value(); }, 10s));
    const int64_t id = *t.recording();
    const std::string gave_up = t.id_line(id, ": no meeting name in the Teams windows; the AI names it");
    t.run_for(85s);
    EXPECT_EQ(t.lines(gave_up), 0u);
    t.run_for(10s);
    EXPECT_EQ(t.lines(gave_up), 1u);
    t.run_for(10s);
    EXPECT_EQ(t.lines(gave_up), 1u);
    EXPECT_EQ(t.row(id)->title, "Teams call");
    auto lines = t.titles_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ((*json::parse(lines[0]))["chosen"], nullptr);
}

TEST(CallDetector, AUserTitleStaysAndOtherNamingValuesOnlyLog) {
    struct Case {
        std::string names;
        bool user_titled;
        std::string title;
        std::optional<std::string> meeting_title;
    };
    for (const Case& c : {Case{"on", true, "My own", "Weekly sync | Microsoft Teams"},
                          Case{"ask", false, "Teams call", std::nullopt}}) {
        SCOPED_TRACE(c.names);
        Det t;
        t.s.notes.meeting_names = c.names;
        const int64_t id = t.start(AppKind::Teams);
        if (c.user_titled)
            (void)edit_note(t.e(), id, [](Note& n) {
                n.title = "My own";
                n.title_source = "user";
            });
        request_meeting_name(t.e(), id);
        t.windows[AppKind::Teams] = {{"Weekly sync | Microsoft Teams", true}};
        t.run_for(3s);
        auto note = t.row(id);
        EXPECT_EQ(note->title, c.title);
        EXPECT_EQ(note->meeting_title, c.meeting_title);
        auto lines = t.titles_log();
        ASSERT_EQ(lines.size(), 1u);
        auto line = json::parse(lines[0]);
        EXPECT_EQ((*line)["mode"], c.names);
        EXPECT_EQ((*line)["user_named"], c.user_titled);
    }
}

// ------------------------------------------------------------------------------ the split policy

TEST(TitleChangeDecision, Table) {
    using K = TitleDecision::Kind;
    struct Case {
        std::optional<std::string> last_seen, last_logged;
        std::string setting, current;
        std::optional<std::string> found;
        bool force;
        TitleDecision want;
        std::optional<std::string> seen_after, logged_after;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "on", "Weekly sync", "Retro", false, {}, "Retro", std::nullopt},
        {"Retro", std::nullopt, "on", "Weekly sync", " Retro ", false, {K::Split, "Retro"}, "Retro", std::nullopt},
        {std::nullopt, std::nullopt, "on", "Weekly sync", "Retro", true, {K::Split, "Retro"}, "Retro", std::nullopt},
        {"Retro", std::nullopt, "on", "Weekly sync", "Weekly sync", false, {}, std::nullopt, std::nullopt},
        {"Retro", std::nullopt, "on", " Weekly sync", "Weekly sync  ", false, {}, std::nullopt, std::nullopt},
        {"Retro", std::nullopt, "on", "Weekly sync", "   ", false, {}, std::nullopt, std::nullopt},
        {"Retro", std::nullopt, "on", "Weekly sync", std::nullopt, false, {}, std::nullopt, std::nullopt},
        {"Retro", std::nullopt, "log", "Weekly sync", "Retro", false, {K::WouldSplit, "Retro"}, "Retro", "Retro"},
        {"Retro", "Retro", "log", "Weekly sync", "Retro", false, {}, "Retro", "Retro"},
        {"Retro", "Retro", "maybe", "Weekly sync", "Budget", true, {K::WouldSplit, "Budget"}, "Budget", "Budget"},
        {"Retro", std::nullopt, "off", "Weekly sync", "Retro", true, {}, "Retro", std::nullopt},
    };
    for (const Case& c : cases) {
        TitleState st{c.last_seen, c.last_logged};
        EXPECT_EQ(title_change_decision(st, c.setting, c.current, c.found, c.force), c.want)
            << c.setting << " " << c.found.value_or("(none)");
        EXPECT_EQ(st.last_seen, c.seen_after);
        EXPECT_EQ(st.last_logged, c.logged_after);
    }
}

TEST(AppKindFromId, ExactIdsOnly) {
    EXPECT_EQ(app_kind_from_id("teams"), AppKind::Teams);
    EXPECT_EQ(app_kind_from_id("other"), AppKind::Other);
    EXPECT_EQ(app_kind_from_id("browser"), AppKind::Browser);
    EXPECT_EQ(app_kind_from_id("Teams"), std::nullopt);
    EXPECT_EQ(app_kind_from_id("zoom "), std::nullopt);
    EXPECT_EQ(app_kind_from_id(""), std::nullopt);
}

// A call named after its window, then the window shows another meeting.
struct Named : Det {
    int64_t id = 0;
    explicit Named(const std::string& split) {
        s.notes.split_on_title = split;
        windows[AppKind::Zoom] = {{"Budget talk - Zoom", true}};
        mic({kZoom});
        EXPECT_TRUE(run_until([&] { return recording() && row(*recording())->title == "Budget talk"; }, 20s));
        id = recording().value_or(0);
        std::lock_guard l(m);
        windows[AppKind::Zoom] = {{"Hiring panel - Zoom", true}};
    }
};

TEST(SplitOnTitle, OnSplitsOnTheSecondSightTenSecondsLater) {
    Named t("on");
    const auto changed = t.clock.now();
    ASSERT_TRUE(t.run_until([&] { return t.recording() != t.id; }, 30s));
    EXPECT_GE(t.clock.now() - changed, 10s);
    const int64_t next = *t.recording();
    auto note = t.row(next);
    EXPECT_EQ(note->title, "Hiring panel");
    EXPECT_EQ(note->meeting_title, "Hiring panel - Zoom");
    EXPECT_EQ(note->app, "zoom");
    EXPECT_EQ(t.row(t.id)->status, "processing");
    EXPECT_EQ(t.lines(t.id_line(t.id, ": the meeting window has a different name; a new meeting")), 1u);
    auto lines = t.titles_log();
    ASSERT_GE(lines.size(), 2u);
    auto split = json::parse(lines[1]);
    EXPECT_EQ((*split)["event"], "split");
    EXPECT_EQ((*split)["mode"], "on");
    EXPECT_EQ((*split)["chosen"]["name"], "Hiring panel");
    // The next note is not split again by its own title.
    t.run_for(30s);
    EXPECT_EQ(t.recording(), next);
}

TEST(SplitOnTitle, ACallBackSplitsAtOnce) {
    Named t("on");
    t.mic({});
    ASSERT_TRUE(t.run_until([&] { return t.session()->stop_deadline.has_value(); }, 10s));
    t.mic({kZoom});
    ASSERT_TRUE(t.run_until([&] { return t.recording() != t.id; }, 3s));
    EXPECT_EQ(t.row(*t.recording())->title, "Hiring panel");
}

TEST(SplitOnTitle, LogReportsEachTitleOnceAndRecordsOn) {
    Named t("log");
    t.run_for(60s);
    EXPECT_EQ(t.recording(), t.id);
    const std::string would = t.id_line(t.id, ": the meeting window has a different name; split_on_title is log, so not splitting");
    EXPECT_EQ(t.lines(would), 1u);
    {
        std::lock_guard l(t.m);
        t.windows[AppKind::Zoom] = {{"Sprint demo - Zoom", true}};
    }
    t.run_for(30s);
    EXPECT_EQ(t.lines(would), 2u);
    auto lines = t.titles_log();
    ASSERT_EQ(lines.size(), 3u);  // named, then one line per different title
    EXPECT_EQ((*json::parse(lines[1]))["event"], "would_split");
    EXPECT_EQ((*json::parse(lines[2]))["chosen"]["name"], "Sprint demo");
}

TEST(SplitOnTitle, UserTitlesKeptRecordingsAndNamesOffNeverSplit) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        Named t("on");
        if (which == 0)
            (void)edit_note(t.e(), t.id, [](Note& n) {
                n.title = "Mine";
                n.title_source = "user";
            });
        if (which == 1) t.session()->kept = true;
        if (which == 2) t.s.notes.meeting_names = "off";
        t.run_for(40s);
        EXPECT_EQ(t.recording(), t.id);
        EXPECT_EQ(t.titles_log().size(), 1u);
    }
}

}  // namespace
}  // namespace mondrel::notes
