// The Home commands through the dispatcher over a real application state, a history.db and a
// notes.db in a temporary folder, and injected clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/installed.hpp"
#include "commands/dispatcher.hpp"
#include "commands_home/chips.hpp"
#include "commands_home/home_cmds.hpp"
#include "core/json.hpp"
#include "dictation/dictation_fixture.hpp"
#include "history/history.hpp"
#include "llm/llm_testing.hpp"
#include "local/models.hpp"
#include "notes/db.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "stt/health.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;

namespace {

// Midnight UTC of a calendar date plus some hours.
FakeClock::SystemPoint at(int y, unsigned m, unsigned d, int hours = 12) {
    auto days = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
    return FakeClock::SystemPoint(std::chrono::duration_cast<FakeClock::SystemPoint::duration>(
        days.time_since_epoch() + std::chrono::hours(hours)));
}

struct Fixture {
    testkit::ScopedEnv tz{"TZ", "UTC0"};
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> app = state::AppState::create(tmp.path());
    Env env;
    std::unique_ptr<Dispatcher> d;
    std::unique_ptr<dictation::testing::EngineFixture> engine;
    std::shared_ptr<notes::NotesCore> notes_core;

    Fixture() {
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = tmp.path().string();
        d = std::make_unique<Dispatcher>(env);
        register_home_commands(*d);
    }
    void start_dictation() {
        engine = std::make_unique<dictation::testing::EngineFixture>();
        auto db = history::open_db(tmp.path() / "history.db");
        ASSERT_TRUE(db) << db.error().message;
        **engine->history->lock() = std::move(*db);
        ASSERT_TRUE(app->set_dictation_engine(engine->engine));
    }
    void start_notes() {
        auto db = notes::open_notes_db(tmp.path() / "notes.db");
        ASSERT_TRUE(db) << db.error().message;
        notes_core = std::make_shared<notes::NotesCore>(std::move(*db));
        ASSERT_TRUE(app->set_notes_engine(std::make_shared<notes::NotesEngine>(notes_core, notes::NotesServices{})));
    }
    void day(const std::string& d, int64_t words, int64_t dictations, int64_t ms) {
        auto g = engine->history->lock();
        ASSERT_TRUE(history::add_daily_totals(***g, d, words, dictations, ms));
    }
    void note(const std::string& created, const std::string& status, int64_t ms) {
        auto g = notes_core->db_lock.lock();
        auto r = (***g).run("INSERT INTO notes (created_at, duration_ms, title, folder, status, source, template) "
                               "VALUES (?1, ?2, 't', 'f', ?3, 'meeting', 'standard')",
                               {created, ms, status});
        ASSERT_TRUE(r) << created << ": " << r.error().message;
    }
    Answer call(std::string_view name) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, json::Json::object(), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    json::Json stats(FakeClock& clock) {
        auto s = home::stats_json(*app, clock);
        EXPECT_TRUE(s) << s.error().message;
        return s ? json::parse(*s).value() : json::Json(nullptr);
    }
};

json::Json dict(int64_t w, int64_t n, int64_t ms) { return {{"words", w}, {"dictations", n}, {"spoken_ms", ms}}; }
json::Json notes_tot(int64_t c, int64_t ms) { return {{"count", c}, {"ms", ms}}; }

}  // namespace

TEST(HomeStats, StillStartingWithoutTheDictationCore) {
    Fixture f;
    for (const char* name : {"home_stats", "home_reset_counts"}) {
        Answer a = f.call(name);
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name;
        EXPECT_EQ(a.error_text(), "Still starting; try again in a moment") << name;
    }
}

TEST(HomeStats, EmptyTablesGiveZerosAndNotesSideZeroWhileStarting) {
    Fixture f;
    f.start_dictation();
    Answer a = f.call("home_stats");
    ASSERT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
    const std::string z = R"({"now":{"words":0,"dictations":0,"spoken_ms":0},"prev":{"words":0,"dictations":0,"spoken_ms":0}})";
    const std::string nz = R"({"now":{"count":0,"ms":0},"prev":null})";
    EXPECT_EQ(a.json_text, R"({"dictation":{"7d":)" + z + R"(,"30d":)" + z +
                               R"(,"all":{"now":{"words":0,"dictations":0,"spoken_ms":0},"prev":null},"since":null},)"
                               R"("notes":{"7d":)" + nz + R"(,"30d":)" + nz + R"(,"all":)" + nz + "}}");
}

// Which window a day falls in, for several todays including the first of a month and of a year.
TEST(HomeStats, PeriodWindowsByCalendarDate) {
    struct Case {
        FakeClock::SystemPoint today;
        std::string day;
        bool in7now, in7prev, in30now, in30prev;
    };
    const std::vector<Case> cases = {
        {at(2026, 12, 16), "2026-12-16", true, false, true, false},
        {at(2026, 12, 16), "2026-12-10", true, false, true, false},   // 6 back
        {at(2026, 12, 16), "2026-12-09", false, true, true, false},   // 7 back
        {at(2026, 12, 16), "2026-12-03", false, true, true, false},   // 13 back
        {at(2026, 12, 16), "2026-12-02", false, false, true, false},  // 14 back
        {at(2026, 12, 16), "2026-11-17", false, false, true, false},  // 29 back
        {at(2026, 12, 16), "2026-11-16", false, false, false, true},  // 30 back
        {at(2026, 12, 16), "2026-10-18", false, false, false, true},  // 59 back
        {at(2026, 12, 16), "2026-10-17", false, false, false, false},
        {at(2026, 3, 1), "2026-02-23", true, false, true, false},     // 6 back across February
        {at(2026, 3, 1), "2026-02-22", false, true, true, false},
        {at(2026, 3, 1), "2026-02-16", false, true, true, false},
        {at(2026, 3, 1), "2026-02-15", false, false, true, false},
        {at(2026, 3, 1), "2026-01-31", false, false, true, false},    // 30d now starts 31 Jan
        {at(2026, 3, 1), "2026-01-30", false, false, false, true},
        {at(2026, 1, 1), "2025-12-26", true, false, true, false},
        {at(2026, 1, 1), "2025-12-25", false, true, true, false},
        {at(2026, 1, 1), "2025-12-19", false, true, true, false},
        {at(2026, 1, 1), "2025-12-18", false, false, true, false},
        {at(2026, 1, 1), "2025-12-03", false, false, true, false},
        {at(2026, 1, 1), "2025-12-02", false, false, false, true},
    };
    Fixture f;
    f.start_dictation();
    for (const auto& c : cases) {
        {
            auto g = f.engine->history->lock();
            ASSERT_TRUE((***g).exec("DELETE FROM daily_totals"));
        }
        f.day(c.day, 1, 1, 1);
        FakeClock clock(c.today);
        json::Json j = f.stats(clock);
        auto one = [](bool in) { return in ? dict(1, 1, 1) : dict(0, 0, 0); };
        EXPECT_EQ(j["dictation"]["7d"]["now"], one(c.in7now)) << c.day;
        EXPECT_EQ(j["dictation"]["7d"]["prev"], one(c.in7prev)) << c.day;
        EXPECT_EQ(j["dictation"]["30d"]["now"], one(c.in30now)) << c.day;
        EXPECT_EQ(j["dictation"]["30d"]["prev"], one(c.in30prev)) << c.day;
        EXPECT_EQ(j["dictation"]["since"], c.day);
    }
}

TEST(HomeStats, NotesCountOnlyReadyOnesAndResetLeavesThemAlone) {
    Fixture f;
    f.start_dictation();
    f.start_notes();
    FakeClock clock(at(2026, 12, 16));
    f.day("2026-12-01", 10, 1, 1000);
    f.day("2026-12-15", 20, 2, 2000);
    f.note("2026-12-16T09:00:00+00:00", "ready", 60000);
    f.note("2026-12-12 10:00", "ready", 0);  // no duration: counts, adds no time
    f.note("2026-12-05T09:00:00Z", "ready", 5000);
    for (const char* s : {"processing", "recording", "failed"}) f.note("2026-12-16T10:00:00Z", s, 99999);
    f.note("2025-01-01T00:00:00Z", "ready", 7);

    json::Json j = f.stats(clock);
    EXPECT_EQ(j["dictation"]["since"], "2026-12-01");
    EXPECT_EQ(j["dictation"]["7d"]["now"], dict(20, 2, 2000));
    EXPECT_EQ(j["dictation"]["7d"]["prev"], dict(0, 0, 0));
    EXPECT_EQ(j["dictation"]["30d"]["now"], dict(30, 3, 3000));
    EXPECT_EQ(j["dictation"]["all"]["now"], dict(30, 3, 3000));
    EXPECT_TRUE(j["dictation"]["all"]["prev"].is_null());
    EXPECT_EQ(j["notes"]["7d"]["now"], notes_tot(2, 60000));
    EXPECT_EQ(j["notes"]["7d"]["prev"], notes_tot(1, 5000));
    EXPECT_EQ(j["notes"]["30d"]["now"], notes_tot(3, 65000));
    EXPECT_EQ(j["notes"]["30d"]["prev"], notes_tot(0, 0));
    EXPECT_EQ(j["notes"]["all"]["now"], notes_tot(4, 65007));
    EXPECT_TRUE(j["notes"]["all"]["prev"].is_null());

    Answer r = f.call("home_reset_counts");
    ASSERT_EQ(r.kind, Answer::Kind::Value) << r.error_text();
    EXPECT_EQ(r.json_text, "null");
    {
        auto g = f.engine->history->lock();
        auto st = (***g).prepare("SELECT COUNT(*) FROM daily_totals");
        ASSERT_TRUE(st && st->step());
        EXPECT_EQ(st->i64(0), 0);
    }
    json::Json after = f.stats(clock);
    EXPECT_TRUE(after["dictation"]["since"].is_null());
    EXPECT_EQ(after["dictation"]["all"]["now"], dict(0, 0, 0));
    EXPECT_EQ(after["notes"], j["notes"]);
}

TEST(ProviderHealthCommand, ListsTheLastTenMinutesNewestFirst) {
    Fixture f;
    FakeClock clock;
    Installed<llm::HealthList> health(&clock);
    EXPECT_EQ(f.call("provider_health").json_text, "[]");

    llm::record_provider_failure(llm::HealthKind::Speech, "groq", "timed out");
    clock.advance(1s);
    llm::record_provider_failure(llm::HealthKind::Ai, "anthropic", "HTTP 529");
    llm::set_answered_by(llm::HealthKind::Ai, {"anthropic"}, "openai · gpt-4o-mini");
    clock.advance(598s);  // groq 599 s old, anthropic 598 s
    EXPECT_EQ(f.call("provider_health").json_text,
              R"([{"kind":"ai","provider":"anthropic","what":"HTTP 529","answered_by":"openai · gpt-4o-mini","ago_s":598},)"
              R"({"kind":"speech","provider":"groq","what":"timed out","answered_by":null,"ago_s":599}])");
    clock.advance(1s);  // groq 600 s: gone
    json::Json left = json::parse(f.call("provider_health").json_text).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["provider"], "anthropic");
    EXPECT_EQ(left[0]["ago_s"], 599);
}

// ---- model chips ----

namespace {

struct ChipFixture : Fixture {
    llmtest::FakeKeys keys;
    llmtest::DataDir llm_models;
    Installed<llm::HealthList> health;
    testkit::TempDir models;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", models.path().string()};
    std::vector<std::pair<settings::Settings, settings::Settings>> applied;

    ChipFixture() {
        env.apply_settings = [this](const settings::Settings& b, const settings::Settings& a) {
            applied.emplace_back(b, a);
        };
    }
    void install(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(local::write_manifest(folder, [] {
            local::ModelManifest m;
            m.verified = true;
            return m;
        }()));
    }
    void set(const std::function<void(settings::Settings&)>& change) { app->update_settings(change); }
    json::Json chips() {
        Answer a = call("model_chips");
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return json::parse(a.json_text).value();
    }
    json::Json choose(const std::string& kind, const std::string& value) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke("set_model_chip", json::Json{{"kind", kind}, {"value", value}}, "main",
                              [p](Answer a) { p->set_value(std::move(a)); }));
        Answer a = f.get();
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return json::parse(a.json_text).value();
    }
};

std::vector<std::string> values(const json::Json& chip) {
    std::vector<std::string> v;
    for (const auto& o : chip["options"]) v.push_back(o["value"]);
    return v;
}

}  // namespace

TEST(ModelChips, SpeechChipFromKeysCustomsAndLocalModels) {
    ChipFixture f;
    f.set([](settings::Settings& s) { s.speech.primary = "deepgram"; });
    json::Json speech = f.chips()["speech"];
    EXPECT_EQ(speech["label"], "Deepgram \u00b7 Nova-3");
    EXPECT_EQ(speech["value"], "deepgram|nova-3");
    EXPECT_TRUE(speech["options"].empty());
    EXPECT_TRUE(speech["problem"].is_null());
    EXPECT_EQ(speech["apart"], json::Json::array());
    EXPECT_TRUE(speech["warn"].is_null());

    f.keys.put("groq", "gk");
    EXPECT_EQ(values(f.chips()["speech"]),
              (std::vector<std::string>{"groq|whisper-large-v3-turbo", "groq|whisper-large-v3"}));

    // Local models: installed builds count only once the support files are ready.
    f.install(local::model_dir("parakeet-v2"));
    f.install(local::gpu::variant_dir("whisper-small"));
    f.install(local::model_dir("whisper-large-v3"));  // needs a graphics card: a processor folder doesn't count
    EXPECT_EQ(values(f.chips()["speech"]).size(), 2u);
    f.install(local::support_dir());
    json::Json with_local = f.chips()["speech"];
    EXPECT_EQ(values(with_local),
              (std::vector<std::string>{"groq|whisper-large-v3-turbo", "groq|whisper-large-v3",
                                        "local:parakeet-v2|parakeet-v2", "local:whisper-small|whisper-small"}));
    EXPECT_EQ(with_local["options"][2]["label"], "Parakeet V2 \u00b7 on this PC");
    f.install(local::gpu::variant_dir("whisper-large-v3"));
    EXPECT_EQ(values(f.chips()["speech"]).size(), 5u);

    llm::record_provider_failure(llm::HealthKind::Speech, "deepgram", "HTTP 401");
    llm::record_provider_failure(llm::HealthKind::Ai, "deepgram", "other kind");
    json::Json problem = f.chips()["speech"]["problem"];
    EXPECT_EQ(problem["what"], "HTTP 401");
    EXPECT_EQ(problem["kind"], "speech");
}

TEST(ModelChips, NotesChipOptionsAndSpeakerWarning) {
    ChipFixture f;
    f.keys.put("openai", "ok");
    f.set([](settings::Settings& s) { s.notes.engine = "openai"; });
    json::Json notes = f.chips()["notes"];
    EXPECT_EQ(values(notes), (std::vector<std::string>{"openai|whisper-1"}));
    EXPECT_EQ(notes["warn"], commands_home::kNoSpeakersWarning);

    struct Case {
        std::string engine;
        bool diarize;
        bool warned;
    };
    for (const Case& c : std::vector<Case>{{"groq", true, true},
                                           {"openai", true, true},
                                           {"custom-1", true, true},
                                           {"deepgram", false, true},
                                           {"deepgram", true, false},
                                           {"elevenlabs", true, false},
                                           {"local:parakeet-v2", true, true}}) {  // not installed
        f.set([&](settings::Settings& s) {
            s.notes.engine = c.engine;
            s.notes.diarize = c.diarize;
        });
        json::Json chip = f.chips()["notes"];
        EXPECT_EQ(chip["warn"].is_null(), !c.warned) << c.engine << " " << c.diarize;
    }
    f.install(local::model_dir("parakeet-v2"));
    f.install(local::support_dir());
    EXPECT_TRUE(f.chips()["notes"]["warn"].is_null());
}

TEST(ModelChips, AiChipAutomaticAndApart) {
    ChipFixture f;
    json::Json ai = f.chips()["ai"];
    EXPECT_EQ(ai["label"], "Not set up");
    EXPECT_EQ(ai["value"], "");
    ASSERT_EQ(ai["options"].size(), 1u);
    EXPECT_EQ(ai["options"][0], (json::Json{{"value", ""}, {"label", "Automatic"}}));

    f.keys.put("groq", "gk");
    ai = f.chips()["ai"];
    const std::string auto_label = ai["options"][0]["label"];
    EXPECT_EQ(auto_label.rfind("Automatic \u00b7 Groq", 0), 0u) << auto_label;
    EXPECT_EQ(ai["label"], auto_label.substr(std::string("Automatic \u00b7 ").size()));
    EXPECT_EQ(ai["value"], "");

    f.set([](settings::Settings& s) {
        s.enhance.enabled = true;
        s.llm.active = "anthropic";
        s.search.deep_llm = "openai";
    });
    EXPECT_EQ(f.chips()["ai"]["apart"], (json::Json{"Enhance", "Ask"}));
}

TEST(ModelChips, SetModelChipChangesSavesAndApplies) {
    ChipFixture f;
    f.keys.put("groq", "gk");
    f.install(local::model_dir("parakeet-v2"));
    f.install(local::support_dir());

    json::Json notes = f.choose("notes", "local:parakeet-v2|parakeet-v2")["notes"];
    EXPECT_EQ(notes["value"], "local:parakeet-v2|parakeet-v2");
    EXPECT_EQ(notes["label"], "Parakeet V2 \u00b7 on this PC");
    EXPECT_EQ(f.app->settings().notes.engine, "local:parakeet-v2");
    EXPECT_EQ(f.app->settings().notes.engine_model, "");

    f.choose("speech", "groq|whisper-large-v3");
    EXPECT_EQ(f.app->settings().speech.primary, "groq");
    EXPECT_EQ(f.app->settings().speech.providers.at("groq").model, "whisper-large-v3");

    json::Json ai = f.choose("ai", "groq|openai/gpt-oss-120b")["ai"];
    EXPECT_EQ(f.app->settings().llm.active, "groq");
    EXPECT_EQ(f.app->settings().notes.llm, "groq");
    EXPECT_EQ(ai["value"], "groq|openai/gpt-oss-120b");
    EXPECT_EQ(ai["apart"], json::Json::array());

    f.set([](settings::Settings& s) {
        s.search.deep_llm = "groq";
        s.search.deep_model = std::string("x");
    });
    ai = f.choose("ai", "")["ai"];
    settings::Settings s = f.app->settings();
    EXPECT_FALSE(s.notes.llm.has_value());
    EXPECT_EQ(s.notes.llm_model, "");
    EXPECT_EQ(s.llm.active, "groq");
    EXPECT_FALSE(s.search.deep_llm.has_value());
    EXPECT_EQ(ai["value"], "");

    // Values it can't use change nothing, but the settings are still saved and applied.
    for (auto [kind, value] : std::vector<std::pair<std::string, std::string>>{
             {"other", "groq|x"}, {"notes", "foo|x"}, {"notes", "deepgram"}, {"speech", "groq"}}) {
        const settings::Settings was = f.app->settings();
        const size_t n = f.applied.size();
        json::Json all = f.choose(kind, value);
        EXPECT_EQ(f.app->settings(), was) << kind << " " << value;
        EXPECT_EQ(f.applied.size(), n + 1);
        EXPECT_EQ(all["notes"]["value"], "local:parakeet-v2|parakeet-v2");
    }
    auto saved = settings::load(f.tmp.path());
    EXPECT_EQ(saved.speech.primary, "groq");
    EXPECT_EQ(saved.notes.engine, "local:parakeet-v2");

    Answer missing = f.call("set_model_chip");
    EXPECT_EQ(missing.kind, Answer::Kind::Error);
    EXPECT_NE(missing.error_text().find("invalid args `kind`"), std::string::npos) << missing.error_text();
}
