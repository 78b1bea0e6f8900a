// The recording's small controls from the bar and the live window: pause, keep, sources and
// typed lines, on a running recording set up by hand and a fake clock.
#include <gtest/gtest.h>

#include <future>

#include "commands_notes/notes_cmds.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/edit.hpp"
#include "notes/recording.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;

namespace {

struct Controls {
    FakeClock clock;
    Engine f{clock};
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(f.dir.path() / "data", settings::Settings::defaults());
    Env env;
    Dispatcher d{env};
    ChannelPtr<notes::capture::CaptureCommand> control = make_channel<notes::capture::CaptureCommand>();

    Controls() {
        env.state_registered = true;
        env.state = app.get();
        env.notes_ready = [] { return true; };
        app->set_notes_engine(f.engine);
        commands_notes::register_notes_commands(d);
    }

    // A note being recorded since now, as the recording leaves it once started.
    std::shared_ptr<notes::RecordingSession> record() {
        notes::Note n = Engine::sample();
        n.status = "recording";
        n.segments.clear();
        auto s = std::make_shared<notes::RecordingSession>();
        s->note_id = f.insert(n);
        s->started = clock.now();
        s->status = std::make_shared<notes::capture::CaptureStatus>();
        s->control = control;
        auto g = f.core->recording.lock();
        **g = s;
        return s;
    }

    Answer call(std::string_view name, Json args = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, std::move(args), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (fut.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return fut.get();
    }
    size_t bar_pushes() {
        size_t n = 0;
        for (auto& line : f.ui.sink) n += line.rfind("recbar ", 0) == 0;
        return n;
    }
};

bool is_null(const Answer& a) { return a.kind == Answer::Kind::Value && a.json_text == "null"; }

}  // namespace

TEST(RecordingControls, PausesAddUpFromTheFirstPauseToTheResume) {
    Controls c;
    // Nothing recording: null, and the bar is still refreshed.
    EXPECT_TRUE(is_null(c.call("notes_pause", Json{{"on", true}})));
    EXPECT_EQ(c.bar_pushes(), 1u);

    auto s = c.record();
    EXPECT_TRUE(is_null(c.call("notes_pause", Json{{"on", true}})));
    EXPECT_TRUE(s->status->paused.load());
    c.clock.advance(1s);
    EXPECT_TRUE(is_null(c.call("notes_pause", Json{{"on", true}})));  // keeps the first instant
    c.clock.advance(2s);
    EXPECT_TRUE(is_null(c.call("notes_pause", Json{{"on", false}})));
    EXPECT_FALSE(s->status->paused.load());
    EXPECT_EQ(s->paused_total->load(), 3000u);
    EXPECT_FALSE(s->pause_since);
    c.clock.advance(5s);
    EXPECT_TRUE(is_null(c.call("notes_pause", Json{{"on", false}})));  // not paused: adds nothing
    EXPECT_EQ(s->paused_total->load(), 3000u);
    EXPECT_EQ(c.call("notes_pause", Json{{"on", 1}}).kind, Answer::Kind::Error);
}

TEST(RecordingControls, KeepEndsTheCountdownOnlyWhenOneRuns) {
    for (bool ending : {false, true}) {
        Controls c;
        auto s = c.record();
        s->announce_until = c.clock.now() + 8s;
        s->silence_asked_at = c.clock.now();
        s->countdown_secs = 30;
        s->app = platform::AppKind::Teams;
        if (ending) s->stop_deadline = c.clock.now() + 30s;
        if (auto d = c.f.core->detector.lock()) {
            (*d)->ended = ending;
            (*d)->call_app = platform::AppKind::Teams;
            (*d)->noticed_app = platform::AppKind::Teams;
        }
        EXPECT_TRUE(is_null(c.call("notes_keep")));
        if (auto d = c.f.core->detector.lock()) {
            // Kept, the call that ended no longer counts: the next one is noticed anew.
            EXPECT_EQ((*d)->call_app.has_value(), !ending);
            EXPECT_EQ((*d)->noticed_app.has_value(), !ending);
            EXPECT_FALSE((*d)->ended);
        }
        EXPECT_FALSE(s->announce_until);
        EXPECT_FALSE(s->silence_asked_at);
        EXPECT_FALSE(s->stop_deadline);
        EXPECT_EQ(s->countdown_secs, ending ? 0u : 30u) << ending;
        EXPECT_EQ(s->kept, ending);
        EXPECT_EQ(s->app.has_value(), !ending);
        EXPECT_GE(c.bar_pushes(), 1u);
    }
}

TEST(RecordingControls, SourcesReachTheCaptureAndTheRecording) {
    using notes::capture::SourceChoice;
    Controls c;
    EXPECT_TRUE(is_null(c.call("notes_set_sources", Json{{"mic", "pulse:a"}, {"system", "off"}})));
    EXPECT_FALSE(c.control->try_recv());  // nothing recording: nothing sent

    auto s = c.record();
    const std::tuple<const char*, const char*, SourceChoice, SourceChoice> cases[] = {
        {"", "off", SourceChoice::system_default(), SourceChoice::off()},
        {"default", "pulse:sink.monitor", SourceChoice::system_default(), SourceChoice::device("pulse:sink.monitor")},
    };
    for (const auto& [mic, system, want_mic, want_them] : cases) {
        EXPECT_TRUE(is_null(c.call("notes_set_sources", Json{{"mic", mic}, {"system", system}})));
        auto sent = c.control->try_recv();
        ASSERT_TRUE(sent);
        auto* set = std::get_if<notes::capture::SetSources>(&*sent);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->mic, want_mic) << mic;
        EXPECT_EQ(set->them, want_them) << system;
        EXPECT_EQ(s->mic, want_mic);
        EXPECT_EQ(s->them, want_them);
    }
    EXPECT_EQ(c.call("notes_set_sources", Json{{"system", "off"}}).kind, Answer::Kind::Error);
}

TEST(RecordingControls, ATypedLineLandsInTheNoteAtItsTimeInTheRecording) {
    Controls c;
    EXPECT_EQ(c.call("notes_add_typed", Json{{"text", "Ship it"}}).error_text(), "Not recording");
    auto s = c.record();
    EXPECT_TRUE(is_null(c.call("notes_add_typed", Json{{"text", "   "}})));
    EXPECT_TRUE(c.f.stored(s->note_id).typed.empty());

    c.clock.advance(5s);
    EXPECT_TRUE(is_null(c.call("notes_add_typed", Json{{"text", "  Ship it \n"}})));
    EXPECT_EQ(c.f.stored(s->note_id).typed, (std::vector<notes::Typed>{{5000, "Ship it", ""}}));
    EXPECT_EQ(c.call("notes_add_typed", Json{{"text", nullptr}}).kind, Answer::Kind::Error);
}

TEST(RecordingControls, UndoRemovesTheLastImageOnceThenTheToastsImage) {
    Controls c;
    auto s = c.record();
    // The folder as the note's files are written (an edit settles it first).
    ASSERT_TRUE(notes::edit_note(c.f.e(), s->note_id, [](notes::Note&) {}).ok());
    const std::string folder = c.f.stored(s->note_id).folder;
    std::filesystem::create_directories(std::filesystem::path(folder) / "images");
    for (const char* file : {"clip-1.png", "clip-2.png"})
        testkit::write_text(std::filesystem::path(folder) / "images" / file, "png");
    notes::Note n = c.f.stored(s->note_id);
    n.images = {{"clip-1.png", 1000, "", "clipboard"}, {"clip-2.png", 2000, "", "clipboard"}};
    c.f.save(n);
    s->last_image.emplace("clip-2.png", c.clock.now());
    c.f.core->toasts.set(notes::BarToast{"image", "Image added", "", s->note_id, "clip-1.png"}, 4, c.clock.now());

    // The recording's last image goes first, and the toast is cleared with it.
    // The note's folder as it is now (a rewrite may have renamed it).
    auto image = [&](const char* file) { return std::filesystem::path(c.f.stored(s->note_id).folder) / "images" / file; };
    EXPECT_TRUE(is_null(c.call("notes_undo_image")));
    EXPECT_FALSE(std::filesystem::exists(image("clip-2.png")));
    EXPECT_TRUE(std::filesystem::exists(image("clip-1.png")));
    EXPECT_EQ(c.f.stored(s->note_id).images.size(), 1u);
    EXPECT_FALSE(c.f.core->toasts.current(c.clock.now()));

    // Again: no last image and no toast, nothing removed.
    EXPECT_TRUE(is_null(c.call("notes_undo_image")));
    EXPECT_EQ(c.f.stored(s->note_id).images.size(), 1u);

    // With only a toast naming an image, that one goes.
    c.f.core->toasts.set(notes::BarToast{"image", "Image added", "", s->note_id, "clip-1.png"}, 4, c.clock.now());
    EXPECT_TRUE(is_null(c.call("notes_undo_image")));
    EXPECT_TRUE(c.f.stored(s->note_id).images.empty());
    EXPECT_FALSE(std::filesystem::exists(image("clip-1.png")));
}

// A start that fails inside the recording lock ends its worker without an answer: the call
// answers "channel closed", and the lock it left poisoned answers every later start.
TEST(RecordingControls, AStartThatDiesInsideTheLockLeavesItPoisoned) {
    Controls c;
    c.f.engine->services.settings = []() -> settings::Settings { throw std::runtime_error("settings unreadable"); };
    EXPECT_EQ(c.call("notes_record").error_text(), "channel closed");
    EXPECT_TRUE(c.f.core->recording.poisoned());
    EXPECT_EQ(c.call("notes_record").error_text(), "poisoned lock: another task failed inside");
}
