// The live window's commands over a notes.db in a temporary folder, with a recording set up by
// hand around a live transcript the test fills, a sink that keeps what the live window was sent,
// fake chat servers on 127.0.0.1 for the questions and a fake bar port for the window.
#include <gtest/gtest.h>

#include <future>

#include "../llm/llm_testing.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/log.hpp"
#include "llm/error.hpp"
#include "net/fake_server.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/recording.hpp"
#include "ports/ports.hpp"
#include "state/app_state.hpp"
#include "stt/health.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;
using notes::live::LiveLine;
using testnet::FakeServer;

namespace {

struct FakeBar : ports::RecordingBarPort {
    std::vector<std::string> calls;
    void recbar_state(const json::OJson&) override {}
    void recbar_place() override {}
    bool recbar_show() override { return false; }
    void live_dock() override { calls.push_back("dock"); }
    void live_window(bool show) override { calls.push_back(show ? "show" : "hide"); }
    void toggle_bar() override {}
    void live_toggle() override { calls.push_back("toggle"); }
    void live_pin(bool on) override { calls.push_back(on ? "pin" : "unpin"); }
};

LiveLine line(uint64_t id, uint64_t start, uint64_t end, std::string speaker, std::string text, bool final = true,
              std::optional<std::string> who = std::nullopt) {
    LiveLine l;
    l.id = id;
    l.start_ms = start;
    l.end_ms = end;
    l.speaker = std::move(speaker);
    l.text = std::move(text);
    l.final = final;
    l.who = std::move(who);
    return l;
}

struct Live {
    FakeClock clock;
    Engine f{clock};
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(f.dir.path() / "data", settings::Settings::defaults());
    Env env;
    Dispatcher d{env};
    bool ready = true;
    ports::Ports ports;
    FakeBar bar;

    explicit Live(bool with_bar = false) {
        std::filesystem::create_directories(f.dir.path() / "data");
        env.state_registered = true;
        env.state = app.get();
        env.notes_ready = [this] { return ready; };
        app->set_notes_engine(f.engine);
        // The engine reads the program's settings, as the running program's does.
        f.engine->services.settings = [this] {
            auto st = app->settings();
            st.profile.name = f.profile;
            st.notes.folder = (f.dir.path() / "Notes").string();
            return st;
        };
        if (with_bar) ports.recbar = &bar;
        commands_notes::register_notes_commands(d);
        commands_notes::register_live_window_commands(d, &ports);
    }

    // A note being recorded since now, with a live transcript unless `live` is false.
    std::shared_ptr<notes::RecordingSession> record(bool live = true, notes::Note n = Engine::sample()) {
        n.status = "recording";
        n.segments.clear();
        auto s = std::make_shared<notes::RecordingSession>();
        s->note_id = f.insert(n);
        s->started = clock.now();
        if (live) s->live = std::make_shared<notes::live::LiveState>("Dana");
        auto g = f.core->recording.lock();
        **g = s;
        return s;
    }
    // The meeting so far: the user, then Speaker 2 twice and Speaker 3 (still talking).
    std::shared_ptr<notes::RecordingSession> meeting() {
        auto s = record();
        auto g = s->live->live.lock();
        auto& fields = **g;
        fields.lines = {line(1, 0, 1000, "me", "Hello all."), line(2, 1000, 4000, "s2", "Numbers are up."),
                        line(3, 4000, 5000, "s3", "Good.", true, "Bo"), line(4, 5000, 9000, "s2", "Next slide"),
                        line(5, 9000, 9500, "s3", "Wait", false)};
        fields.speaker_numbers = {{0, "s2"}, {1, "s3"}};
        fields.next_id = 5;
        return s;
    }
    notes::live::LiveFields fields(const std::shared_ptr<notes::RecordingSession>& s) { return **s->live->live.lock(); }

    Answer call(std::string_view name, Json args = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, std::move(args), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (fut.wait_for(20s) != std::future_status::ready) return Answer::error("no answer");
        return fut.get();
    }
    std::string err(std::string_view name, Json args = Json::object()) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name << " " << a.json_text;
        return a.error_text();
    }
    // The answer's JSON text, exactly as sent.
    std::string text(std::string_view name, Json args = Json::object()) {
        Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << " " << a.error_text();
        return a.json_text;
    }
    Json value(std::string_view name, Json args = Json::object()) {
        auto v = json::parse(text(name, std::move(args)));
        return v ? *v : Json();
    }
    std::vector<std::string> live_updates() {
        std::lock_guard g(f.ui.m);
        std::vector<std::string> out;
        for (const auto& s : f.ui.sink)
            if (s.rfind("live ", 0) == 0) out.push_back(s.substr(5));
        return out;
    }
};

}  // namespace

TEST(LiveCommands, ArgumentsFirstThenTheGuardAndTheWindowCommandsHaveNone) {
    Live c;
    c.ready = false;
    const std::pair<const char*, Json> bad[] = {
        {"live_name", Json{{"key", "s2"}, {"name", "A"}, {"atMs", -1}}},
        {"live_name", Json{{"key", "s2"}, {"name", "A"}, {"atMs", 1.5}}},
        {"live_name", Json{{"key", "s2"}, {"name", "A"}, {"force", "yes"}}},
        {"live_fix", Json{{"line", "3"}, {"whole", false}, {"kind", "name"}, {"value", "A"}}},
        {"live_undo", Json::object()},
        {"live_marker", Json{{"kind", "action"}}},
        {"live_ask", Json{{"question", "q"}}},
    };
    for (const auto& [name, args] : bad) EXPECT_EQ(c.err(name, args).rfind("invalid args `", 0), 0u) << name << " " << args;
    for (const char* name : {"live_state", "notes_people", "live_lock", "live_people"})
        EXPECT_EQ(c.err(name), kStillStarting) << name;
    EXPECT_EQ(c.err("live_merge", Json{{"from", "s2"}, {"into", "s3"}}), kStillStarting);
    // The window's commands answer while the notes core is starting.
    EXPECT_EQ(c.text("live_show", Json{{"on", true}}), "null");
    EXPECT_EQ(c.text("live_toggle"), "null");
    EXPECT_EQ(c.text("live_docked"), "true");
}

TEST(LiveCommands, TheLivePictureInOneAnswer) {
    Live c;
    EXPECT_EQ(c.text("live_state"), "null");

    auto s = c.meeting();
    s->app = platform::AppKind::Slack;
    s->notice = std::nullopt;
    {
        auto g = s->live->live.lock();
        (**g).voiced = {{"s3", "Carla"}, {"s2", "Ana"}};
        (**g).names = {{"s3", "Bo"}};
        (**g).suggest = {{"s4", "Eve"}};
        (**g).talk.talking = "s2";
        (**g).talk.talking_prev = "me";
    }
    ASSERT_TRUE(notes::edit_note(c.f.e(), s->note_id, [](notes::Note& n) {
                    n.images = {notes::Image{"a.png", 1, "", "clipboard"}, notes::Image{"b.png", 2, "", "clipboard"},
                                notes::Image{"c.png", 3, "", "clipboard"}};
                    n.typed = {notes::Typed{1200, "Budget", "decision"}};
                }).ok());
    EXPECT_EQ(c.text("live_pin", Json{{"on", false}}), "null");

    const std::string want =
        R"({"id":1,"kind":"Slack huddle call","user":"Dana","lines":[)"
        R"({"id":1,"start_ms":0,"end_ms":1000,"speaker":"me","text":"Hello all.","final":true},)"
        R"({"id":2,"start_ms":1000,"end_ms":4000,"speaker":"s2","text":"Numbers are up.","final":true},)"
        R"({"id":3,"start_ms":4000,"end_ms":5000,"speaker":"s3","text":"Good.","final":true,"who":"Bo"},)"
        R"({"id":4,"start_ms":5000,"end_ms":9000,"speaker":"s2","text":"Next slide","final":true},)"
        R"({"id":5,"start_ms":9000,"end_ms":9500,"speaker":"s3","text":"Wait","final":false}],)"
        R"("names":{"s2":"Ana","s3":"Bo"},"suggest":{"s4":"Eve"},"talking":["s2","Ana"],"talking_prev":["me","Dana"],)"
        R"("error":null,"typed":[{"offset_ms":1200,"text":"Budget","kind":"decision"}],"images":3,"pin":false})";
    EXPECT_EQ(c.text("live_state"), want);
}

TEST(LiveCommands, AManualRecordingWithoutLiveTranscriptShowsWhy) {
    Live c;
    auto s = c.record(false);
    s->notice = notes::kLiveOffNotice;
    EXPECT_EQ(c.text("live_state"),
              R"j({"id":1,"kind":"Manual recording","user":"Dana","lines":[],"names":{},"suggest":{},"talking":null,)j"
              R"j("talking_prev":null,"error":"Live transcript is off (Settings › Notes)","typed":[],"images":0,"pin":true})j");
    EXPECT_EQ(c.err("live_name", Json{{"key", "s2"}, {"name", "Ana"}}), "No live transcript");
    EXPECT_EQ(c.err("live_undo", Json{{"token", 1}}), "No live transcript");
    // A damaged live lock counts as no live transcript.
    s->live = std::make_shared<notes::live::LiveState>("Dana");
    s->live->live.poison();
    Json broken = c.value("live_state");
    EXPECT_EQ(broken["lines"], Json::array());
    EXPECT_TRUE(broken["talking"].is_null());
}

TEST(LiveCommands, NamingASpeaker) {
    Live c;
    auto s = c.meeting();
    struct Case {
        std::string key, name;
        bool force;
        std::string want;  // the answer's JSON text, or the refusal
    };
    const std::vector<Case> cases = {
        {"s2", "   ", false, "Type a name"},
        {"me", "Ana", false, "That's you. Your name is set in Settings."},
        {"s9", "Ana", false, "That speaker is no longer in the transcript."},
        {"s2", "dANA", false, "That's your own name. Pick the person you mean."},
        {"s2", "  Ana   Lee ", false, R"({"status":"named","token":1,"text":"Named Speaker 2 → Ana Lee"})"},
        {"s2", "Ana Lee", false, R"({"status":"named","token":0,"text":""})"},
        {"s3", "ana lee", false,
         R"({"status":"conflict","name":"Ana Lee","other":"s2","other_label":"Speaker 2","key_label":"Speaker 3"})"},
        {"s3", "ana lee", true, R"j({"status":"named","token":2,"text":"Named Speaker 3 → ana lee (2)"})j"},
    };
    for (const auto& k : cases) {
        Answer a = c.call("live_name", Json{{"key", k.key}, {"name", k.name}, {"force", k.force}});
        EXPECT_EQ(a.kind == Answer::Kind::Error ? a.error_text() : a.json_text, k.want) << k.key << " " << k.name;
    }
    // " (3)" once " (2)" is taken by another speaker: s4 is known through the engine's numbering.
    {
        auto g = s->live->live.lock();
        (**g).speaker_numbers.push_back({2, "s4"});
    }
    EXPECT_EQ(c.text("live_name", Json{{"key", "s4"}, {"name", "Ana Lee"}, {"force", true}}),
              R"j({"status":"named","token":3,"text":"Named Speaker 4 → Ana Lee (3)"})j");

    auto f = c.fields(s);
    EXPECT_EQ(f.names, (notes::live::NameMap{{"s2", "Ana Lee"}, {"s3", "ana lee (2)"}, {"s4", "Ana Lee (3)"}}));
    EXPECT_EQ(f.recent_names, (std::vector<std::string>{"Ana Lee (3)", "ana lee (2)", "Ana Lee"}));
    // The name assignments: s2 at its latest line's end; a forced name is not learned.
    ASSERT_EQ(f.live_tags.size(), 3u);
    EXPECT_EQ(f.live_tags[0], (notes::live::LiveTag{"Ana Lee", "s2", 9000, true}));
    EXPECT_EQ(f.live_tags[1], (notes::live::LiveTag{"ana lee (2)", "s3", 9500, false}));
    // One log line and one window update per change, none for the unchanged name.
    EXPECT_EQ(c.live_updates().size(), 3u);
    Json first = json::parse(c.live_updates()[0]).value();
    EXPECT_EQ(first["update"]["names"]["s2"], "Ana Lee");
    EXPECT_EQ(first["update"]["talking"], nullptr);
}

TEST(LiveCommands, NamingAgainReplacesANearbyAssignmentAndDropsTheSuggestion) {
    Live c;
    auto s = c.meeting();
    {
        auto g = s->live->live.lock();
        (**g).suggest = {{"s2", "Eve"}};
    }
    c.text("live_name", Json{{"key", "s2"}, {"name", "Ana"}, {"atMs", 3000}});
    c.text("live_name", Json{{"key", "s2"}, {"name", "Ann"}, {"atMs", 14000}});  // past the end: 9500
    c.text("live_name", Json{{"key", "s2"}, {"name", "Anna"}, {"atMs", 30000}});
    auto f = c.fields(s);
    EXPECT_TRUE(f.suggest.empty());
    // The first is 6.5 s before 9.5 s and goes; the later ones are both at the transcript's end.
    ASSERT_EQ(f.live_tags.size(), 1u);
    EXPECT_EQ(f.live_tags[0], (notes::live::LiveTag{"Anna", "s2", 9500, true}));
}

TEST(LiveCommands, UndoTakesBackOnlyTheLatestStep) {
    Live c;
    auto s = c.meeting();
    EXPECT_EQ(c.value("live_name", Json{{"key", "s2"}, {"name", "Ana"}})["token"], 1);
    EXPECT_EQ(c.value("live_merge", Json{{"from", "s3"}, {"into", "s2"}})["text"], "Joined Speaker 3 into Speaker 2");
    EXPECT_EQ(c.fields(s).lines[2].speaker, "s2");
    EXPECT_EQ(c.err("live_undo", Json{{"token", 1}}), "Too late to undo that one.");
    const size_t before = c.live_updates().size();
    EXPECT_EQ(c.text("live_undo", Json{{"token", 2}}), R"("Undone")");
    auto f = c.fields(s);
    EXPECT_EQ(f.lines[2].speaker, "s3");
    EXPECT_EQ(f.lines[4].speaker, "s3");
    EXPECT_EQ(f.speaker_numbers[1].key, "s3");
    EXPECT_EQ(f.names.at("s2"), "Ana");
    ASSERT_EQ(c.live_updates().size(), before + 1);
    Json upd = json::parse(c.live_updates().back()).value();
    EXPECT_EQ(upd["update"]["upsert"].size(), 2u);
    EXPECT_EQ(c.err("live_undo", Json{{"token", 2}}), "Too late to undo that one.");

    // An unchanged name is no step: the latest step's token still undoes it.
    EXPECT_EQ(c.value("live_name", Json{{"key", "s3"}, {"name", "Cy"}})["token"], 3);
    EXPECT_EQ(c.value("live_name", Json{{"key", "s3"}, {"name", "Cy"}})["token"], 0);
    EXPECT_EQ(c.text("live_undo", Json{{"token", 3}}), R"("Undone")");
    f = c.fields(s);
    EXPECT_EQ(f.names.count("s3"), 0u);
    EXPECT_EQ(f.recent_names, std::vector<std::string>{"Ana"});
    EXPECT_EQ(f.live_tags.size(), 1u);
}

TEST(LiveCommands, JoiningFixingAndTheSpeakerToNameNow) {
    Live c;
    auto s = c.meeting();
    const std::pair<const char*, Json> refusals[] = {
        {"live_merge", Json{{"from", "s2"}, {"into", "s2"}}},
        {"live_merge", Json{{"from", "me"}, {"into", "s2"}}},
        {"live_merge", Json{{"from", "s2"}, {"into", "s7"}}},
        {"live_fix", Json{{"line", 2}, {"whole", false}, {"kind", "who"}, {"value", "Ana"}}},
        {"live_fix", Json{{"line", 99}, {"whole", false}, {"kind", "name"}, {"value", "Ana"}}},
        {"live_fix", Json{{"line", 5}, {"whole", false}, {"kind", "name"}, {"value", "Ana"}}},
        {"live_fix", Json{{"line", 2}, {"whole", false}, {"kind", "speaker"}, {"value", "s8"}}},
        {"live_fix", Json{{"line", 1}, {"whole", true}, {"kind", "name"}, {"value", "Ana"}}},
        {"live_fix", Json{{"line", 2}, {"whole", true}, {"kind", "name"}, {"value", " dana "}}},
        {"live_fix", Json{{"line", 2}, {"whole", true}, {"kind", "speaker"}, {"value", "me"}}},
    };
    const char* want[] = {
        "Pick two other people to join.",
        "Pick two other people to join.",
        "That speaker is no longer in the transcript.",
        "Unknown fix",
        "That line is gone.",
        "Wait for the line to finish, then click its name.",
        "That speaker is no longer in the transcript.",
        "Everything on your channel can't be renamed. Fix its lines one by one.",
        "That's your own name. Pick the person you mean.",
        "Everything from this speaker can't become you. Fix its lines one by one.",
    };
    for (size_t i = 0; i < std::size(refusals); ++i)
        EXPECT_EQ(c.err(refusals[i].first, refusals[i].second), want[i]) << i;
    EXPECT_TRUE(c.live_updates().empty());

    // The talking speaker, else the latest other speaker; at_ms the end of its latest line.
    EXPECT_EQ(c.text("live_lock"), R"({"key":"s3","label":"Speaker 3","at_ms":9500})");
    {
        auto g = s->live->live.lock();
        (**g).talk.talking = "s2";
    }
    EXPECT_EQ(c.text("live_lock"), R"({"key":"s2","label":"Speaker 2","at_ms":9000})");

    // Moving one line: to a key, to the user by their own name, and naming the line's person.
    EXPECT_EQ(c.value("live_fix", Json{{"line", 2}, {"whole", false}, {"kind", "speaker"}, {"value", "s3"}})["text"],
              "Moved this line to Speaker 3");
    EXPECT_EQ(c.value("live_fix", Json{{"line", 4}, {"whole", false}, {"kind", "name"}, {"value", "DANA"}})["text"],
              "Moved this line to Dana");
    EXPECT_EQ(c.value("live_fix", Json{{"line", 4}, {"whole", false}, {"kind", "speaker"}, {"value", "me"}})["token"], 0);
    EXPECT_EQ(c.value("live_fix", Json{{"line", 3}, {"whole", false}, {"kind", "name"}, {"value", " Zoe "}})["text"],
              "Named this line → Zoe");
    auto f = c.fields(s);
    EXPECT_EQ(f.lines[1].speaker, "s3");
    EXPECT_EQ(f.lines[3].speaker, "me");
    EXPECT_EQ(f.lines[2].who, "Zoe");
    // The whole speaker of a line, by name: the line's end is the assignment's time.
    EXPECT_EQ(c.value("live_fix", Json{{"line", 3}, {"whole", true}, {"kind", "name"}, {"value", "Bo"}})["text"],
              "Named Speaker 3 → Bo");
    EXPECT_EQ(c.fields(s).live_tags.back().at_ms, 5000u);

    // Only the user spoke: nobody to name.
    Live alone;
    auto a = alone.record();
    {
        auto g = a->live->live.lock();
        (**g).lines = {line(1, 0, 900, "me", "Testing")};
        (**g).talk.talking = "me";
    }
    EXPECT_EQ(alone.text("live_lock"), "null");
}

TEST(LiveCommands, NamesOfferedFromPastNotesAndTheMeeting) {
    Live c;
    // Nine people over five notes, the newest last; the user appears under their own label.
    const std::vector<std::vector<std::string>> people = {
        {"Ivy"}, {"Hal", "Gus"}, {"Fay", "DANA"}, {"Eve", "Dan", "Cat"}, {" Bea ", "Al", "bea"}};
    for (size_t i = 0; i < people.size(); ++i) {
        notes::Note n = Engine::sample();
        n.created_at = "2026-12-1" + std::to_string(i) + "T10:00:00+00:00";
        n.title = "N" + std::to_string(i);
        n.speakers.clear();
        uint32_t num = 2;
        for (const auto& p : people[i]) n.speakers.push_back(notes::Speaker{"s" + std::to_string(num), num++, p, false, "", false});
        c.f.insert(n);
    }
    c.f.voices->on = true;
    Json p = c.value("notes_people");
    EXPECT_EQ(p["recent"], Json::array({"Bea", "Al", "Eve", "Dan", "Cat", "Fay", "Hal", "Gus"}));
    EXPECT_EQ(p["known"], Json::array({"Ivy"}));

    // Without a recording nothing is recent; with one, the names typed in this meeting.
    Json l = c.value("live_people");
    EXPECT_EQ(l["recent"], Json::array());
    EXPECT_EQ(l["known"], Json::array({"Al", "Bea", "Cat", "Dan", "Eve", "Fay", "Gus", "Hal", "Ivy"}));
    auto s = c.meeting();
    c.text("live_name", Json{{"key", "s2"}, {"name", "eVE"}});
    c.text("live_name", Json{{"key", "s3"}, {"name", "Zed"}});
    l = c.value("live_people");
    EXPECT_EQ(l["recent"], Json::array({"Zed", "eVE"}));
    // The recording's own note names Carla.
    EXPECT_EQ(l["known"], Json::array({"Al", "Bea", "Carla", "Cat", "Dan", "Fay", "Gus", "Hal", "Ivy"}));
}

TEST(LiveCommands, KnownVoicesFollowPastNotesOnlyWhenVoicesAreOn) {
    struct Voices : FakeVoices {
        std::vector<std::string> people_names() override { return {"Quin", "al", "Dana"}; }
    };
    Live c;
    auto voices = std::make_shared<Voices>();
    c.f.engine->services.voices = voices;
    notes::Note n = Engine::sample();
    n.speakers = {notes::Speaker{"s2", 2, "Al", false, "", false}};
    c.f.insert(n);
    EXPECT_EQ(c.value("live_people")["known"], Json::array({"Al", "Quin"}));
    voices->on = false;
    EXPECT_EQ(c.value("live_people")["known"], Json::array({"Al"}));
    voices->on = true;
    voices->model = false;
    EXPECT_EQ(c.value("live_people")["known"], Json::array({"Al"}));
}

TEST(LiveCommands, MarkersGoIntoTheNote) {
    Live c;
    EXPECT_EQ(c.err("live_marker", Json{{"kind", "decision"}, {"text", "x"}}), "Not recording");
    auto s = c.meeting();
    c.clock.advance(65s);
    EXPECT_EQ(c.text("live_marker", Json{{"kind", "decision"}, {"text", "  Ship it "}}),
              R"({"offset_ms":65000,"text":"Ship it","kind":"decision"})");
    EXPECT_EQ(c.err("live_marker", Json{{"kind", "Action"}, {"text", "x"}}), "Unknown marker");
    notes::Note stored = c.f.stored(s->note_id);
    ASSERT_EQ(stored.typed.size(), 1u);
    EXPECT_EQ(stored.typed[0], (notes::Typed{65000, "Ship it", "decision"}));
    EXPECT_NE(testkit::read_text(std::filesystem::path(stored.folder) / "notes.md").find("Ship it"), std::string::npos);
    {
        std::lock_guard g(c.f.ui.m);
        EXPECT_EQ(c.f.ui.events.back(), "note-changed " + std::to_string(s->note_id));
    }

    // A blank text takes the latest line, cut to 200 characters.
    {
        auto g = s->live->live.lock();
        (**g).lines.push_back(line(6, 9500, 20000, "s2", std::string(300, 'w')));
    }
    Json ctx = c.value("live_marker", Json{{"kind", "action"}, {"text", " "}});
    const std::string t = ctx["text"];
    EXPECT_EQ(t.size(), 200u);
    EXPECT_EQ(t.rfind("Speaker 2: www", 0), 0u);
    // Non-ASCII characters count as one each.
    {
        auto g = s->live->live.lock();
        (**g).lines.back().text = std::string(250 * 2, '\0');
        std::string e;
        for (int i = 0; i < 250; ++i) e += "\xc3\xa9";
        (**g).lines.back().text = e;
    }
    const std::string accented = c.value("live_marker", Json{{"kind", ""}, {"text", ""}})["text"];
    EXPECT_EQ(accented.size(), 11u + 189u * 2u);
    EXPECT_EQ(c.f.stored(s->note_id).typed.size(), 3u);

    // A recording without a live transcript gives an empty context; a note gone is still answered.
    Live bare;
    auto b = bare.record(false);
    EXPECT_EQ(bare.value("live_marker", Json{{"kind", "callout"}, {"text", ""}})["text"], "");
    b->note_id = 999;
    EXPECT_EQ(bare.value("live_marker", Json{{"kind", "callout"}, {"text", "Later"}})["text"], "Later");
}

TEST(LiveCommands, TheWindowCommandsReachTheWindowAndKeepTheSettings) {
    Live c(true);
    c.ready = false;
    EXPECT_EQ(c.text("live_show", Json{{"on", true}}), "null");
    EXPECT_EQ(c.text("live_show", Json{{"on", false}}), "null");
    EXPECT_EQ(c.text("live_toggle"), "null");
    EXPECT_EQ(c.text("live_dock"), "null");
    EXPECT_EQ(c.text("live_pin", Json{{"on", false}}), "null");
    EXPECT_EQ(c.bar.calls, (std::vector<std::string>{"show", "hide", "toggle", "dock", "unpin"}));
    EXPECT_FALSE(c.app->settings().notes.live_pin);
    auto saved = json::parse(testkit::read_text(c.f.dir.path() / "data" / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["notes"]["live_pin"], false);

    // Without a window the dock only keeps the setting.
    Live bare;
    bare.app->update_settings([](settings::Settings& s) { s.notes.live_docked = false; });
    EXPECT_EQ(bare.text("live_docked"), "false");
    EXPECT_EQ(bare.text("live_dock"), "null");
    EXPECT_EQ(bare.text("live_docked"), "true");
    saved = json::parse(testkit::read_text(bare.f.dir.path() / "data" / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["notes"]["live_docked"], true);
}

namespace {

std::string chat_reply(const std::string& content) {
    return json::write(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}});
}
std::string base(const FakeServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()) + "/v1"; }

struct Asks : Live {
    llmtest::FakeKeys keys;
    Installed<llm::HealthList> health{&clock};
    llmtest::DataDir models;
    FakeServer a, b;

    Asks() {
        f.engine->services.settings = [this] {
            auto st = settings::Settings::defaults();
            st.profile.name = "Dana Scully";
            st.notes.folder = (f.dir.path() / "Notes").string();
            st.llm.custom = {settings::CustomProvider{"A", "A", base(a), "m1", ""},
                             settings::CustomProvider{"B", "B", base(b), "m2", ""}};
            return st;
        };
    }
    std::string user_text(FakeServer& s) {
        auto r = s.requests();
        if (r.empty()) return "";
        return Json::parse(r.back().body)["messages"][1]["content"];
    }
};

}  // namespace

TEST(LiveCommands, AskingAboutANoteFallsBackToTheNextModel) {
    Asks c;
    c.a.set_default(testnet::Reply{429, {}, "{}"});
    c.b.set_default(testnet::Reply{200, {}, chat_reply(" Bob sends the deck. ")});
    const int64_t id = c.f.insert(Engine::sample());
    EXPECT_EQ(c.err("notes_ask", Json{{"id", id + 7}, {"question", "q"}, {"llm", "A"}, {"model", ""}}), "Note not found");
    Json ans = c.value("notes_ask", Json{{"id", id}, {"question", "  Who sends it?  "}, {"llm", "A"}, {"model", ""}});
    EXPECT_EQ(ans["text"], "Bob sends the deck.");
    EXPECT_EQ(ans["by"], "B \u00b7 m2");
    EXPECT_EQ(ans["after"], llm::error_text(llm::LlmError::rate_limited(), "A", "A"));
    EXPECT_EQ(c.user_text(c.b),
              "<transcript>\n[00:00] Speaker 1: Hello all.\n[00:01] Speaker 2: Hi there.\n[00:02] Carla: Morning.\n"
              "[00:03] Speaker 2: Slides next.\n</transcript>\n\nQuestion: Who sends it?");
    EXPECT_EQ(Json::parse(c.b.requests().back().body)["max_tokens"], 1200);
}

TEST(LiveCommands, AskingAboutTheRunningMeeting) {
    Asks c;
    c.a.set_default(testnet::Reply{200, {}, chat_reply("Numbers went up.")});
    EXPECT_EQ(c.err("live_ask", Json{{"question", "q"}, {"llm", nullptr}, {"model", ""}}), "Not recording");
    auto s = c.record();
    EXPECT_EQ(c.err("live_ask", Json{{"question", "q"}, {"model", ""}}), "Nothing has been transcribed yet");
    EXPECT_TRUE(c.a.requests().empty());
    {
        auto g = s->live->live.lock();
        (**g).lines = {line(1, 1500, 3000, "s2", "Numbers are up."), line(2, 3000, 4000, "me", "Great")};
    }
    Json ans = c.value("live_ask", Json{{"question", " What changed? "}, {"llm", "A"}, {"model", ""}});
    EXPECT_EQ(ans["text"], "Numbers went up.");
    EXPECT_EQ(ans["by"], "A \u00b7 m1");
    EXPECT_TRUE(ans["after"].is_null());
    const std::string user = c.user_text(c.a);
    EXPECT_NE(user.find("\n</what_the_notes_will_cover>\n\n<live_transcript>\n[00:01] Speaker 2: Numbers are up.\n"
                        "[00:03] Dana: Great\n</live_transcript>\n\nQuestion: What changed?"),
              std::string::npos)
        << user;
    Json body = Json::parse(c.a.requests().back().body);
    EXPECT_EQ(body["max_tokens"], 900);
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("The meeting is still going on;"), std::string::npos);
}

TEST(LiveCommands, AWaitingQuestionLeavesTheOtherCommandsFree) {
    Asks c;
    c.a.set_default(testnet::Reply{200, {}, chat_reply("late"), 5000ms});
    auto s = c.record();
    {
        auto g = s->live->live.lock();
        (**g).lines = {line(1, 0, 1000, "s2", "Hi")};
    }
    auto p = std::make_shared<std::promise<Answer>>();
    auto fut = p->get_future();
    ASSERT_TRUE(c.d.invoke("live_ask", Json{{"question", "q"}, {"llm", "A"}, {"model", ""}}, "main",
                           [p](Answer a) { p->set_value(std::move(a)); }));
    ASSERT_TRUE(c.a.wait_requests(1, 10s));
    // While the model takes 5 s, the picture and the names (on a thread of their own) answer.
    EXPECT_NE(c.text("live_state"), "null");
    EXPECT_EQ(c.value("live_people")["recent"], Json::array());
    EXPECT_EQ(fut.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(fut.get().kind, Answer::Kind::Value);
}

TEST(LiveCommands, OddNamesAndTextsGetTheirAnswers) {
    Asks c;
    c.a.set_default(testnet::Reply{200, {}, chat_reply("ok")});
    auto s = c.meeting();
    std::string combining;
    for (int i = 0; i < 3; ++i) combining += "\xcc\x81";  // U+0301 alone
    const std::string long_name(10 * 1024, 'n');
    const std::vector<std::pair<std::string, std::string>> names = {
        {long_name, "Named Speaker 2 → " + long_name},
        {"An\x01" "a", "Named Speaker 3 → An\x01" "a"},
        {combining, "Named " + long_name + " → " + combining},
        {"\t\n ", "Type a name"},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        Answer a = c.call("live_name", Json{{"key", i % 2 ? "s3" : "s2"}, {"name", names[i].first}});
        const std::string got = a.kind == Answer::Kind::Error ? a.error_text() : json::parse(a.json_text).value()["text"].get<std::string>();
        EXPECT_TRUE(got == names[i].second) << i;
    }
    // A marker of 1 MB is refused as too long and nothing is stored.
    EXPECT_EQ(c.err("live_marker", Json{{"kind", "action"}, {"text", std::string(1 << 20, 'm')}}).rfind("That text is longer than", 0),
              0u);
    EXPECT_TRUE(c.f.stored(s->note_id).typed.empty());
    // A question of spaces is asked as an empty one.
    EXPECT_EQ(c.value("live_ask", Json{{"question", "    "}, {"llm", "A"}, {"model", ""}})["text"], "ok");
    const std::string user = c.user_text(c.a);
    EXPECT_EQ(user.substr(user.size() - 12), "\n\nQuestion: ");
}

TEST(LiveCommands, AMessagesStyleProviderAnswersTheMeetingQuestion) {
    Asks c;
    FakeServer messages;
    messages.set_default(testnet::Reply{200, {}, R"({"content":[{"type":"text","text":" Up by a tenth. "}]})"});
    llmtest::Hosts hosts("http://127.0.0.1:" + std::to_string(messages.port()));
    c.keys.put("anthropic", "sk-ant-test");
    auto s = c.record();
    {
        auto g = s->live->live.lock();
        (**g).lines = {line(1, 1500, 3000, "s2", "Numbers are up.")};
    }
    Json ans = c.value("live_ask", Json{{"question", "By how much?"}, {"llm", "anthropic"}, {"model", ""}});
    EXPECT_EQ(ans["text"], "Up by a tenth.");
    EXPECT_EQ(ans["by"].get<std::string>().rfind("Anthropic", 0), 0u) << ans["by"];
    EXPECT_TRUE(ans["after"].is_null());
    ASSERT_EQ(messages.requests().size(), 1u);
    Json body = Json::parse(messages.requests()[0].body);
    EXPECT_NE(body["system"].get<std::string>().find("The meeting is still going on;"), std::string::npos);
    EXPECT_NE(body["messages"][0]["content"].dump().find("Speaker 2: Numbers are up."), std::string::npos) << body.dump();
    EXPECT_EQ(body["max_tokens"], 900);
}
