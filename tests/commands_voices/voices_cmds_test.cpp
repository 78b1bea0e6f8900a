// The known-voices commands against a voices.db of the test's own: the status list, the pairs
// too alike, the switch with its download, history, rename, merge, forget, the wipe and import.
#include "commands_voices/voices_cmds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands_voices/voiceprints.hpp"
#include "core/fs.hpp"
#include "core/installed.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "local_provider/download.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"
#include "voices/db.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::commands_voices {
namespace {

using namespace std::chrono_literals;
using commands::Answer;
using json::Json;
namespace stdfs = std::filesystem;

class FakeDialogs final : public platform::FileDialogs {
public:
    std::optional<std::string> answer;
    std::vector<platform::DialogRequest> asked;
    std::optional<std::string> ask(const platform::DialogRequest& r) override {
        asked.push_back(r);
        return answer;
    }
};

voices::Print unit(size_t n, size_t at, float v = 1.0f) {
    voices::Print p(n, 0.0f);
    if (at < n) p[at] = v;
    return p;
}

voices::Person person(std::string name, voices::Print print) {
    voices::Person p;
    p.name = std::move(name);
    p.print = std::move(print);
    return p;
}

class VoicesCommands : public ::testing::Test {
protected:
    FakeClock clock;  // 2027-01-15T08:00:00Z
    testkit::TempDir data;
    testkit::TempDir models;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", models.path().string()};
    Installed<voices::VoicesDb> cell{clock};
    std::shared_ptr<state::AppState> app;
    commands::Env env;
    std::unique_ptr<commands::Dispatcher> d;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    int applied = 0;

    void SetUp() override {
        app = state::AppState::create(data.path());
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = data.path().string();
        env.search_ready = [] { return true; };
        env.apply_settings = [this](const settings::Settings&, const settings::Settings&) { ++applied; };
        d = std::make_unique<commands::Dispatcher>(env);
        register_voices_commands(*d, dialogs);
    }
    void TearDown() override {
        local::download::shutdown();
        local::download::set_seams({});
    }
    void ready() { ASSERT_TRUE(voices::set_data_dir(data.path())); }

    Answer call(std::string_view name, Json body = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    Json value(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return a.kind == Answer::Kind::Value ? json::parse(a.json_text).value() : Json();
    }

    // Runs `f` on the store's open connection (the lock held only meanwhile).
    template <class F>
    auto with_db(F&& f) {
        auto l = voices::lock_db();
        EXPECT_TRUE(l.ok()) << (l ? "" : l.error().message);
        return f(l->db());
    }
    int64_t add(const std::string& name, const voices::Print& print, uint32_t samples = 1, uint32_t meetings = 0,
                const std::string& created = "2027-01-10T08:00:00Z", std::optional<std::string> heard = std::nullopt) {
        return with_db([&](sql::Db& db) {
            const auto blob = voices::print_blob(print);
            auto st = db.prepare(
                "INSERT INTO people (name, created_at, last_heard, meetings, samples, print) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            EXPECT_TRUE(st.ok());
            st->bind(1, name).bind(2, created).bind(3, heard).bind(4, meetings).bind(5, samples).bind_blob(6, blob.data(),
                                                                                                           blob.size());
            EXPECT_TRUE(st->run().ok());
            return db.last_insert_rowid();
        });
    }
    void event(int64_t id, const std::string& detail) {
        with_db([&](sql::Db& db) { EXPECT_TRUE(voices::add_event(db, id, "learned", detail).ok()); });
    }
    std::optional<voices::Person> get(int64_t id) {
        return with_db([&](sql::Db& db) { return voices::get_person(db, id).value(); });
    }
    int64_t count(const std::string& q) {
        return with_db([&](sql::Db& db) { return std::get<int64_t>(*db.scalar(q).value()); });
    }
    std::vector<std::string> details(int64_t id) {
        std::vector<std::string> out;
        for (const auto& e : value("voices_history", {{"id", id}})) out.push_back(e["detail"].get<std::string>());
        return out;
    }
    // Makes every statement that deletes from people fail while `id` is the row.
    void fail_delete_of(int64_t id) {
        with_db([&](sql::Db& db) {
            EXPECT_TRUE(db.exec("CREATE TEMP TRIGGER stop_delete BEFORE DELETE ON people WHEN old.id = " +
                                std::to_string(id) + " BEGIN SELECT RAISE(ABORT, 'delete refused'); END")
                            .ok());
        });
    }
};

TEST_F(VoicesCommands, StatusListsPeopleByNameWithTheirStaleMark) {
    ready();
    add("bea", unit(192, 0), 2, 3, "2026-01-15T08:00:00Z", "2027-01-14T08:00:00Z");  // heard yesterday
    add("Ann", unit(192, 1), 1, 0, "2026-11-15T08:00:00Z");                          // added 61 days ago
    add("Cy", unit(192, 2), 1, 0, "2026-11-17T08:00:00Z");                           // added 59 days ago
    Json s = value("voices_status");
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["model"]["id"], "voice");
    ASSERT_EQ(s["people"].size(), 3u);
    EXPECT_EQ(s["people"][0]["name"], "Ann");
    EXPECT_EQ(s["people"][0]["stale"], true);
    EXPECT_TRUE(s["people"][0]["last_heard"].is_null());
    EXPECT_EQ(s["people"][1]["name"], "bea");
    EXPECT_EQ(s["people"][1]["stale"], false);
    EXPECT_EQ(s["people"][1]["samples"], 2);
    EXPECT_EQ(s["people"][1]["meetings"], 3);
    EXPECT_EQ(s["people"][2]["name"], "Cy");
    EXPECT_EQ(s["people"][2]["stale"], false);
    // The keys in their order.
    Answer a = call("voices_status");
    EXPECT_EQ(a.json_text.find(R"({"enabled":false,"model":{)"), 0u) << a.json_text;
    EXPECT_NE(a.json_text.find(R"({"id":)" + std::to_string(s["people"][0]["id"].get<int64_t>()) +
                               R"(,"name":"Ann","samples":1,"meetings":0,"last_heard":null,"created_at":"2026-11-15T08:00:00Z","stale":true})"),
              std::string::npos)
        << a.json_text;
}

TEST_F(VoicesCommands, CommandsBeforeTheStoreIsSetUpAnswerStillStarting) {
    for (const char* name : {"voices_status", "voices_check"}) EXPECT_EQ(call(name).error_text(), "Still starting") << name;
    EXPECT_EQ(call("voices_delete_all", {{"confirm", " DELETE "}}).error_text(), "Still starting");
    EXPECT_EQ(call("voices_forget", {{"ids", Json::array()}}).error_text(), "Still starting");
}

TEST(AlikePairs, ScoresRoundedToSinglePrecisionInScoreOrder) {
    const float y = 1.5184812545776367f;  // cos(a, b) = 0.54999998... in double, 0.55 in single
    {
        const double c = 1.0 / std::sqrt(1.0 + double(y) * double(y));
        ASSERT_LT(c, 0.55);
        ASSERT_EQ(static_cast<float>(c), 0.55f);
    }
    voices::Print near = unit(192, 0);
    near[1] = y;
    voices::Print half = unit(192, 0);
    half[1] = 1.0f;  // cos 0.707
    struct Case {
        const char* what;
        std::vector<voices::Person> people;
        std::vector<AlikePair> pairs;
    };
    const std::vector<Case> cases = {
        {"identical prints", {person("Ann", unit(192, 3)), person("bo", unit(192, 3))}, {{"Ann", "bo", 1.0f}}},
        {"an all-zero print is never paired", {person("Ann", voices::Print(192, 0.0f)), person("Bo", voices::Print(192, 0.0f))}, {}},
        {"different lengths are not compared", {person("Ann", unit(192, 0)), person("Bo", unit(191, 0))}, {}},
        {"just below 0.55 in double is kept", {person("Ann", unit(192, 0)), person("Bo", near)}, {{"Ann", "Bo", 0.55f}}},
        {"below 0.55 is left out", {person("Ann", unit(192, 0)), person("Bo", unit(192, 1))}, {}},
        {"fewer than two", {person("Ann", unit(192, 0))}, {}},
        {"highest first, ties in the order found",
         {person("A", unit(192, 0)), person("B", half), person("C", unit(192, 0)), person("D", half)},
         {{"A", "C", 1.0f}, {"B", "D", 1.0f}, {"A", "B", voices::similarity(unit(192, 0), half)},
          {"A", "D", voices::similarity(unit(192, 0), half)}, {"B", "C", voices::similarity(unit(192, 0), half)},
          {"C", "D", voices::similarity(unit(192, 0), half)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alike_pairs(c.people), c.pairs);
    }
}

TEST_F(VoicesCommands, CheckReadsThePeopleInNameOrder) {
    ready();
    {
        log::Capture logs;
        EXPECT_EQ(call("voices_check").json_text, "[]");
        EXPECT_TRUE(logs.contains("voices: check found 0 pair(s) too alike"));
    }
    add("zed", unit(192, 5));
    add("Ann", unit(192, 5));
    add("Bo", unit(192, 6));
    EXPECT_EQ(call("voices_check").json_text, R"([{"a":"Ann","b":"zed","score":1.0}])");
}

TEST_F(VoicesCommands, TurningOnWithTheModelInPlaceStampsConsentOnce) {
    stdfs::create_directories(local::voice_dir());
    stdfs::copy_file(speech_test::models() / "voice" / local::kVoiceModelName, local::voice_dir() / local::kVoiceModelName);
    ASSERT_TRUE(local::write_manifest(local::voice_dir(), local::ModelManifest{true, {}, {}, {}}).ok());

    Json on = value("voices_enable", {{"on", true}});
    EXPECT_EQ(on["voices"]["enabled"], true);
    ASSERT_TRUE(on["voices"]["consent_at"].is_string());
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(local::download::entry(local::download::kVoiceKey).has_value());  // no download

    // An earlier consent stays through on again and off.
    const std::string earlier = "2026-03-05T09:30:00+01:00";
    app->update_settings([&](settings::Settings& st) { st.voices.consent_at = earlier; });
    Json again = value("voices_enable", {{"on", true}});
    EXPECT_EQ(again["voices"]["consent_at"], earlier);
    // Off lets go of the loaded model: the next use loads the file again.
    auto loaded = voices::model::load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    ASSERT_EQ(voices::model::load().value(), *loaded);
    Json off = value("voices_enable", {{"on", false}});
    EXPECT_NE(voices::model::load().value(), *loaded);
    EXPECT_EQ(off["voices"]["enabled"], false);
    EXPECT_EQ(off["voices"]["consent_at"], earlier);
    EXPECT_EQ(app->settings().voices.enabled, false);
    Json saved_file = json::parse(fs::read_file(data.path() / "settings.json").value()).value();
    EXPECT_EQ(saved_file["voices"]["enabled"], false);
    EXPECT_EQ(saved_file["voices"]["consent_at"], earlier);
    EXPECT_EQ(applied, 3);
}

TEST_F(VoicesCommands, ARefusedDownloadChangesNothing) {
    // The built-in sources carry no checksum for the speaker model yet: every start is refused.
    const std::string sentence = "Speaker model can't be downloaded in this version: its checksums are missing";
    EXPECT_EQ(call("voices_enable", {{"on", true}}).error_text(), sentence);
    EXPECT_EQ(call("voices_download").error_text(), sentence);
    EXPECT_FALSE(app->settings().voices.enabled);
    EXPECT_FALSE(app->settings().voices.consent_at.has_value());
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(stdfs::exists(data.path() / "settings.json") &&
                 json::parse(fs::read_file(data.path() / "settings.json").value()).value()["voices"]["enabled"] == true);
    // Off needs no model.
    EXPECT_EQ(value("voices_enable", {{"on", false}})["voices"]["enabled"], false);
}

TEST_F(VoicesCommands, HistoryIsTheNewestFiftyEvents) {
    ready();
    const int64_t ann = add("Ann", unit(192, 0));
    const int64_t bo = add("Bo", unit(192, 1));
    for (int i = 0; i < 60; ++i) event(ann, "e" + std::to_string(i));
    event(bo, "other");
    auto d = details(ann);
    ASSERT_EQ(d.size(), 50u);
    EXPECT_EQ(d.front(), "e59");
    EXPECT_EQ(d.back(), "e10");
    Json h = value("voices_history", {{"id", ann}});
    EXPECT_EQ(h[0]["kind"], "learned");
    EXPECT_TRUE(h[0]["at"].is_string());
    EXPECT_EQ(call("voices_history", {{"id", 999}}).json_text, "[]");
    // A row that holds no text in a column answers the database's sentence, not a part of the list.
    with_db([&](sql::Db& db) {
        EXPECT_TRUE(db.exec("INSERT INTO events (person_id, at, kind, detail) VALUES (" + std::to_string(bo) +
                            ", 'x', 'odd', x'00')")
                        .ok());
    });
    EXPECT_EQ(call("voices_history", {{"id", bo}}).error_text(), "Invalid column type Blob at index: 2, name: detail");
}

TEST_F(VoicesCommands, RenameTrimsRefusesAnotherPersonsNameAndRecordsTheOldName) {
    ready();
    const int64_t anna = add("Anna", unit(192, 0));
    const int64_t bo = add("Bo", unit(192, 1));
    EXPECT_EQ(call("voices_rename", {{"id", anna}, {"name", " Ana "}}).json_text, "null");
    EXPECT_EQ(get(anna)->name, "Ana");
    EXPECT_EQ(details(anna), std::vector<std::string>{"Renamed from Anna on " + voices::today_label()});

    struct Case {
        int64_t id;
        const char* name;
        const char* answer;  // null: renamed
        const char* stored;
    };
    const std::vector<Case> cases = {
        {anna, "ANA", nullptr, "ANA"},                           // a change of case only
        {bo, "ana", "ana already exists; use Merge", "Bo"},      // another person's name in any case
        {bo, " \t ", "Type a name", "Bo"},
        {bo, "", "Type a name", "Bo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = call("voices_rename", {{"id", c.id}, {"name", c.name}});
        if (c.answer) {
            EXPECT_EQ(a.error_text(), c.answer);
        } else {
            EXPECT_EQ(a.json_text, "null");
        }
        EXPECT_EQ(get(c.id)->name, c.stored);
    }
    // No such person: the event refers to nobody.
    Answer missing = call("voices_rename", {{"id", 4242}, {"name", "Cy"}});
    EXPECT_EQ(missing.error_text(), "FOREIGN KEY constraint failed");
    // Long names and control characters are stored as given.
    const std::string odd = std::string(10 * 1024, 'x') + "\x01\x1b";
    EXPECT_EQ(call("voices_rename", {{"id", bo}, {"name", odd}}).json_text, "null");
    EXPECT_EQ(get(bo)->name, odd);
}

TEST_F(VoicesCommands, MergeWeighsThePrintsBySamplesAndMovesTheHistory) {
    ready();
    voices::Print pi(192), pf(192);
    for (size_t k = 0; k < 192; ++k) {
        pi[k] = 0.25f * float(k);
        pf[k] = 1.0f - 0.125f * float(k);
    }
    const int64_t into = add("Ann", pi, 3, 2, "2026-05-01T08:00:00Z", "2027-01-01T08:00:00Z");
    const int64_t from = add("Anna", pf, 1, 5);
    event(from, "from's");
    event(into, "into's");
    EXPECT_EQ(call("voices_merge", {{"from", from}, {"into", into}}).json_text, "null");
    EXPECT_FALSE(get(from).has_value());
    auto ann = get(into).value();
    ASSERT_EQ(ann.print.size(), 192u);
    for (size_t k = 0; k < 192; ++k) EXPECT_FLOAT_EQ(ann.print[k], (3 * pi[k] + pf[k]) / 4) << k;
    EXPECT_EQ(ann.samples, 4u);
    EXPECT_EQ(ann.meetings, 7u);
    EXPECT_EQ(ann.name, "Ann");
    EXPECT_EQ(ann.created_at, "2026-05-01T08:00:00Z");
    EXPECT_EQ(ann.last_heard, "2027-01-01T08:00:00Z");
    auto d = details(into);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], "Merged with Anna on " + voices::today_label());
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE person_id = " + std::to_string(into)), 3);
}

TEST_F(VoicesCommands, MergeOfUnequalLengthsZeroSamplesAndNobody) {
    ready();
    const int64_t a = add("A", voices::Print{2.0f, 4.0f, 6.0f}, 0, 0);
    const int64_t b = add("B", voices::Print{4.0f, 8.0f}, 0, 0);
    ASSERT_EQ(call("voices_merge", {{"from", b}, {"into", a}}).json_text, "null");
    // Both samples 0: the divisor is 1 and the products are 0.
    EXPECT_EQ(get(a)->print, (voices::Print{0.0f, 0.0f}));
    EXPECT_EQ(get(a)->samples, 0u);

    const int64_t c = add("C", unit(192, 0), 2, 1);
    const auto before = get(c);
    const int64_t events = count("SELECT count(*) FROM events");
    for (auto [f, i] : {std::pair{c, c}, std::pair{c, int64_t{777}}, std::pair{int64_t{777}, c}}) {
        EXPECT_EQ(call("voices_merge", {{"from", f}, {"into", i}}).json_text, "null");
        EXPECT_EQ(get(c), before);
        EXPECT_EQ(count("SELECT count(*) FROM events"), events);
    }
}

TEST_F(VoicesCommands, AMergeThatFailsChangesNothing) {
    ready();
    const int64_t into = add("Ann", unit(192, 0), 3, 1);
    const int64_t from = add("Anna", unit(192, 1), 1, 1);
    event(from, "from's");
    fail_delete_of(from);
    const auto before = get(into);
    EXPECT_EQ(call("voices_merge", {{"from", from}, {"into", into}}).error_text(), "delete refused");
    EXPECT_EQ(get(into), before);
    EXPECT_TRUE(get(from).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE person_id = " + std::to_string(from)), 1);
}

TEST_F(VoicesCommands, ForgetRemovesEveryoneOrNobody) {
    ready();
    const int64_t a = add("A", unit(192, 0));
    const int64_t b = add("B", unit(192, 1));
    const int64_t c = add("C", unit(192, 2));
    event(a, "a");
    event(b, "b");
    fail_delete_of(b);
    EXPECT_EQ(call("voices_forget", {{"ids", {a, b}}}).error_text(), "delete refused");
    EXPECT_TRUE(get(a).has_value());
    EXPECT_TRUE(get(b).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM events"), 2);

    EXPECT_EQ(call("voices_forget", {{"ids", {a, c, 12345}}}).json_text, "null");
    EXPECT_FALSE(get(a).has_value());
    EXPECT_FALSE(get(c).has_value());
    EXPECT_TRUE(get(b).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM events"), 1);
    log::Capture logs;
    EXPECT_EQ(call("voices_forget", {{"ids", Json::array()}}).json_text, "null");
    EXPECT_TRUE(logs.contains("voices: forgot 0 people"));
}

TEST_F(VoicesCommands, ArgumentsOfTheWrongTypeAreRefused) {
    ready();
    const int64_t a = add("A", unit(192, 0));
    struct Case {
        const char* name;
        Json body;
        const char* starts;
    };
    const std::vector<Case> cases = {
        {"voices_forget", {{"ids", Json::array({"1"})}}, "invalid args `ids` for command `voices_forget`"},
        {"voices_forget", {{"ids", Json::array({1.5})}}, "invalid args `ids` for command `voices_forget`"},
        {"voices_merge", {{"from", "1"}, {"into", a}}, "invalid args `from` for command `voices_merge`"},
        {"voices_import", {{"path", "/x"}, {"names", Json::array({1})}}, "invalid args `names` for command `voices_import`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.name, c.body).error_text().rfind(c.starts, 0), 0u) << call(c.name, c.body).error_text();
    }
    EXPECT_TRUE(get(a).has_value());
}

TEST_F(VoicesCommands, DeleteAllNeedsDeleteTypedAndWipesTheFiles) {
    ready();
    add("A", unit(192, 0));
    const stdfs::path file = data.path() / "voices.db";
    const stdfs::path journal = data.path() / "voices.db-journal";
    ASSERT_TRUE(stdfs::exists(file));
    EXPECT_EQ(call("voices_delete_all", {{"confirm", "delete"}}).error_text(), "Type DELETE to confirm");
    EXPECT_TRUE(stdfs::exists(file));
    ASSERT_TRUE(fs::write_atomic(journal, "left over").ok());
    EXPECT_EQ(call("voices_delete_all", {{"confirm", " DELETE "}}).json_text, "null");
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_FALSE(stdfs::exists(journal));
    // Without a journal, and with the store closed: the wipe opens the file to find it.
    EXPECT_EQ(call("voices_delete_all", {{"confirm", "DELETE"}}).json_text, "null");
    EXPECT_FALSE(stdfs::exists(file));
    // The next use starts an empty file.
    EXPECT_EQ(value("voices_status")["people"], Json::array());
    EXPECT_TRUE(stdfs::exists(file));
}

class VoicesImport : public VoicesCommands {
protected:
    // A file of people whose prints are unit vectors at their positions in `names`.
    std::string file(const std::vector<std::string>& names) {
        Json people = Json::object();
        for (size_t i = 0; i < names.size(); ++i) {
            Json arr = Json::array();
            for (float v : unit(192, i, 0.5f)) arr.push_back(v);
            people[names[i]] = arr;
        }
        const stdfs::path p = data.path() / "prints.json";
        EXPECT_TRUE(fs::write_atomic(p, json::write(Json{{"voiceprints", people}})).ok());
        return p.string();
    }
    Json import(const std::string& path, Json names) { return value("voices_import", {{"path", path}, {"names", names}}); }
};

TEST_F(VoicesImport, TickedNewNamesAreAddedOnceWithOneSampleAndAnEvent) {
    ready();
    add("ann", unit(192, 9));
    const std::string p = file({"Ann", "Bea", "CY", "Cy", "Dee"});
    EXPECT_EQ(import(p, Json::array()), 0);
    EXPECT_EQ(count("SELECT count(*) FROM people"), 1);
    EXPECT_EQ(import(p, {"Ann", "Bea", "CY", "Cy", "Zed"}), 2);
    EXPECT_EQ(count("SELECT count(*) FROM people"), 3);
    // "ann" kept its print; of the two case variants the first in byte order came in.
    EXPECT_EQ(with_db([](sql::Db& db) { return voices::find_person(db, "ann").value()->print; }), unit(192, 9));
    auto cy = with_db([](sql::Db& db) { return voices::find_person(db, "cy").value(); });
    ASSERT_TRUE(cy.has_value());
    EXPECT_EQ(cy->name, "CY");
    EXPECT_EQ(cy->samples, 1u);
    EXPECT_EQ(cy->meetings, 0u);
    EXPECT_FALSE(cy->last_heard.has_value());
    // The blob: 192 little-endian floats, 0.5 at the entry's position (CY is the third).
    auto blob = with_db([&](sql::Db& db) {
        return std::get<std::vector<uint8_t>>(*db.scalar("SELECT print FROM people WHERE id = " + std::to_string(cy->id)).value());
    });
    std::vector<uint8_t> expected(192 * 4, 0);
    const uint8_t half[4] = {0x00, 0x00, 0x00, 0x3f};
    std::memcpy(expected.data() + 2 * 4, half, 4);
    EXPECT_EQ(blob, expected);
    EXPECT_EQ(details(cy->id), std::vector<std::string>{"Imported from a file on " + voices::today_label()});
    EXPECT_EQ(import(p, {"Dee"}), 1);
}

TEST_F(VoicesImport, FileFailuresAreAnsweredBeforeTheStore) {
    ready();
    Answer a = call("voices_import", {{"path", (data.path() / "none.json").string()}, {"names", {"Ann"}}});
    EXPECT_EQ(a.error_text(), kCouldntRead);
    ASSERT_TRUE(fs::write_atomic(data.path() / "empty.json", R"({"voiceprints":{}})").ok());
    a = call("voices_import", {{"path", (data.path() / "empty.json").string()}, {"names", {"Ann"}}});
    EXPECT_EQ(a.error_text(), kNoUsable);
}

TEST_F(VoicesImport, PickShowsWhoIsKnownIgnoringAsciiCaseOnly) {
    ready();
    add("ann", unit(192, 9));
    const std::string p = file({"Änn", "Ann"});
    dialogs->answer = std::nullopt;
    EXPECT_EQ(call("voices_import_pick").json_text, "null");
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].title, "Import voices from a file");
    ASSERT_EQ(dialogs->asked[0].filters.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].filters[0].name, "Voiceprints");
    EXPECT_EQ(dialogs->asked[0].filters[0].extensions, std::vector<std::string>{"json"});

    dialogs->answer = p;
    EXPECT_EQ(call("voices_import_pick").json_text,
              R"({"path":")" + p + R"(","people":[{"name":"Ann","exists":true},{"name":"Änn","exists":false}]})");
    dialogs->answer = "sftp://host/prints.json";
    EXPECT_EQ(call("voices_import_pick").error_text(), "Not a local file");
}

// A file of thousands of people over a store of thousands: the pick and the import read the store
// once, not once per person in the file. Measured beside the plain work they can't do without
// (reading the file and the store once each), in the same run.
TEST_F(VoicesImport, ManyPeopleCostOneReadOfTheStore) {
    ready();
    constexpr size_t kPeople = 3000;
    with_db([&](sql::Db& db) {
        ASSERT_TRUE(db.run("BEGIN").ok());
        for (size_t i = 0; i < kPeople; ++i)
            ASSERT_TRUE(voices::insert_person(db, "Known " + std::to_string(i), unit(192, i % 192)).ok());
        ASSERT_TRUE(db.run("COMMIT").ok());
    });
    // Every other name of the file is known already (in another ASCII case).
    std::vector<std::string> names;
    for (size_t i = 0; i < kPeople; ++i) names.push_back((i % 2 ? "KNOWN " : "New ") + std::to_string(i));
    const std::string p = file(names);

    using Steady = std::chrono::steady_clock;
    const auto ref_start = Steady::now();
    auto entries = read_voiceprints_file(p);
    ASSERT_TRUE(entries.ok());
    ASSERT_TRUE(with_db([](sql::Db& db) { return voices::load_people(db).ok(); }));
    const auto reference = Steady::now() - ref_start;

    dialogs->answer = p;
    const auto pick_start = Steady::now();
    Json picked = value("voices_import_pick");
    const auto pick = Steady::now() - pick_start;
    ASSERT_EQ(picked["people"].size(), kPeople);
    size_t exists = 0;
    for (const auto& person : picked["people"]) {
        const std::string name = person["name"].get<std::string>();
        EXPECT_EQ(person["exists"].get<bool>(), name.rfind("KNOWN ", 0) == 0) << name;
        exists += person["exists"].get<bool>();
    }
    EXPECT_EQ(exists, kPeople / 2);
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(pick, 5 * reference + 500ms) << "pick " << ms(pick) << " ms, reading once " << ms(reference) << " ms";

    // Every known name ticked, and ten new ones (each new person is a write of its own).
    Json ticked = Json::array();
    size_t fresh = 0;
    for (const auto& n : names)
        if (n.rfind("KNOWN ", 0) == 0 || fresh++ < 10) ticked.push_back(n);
    EXPECT_EQ(import(p, ticked), 10);
    EXPECT_EQ(count("SELECT count(*) FROM people"), int64_t(kPeople + 10));
    EXPECT_EQ(import(p, ticked), 0);
}

}  // namespace
}  // namespace mondrel::commands_voices
