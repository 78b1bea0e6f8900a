#include <gtest/gtest.h>

#include "core/installed.hpp"
#include "testkit/fake_ports.hpp"
#include "core/log.hpp"
#include "keys/keys.hpp"
#include "notices/notices.hpp"
#include "lib/setup.hpp"
#include "lib/sinks.hpp"
#include "platform/pulse_backend.hpp"
#include "platform/secrets.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "sounds/sounds.hpp"
#include "state/app_state.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::lib {
namespace {

namespace stdfs = std::filesystem;
using testkit::TempDir;

TEST(ParseUnsigned, Table) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    } cases[] = {
        {"12", 12},
        {"+12", 12},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.want) << c.text;
}

TEST(Autostart, ArgumentIsExact) {
    EXPECT_TRUE(has_autostart_arg({"/usr/bin/mondrel", "--autostart"}));
    EXPECT_TRUE(has_autostart_arg({"--autostart"}));
    EXPECT_FALSE(has_autostart_arg({"/usr/bin/mondrel", "--Autostart", "--autostart=1"}));
}

TEST(MainWindow, HiddenRule) {
    const std::vector<std::string> autostart{"mondrel", "--autostart"}, plain{"mondrel"};
    struct Case {
        bool completed, minimized, restarted;
        const std::vector<std::string>* args;
        bool hidden;
    } cases[] = {
        {true, true, false, &autostart, true},   {false, true, false, &autostart, false},
        {true, false, false, &autostart, false}, {true, true, false, &plain, false},
        {true, true, true, &plain, true},        {false, true, true, &plain, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keep_main_hidden(c.completed, c.minimized, c.restarted, *c.args), c.hidden)
            << c.completed << c.minimized << c.restarted << c.args->size();
}

class Marker : public ::testing::Test {
protected:
    Installed<NoticeList> notices;
    stdfs::path marker() const { return dir.path() / "restarted-for-update"; }
    TempDir dir;
};

TEST_F(Marker, SameVersionRestartsAndDeletes) {
    testkit::write_text(marker(), "v0.7.9\n");
    log::Capture logs;
    auto m = apply_update_marker(dir.path(), "0.7.9");
    EXPECT_EQ(m.kind, MarkerOutcome::Kind::Restarted);
    EXPECT_FALSE(stdfs::exists(marker()));
    state::AppState st(dir.path(), settings::Settings{});
    handle_update_marker(m, st);
    EXPECT_TRUE(logs.contains("restarted after an update to 0.7.9"));
}

TEST_F(Marker, OlderRunningVersionIsUnfinished) {
    testkit::write_text(marker(), "v0.7.9\n");
    log::Capture logs;
    auto m = apply_update_marker(dir.path(), "0.7.8");
    ASSERT_EQ(m.kind, MarkerOutcome::Kind::Unfinished);
    EXPECT_EQ(m.expected, "0.7.9");
    state::AppState st(dir.path(), settings::Settings{});
    handle_update_marker(m, st);
    EXPECT_TRUE(logs.contains("update to 0.7.9 didn't finish (still 0.7.8)"));
    EXPECT_EQ(st.update().lock_or_die()->unfinished_version, "0.7.9");
    EXPECT_FALSE(stdfs::exists(marker()));
}

TEST_F(Marker, RetriedUpdateKeepsItsVersion) {
    state::AppState st(dir.path(), settings::Settings{});
    {
        auto g = st.update().lock_or_die();
        g->retried = true;
        g->unfinished_version = "0.7.5";
    }
    handle_update_marker({MarkerOutcome::Kind::Unfinished, "0.7.9", "0.7.8"}, st);
    EXPECT_EQ(st.update().lock_or_die()->unfinished_version, "0.7.5");
}

TEST_F(Marker, EmptyOrNotUtf8CountsAsRestarted) {
    for (const char* text : {"", "\xff\xfe", "  \n"}) {
        testkit::write_text(marker(), text);
        EXPECT_EQ(apply_update_marker(dir.path(), "0.7.8").kind, MarkerOutcome::Kind::Restarted);
        EXPECT_FALSE(stdfs::exists(marker()));
    }
}

TEST_F(Marker, NoMarkerDoesNothing) {
    EXPECT_EQ(apply_update_marker(dir.path(), "0.7.8").kind, MarkerOutcome::Kind::None);
}

class EngineCheck : public ::testing::Test {
protected:
    Installed<NoticeList> notices;
    settings::Settings check(const std::optional<std::string>& key, const std::string& engine) {
        if (key) (void)keys::set("deepgram", *key);
        settings::Settings s;
        s.notes.engine_check_pending = true;
        s.notes.engine = engine;
        s.notes.engine_model = "whisper-1";
        state::AppState st(dir.path(), s);
        notes_engine_check(st);
        return settings::load(dir.path());
    }
    TempDir dir;
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
};

TEST_F(EngineCheck, KeyOfSpacesClearsFlagOnly) {
    log::Capture logs;
    auto s = check("   ", "openai");
    EXPECT_FALSE(s.notes.engine_check_pending);
    EXPECT_EQ(s.notes.engine, "openai");
    EXPECT_FALSE(logs.contains("notes moved to Deepgram"));
}

TEST_F(EngineCheck, KeyMovesNotesToDeepgram) {
    log::Capture logs;
    auto s = check("dg-key", "openai");
    EXPECT_FALSE(s.notes.engine_check_pending);
    EXPECT_EQ(s.notes.engine, "deepgram");
    EXPECT_EQ(s.notes.engine_model, "");
    EXPECT_TRUE(logs.contains("notes moved to Deepgram for speaker labels"));
}

TEST_F(EngineCheck, LocalAndElevenLabsStay) {
    for (const char* e : {"local:x", "elevenlabs"}) {
        auto s = check("dg-key", e);
        EXPECT_FALSE(s.notes.engine_check_pending);
        EXPECT_EQ(s.notes.engine, e);
        EXPECT_EQ(s.notes.engine_model, "whisper-1");
    }
}

// ---- sinks ----

TEST(PillStateJson, StateFirstThenFields) {
    dictation::pill::Recording r;
    r.hands_free = true;
    r.elapsed_ms = 1500;
    r.level = 0.5f;
    r.finish_key = "Ctrl+Space";
    EXPECT_EQ(json::write(pill_state_json(r)),
              R"({"state":"recording","hands_free":true,"elapsed_ms":1500,"level":0.5,"cap_warning":null,"finish_key":"Ctrl+Space"})");
    r.level = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(pill_state_json(r)["level"], nullptr);
    EXPECT_EQ(json::write(pill_state_json(dictation::pill::Hidden{})), R"({"state":"hidden"})");
    EXPECT_EQ(json::write(pill_state_json(dictation::pill::Done{"paste", 900, std::nullopt})),
              R"({"state":"done","via":"paste","total_ms":900,"note":null})");
    EXPECT_EQ(json::write(pill_state_json(dictation::pill::MicMuted{dictation::pill::Microphone{"a", "USB"}})),
              R"({"state":"mic_muted","other":{"id":"a","name":"USB"}})");
    EXPECT_EQ(json::write(pill_state_json(dictation::pill::Error{"No key", "speech"})),
              R"({"state":"error","message":"No key","section":"speech"})");
}

TEST(LiveUpdateJson, EmptyUpdateIsExact) {
    EXPECT_EQ(json::write(notes::live::live_update_json({})),
              R"({"update":{"remove":[],"upsert":[],"talking":null,"talking_prev":null,"names":null,"suggest":null}})");
}

class Sinks : public ::testing::Test {
protected:
    void SetUp() override {
        events.keep_history(true);
        accepting_dictation().lock_or_die()->clear();
    }
    AppHandle app() { return AppHandle{&events, &fake.ports(), settings, nullptr}; }
    std::vector<shell::Event> named(const std::string& name) {
        std::vector<shell::Event> out;
        for (auto& e : events.history())
            if (e.name == name) out.push_back(e);
        return out;
    }
    TempDir dir;
    shell::Events events;
    testkit::FakePorts fake;
    testkit::FakePorts::Members& on = fake.on;
    std::shared_ptr<state::SharedSettings> settings =
        std::make_shared<state::SharedSettings>(dir.path(), settings::Settings{});
};

TEST_F(Sinks, PillStateReachesMainBeforeThePill) {
    size_t seen_before = 0;
    on.pill_set_state = [&](const dictation::PillState&) { seen_before = named("pill-state").size(); };
    AppDictationUi ui(app());
    ui.show_pill(dictation::pill::Transcribing{});
    auto ev = named("pill-state");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].target, "main");
    EXPECT_EQ(ev[0].payload, R"({"state":"transcribing"})");
    EXPECT_EQ(seen_before, 1u);
}

TEST_F(Sinks, DeliverTextTable) {
    on.native_windows = [] {
        return std::vector<NativeWindow>{{"main", 11, false}, {"live", std::nullopt, true}, {"pill", 13, false}};
    };
    AppDictationUi ui(app());
    EXPECT_FALSE(ui.deliver_text("hello", 11));  // main has not registered
    accepting_dictation().lock_or_die()->insert("main");
    EXPECT_TRUE(ui.deliver_text("hello", 11));
    auto ev = named("dictation-text");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].target, "main");
    EXPECT_EQ(ev[0].payload, "\"hello\"");
    // No handle matches: the focused window ("live") is picked, and it hasn't registered.
    EXPECT_FALSE(ui.deliver_text("x", 99));
    on.native_windows = [] { return std::vector<NativeWindow>{{"main", 11, false}}; };
    AppDictationUi ui2(app());
    EXPECT_FALSE(ui2.deliver_text("x", 99));  // nothing matches, nothing focused
    EXPECT_EQ(named("dictation-text").size(), 1u);
}

TEST_F(Sinks, DeliverTextWithoutWindowsIsFalse) {
    accepting_dictation().lock_or_die()->insert("main");
    AppDictationUi ui(app());
    EXPECT_FALSE(ui.deliver_text("x", 11));
}

TEST_F(Sinks, FailedRowStillReportsButNoMilestone) {
    std::vector<std::string> milestones;
    int pokes = 0, trays = 0;
    on.milestone = [&](const std::string& m) { milestones.push_back(m); };
    on.poke_search = [&] { ++pokes; };
    on.refresh_tray = [&] { ++trays; };
    AppDictationUi ui(app());
    history::HistoryRow row;
    row.id = 4;
    row.status = "failed";
    ui.report_row(row);
    EXPECT_TRUE(milestones.empty());
    EXPECT_EQ(named("dictation").size(), 1u);
    EXPECT_FALSE(named("dictation")[0].target);
    EXPECT_EQ(pokes, 1);
    EXPECT_EQ(trays, 1);
    row.status = "ok";
    ui.report_row(row);
    EXPECT_EQ(milestones, std::vector<std::string>{"first_dictation"});
}

TEST_F(Sinks, NotesUiEventsAndLive) {
    int pokes = 0;
    on.poke_search = [&] { ++pokes; };
    std::vector<std::string> milestones;
    on.milestone = [&](const std::string& m) { milestones.push_back(m); };
    AppNotesUi ui(app());
    notes::emit_note_changed(ui, 42);
    auto ev = named("note-changed");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, "42");
    EXPECT_GE(pokes, 1);
    ui.usage_milestone();
    EXPECT_EQ(milestones, std::vector<std::string>{"first_note"});
    notes::live::LiveUpdate u;
    u.remove = {3};
    u.talking = std::make_pair(std::string("S1"), std::string("Ann"));
    ui.live_update(u);
    auto live = named("live");
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].target, "live");
    EXPECT_EQ(live[0].payload,
              R"({"update":{"remove":[3],"upsert":[],"talking":["S1","Ann"],"talking_prev":null,"names":null,"suggest":null}})");
}

TEST_F(Sinks, SoundsOffLeaveTheOutputClosed) {
    auto output = std::make_shared<platform::FakeAudioBackend>();
    platform::FakeAudioBackend::Device speaker;
    speaker.info.id = "out-1";
    speaker.info.name = "Speakers";
    speaker.info.input = false;
    output->add(speaker);
    output->set_default_output("out-1");
    sounds::Deps deps;
    deps.backend = output;
    deps.fallback_player = [](const std::string&) {};
    Installed<sounds::Player> player(deps);

    settings->update([](settings::Settings& s) { s.audio.sounds = false; });
    AppDictationUi dictation_ui(app());
    AppNotesUi notes_ui(app());
    dictation_ui.prepare_tones();
    notes_ui.play_sound(1);
    // Nothing was asked of the tone thread: it was never even started.
    EXPECT_FALSE(sounds::shutdown(std::chrono::seconds(1)));
    EXPECT_EQ(output->opens(), 0);

    settings->update([](settings::Settings& s) { s.audio.sounds = true; });
    dictation_ui.prepare_tones();
    EXPECT_TRUE(testkit::wait_for([&] { return output->opens() == 1; }, std::chrono::seconds(5)));
    (void)sounds::shutdown(std::chrono::seconds(2));
}

TEST_F(Sinks, PillScaleChangePlacesOnlyVisiblePill) {
    bool visible = false;
    int places = 0;
    on.pill_visible = [&] { return visible; };
    on.pill_place = [&] { ++places; };
    on_pill_scale_changed(app());
    EXPECT_EQ(places, 0);
    visible = true;
    on_pill_scale_changed(app());
    EXPECT_EQ(places, 1);
}

}  // namespace
}  // namespace mondrel::lib
