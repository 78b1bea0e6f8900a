// The History screen's commands over a real history.db, a dictation engine with a fake clipboard
// and recording fakes for the tray, the main window and the typing thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "commands/fake_links.hpp"
#include "testkit/fake_ports.hpp"
#include "core/installed.hpp"
#include "../dictation/dictation_fixture.hpp"
#include "commands_dictation/dictation_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "dictation/process.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "history/totals.hpp"
#include "insert/clipboard.hpp"
#include "keys/keys.hpp"
#include "lib/background.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "platform/secrets.hpp"
#include "state/app_state.hpp"
#include "testkit/fakes/clipboard.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;

namespace {

const std::string kRecording("OggS\0\x02\x00\x00saved take\xff\x01", 20);

struct Fixture {
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> app = state::AppState::create(tmp.path());
    std::shared_ptr<history::Shared> history = std::make_shared<history::Shared>(history::kLockName);
    std::shared_ptr<platform::FakeClipboard> clip = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<dictation::DictationEngine> engine;
    testkit::FakePorts ports;
    std::shared_ptr<commands::testing::FakeLinks> links = std::make_shared<commands::testing::FakeLinks>();
    Env env;
    std::unique_ptr<Dispatcher> d;

    std::mutex m;
    int tray_refreshes = 0;
    std::vector<std::string> window_log;  // "hide main", "insert <text>"

    Fixture() {
        auto db = history::open_db(tmp / "history.db");
        EXPECT_TRUE(db.ok());
        **history->lock() = std::move(db).value();
        auto worker = insert::clipboard::spawn_worker([c = clip] { return c->backend(); });
        engine = std::make_shared<dictation::DictationEngine>(
            net::shared_runtime(), make_channel<audio::capture::CaptureCmd>(),
            std::make_shared<audio::capture::InputLevel>(0.0f), std::nullopt, app->settings_handle(), history, worker,
            net::Client(), std::make_shared<dictation::testing::RecordingUi>(), real_clock());
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = tmp.path().string();
        env.dictation_ready = [this] { return app->dictation_engine().ok(); };
        links->ports = &ports.ports();
        ports.on.refresh_tray = [this] {
            std::lock_guard g(m);
            ++tray_refreshes;
        };
        links->on.hide_main = [this] {
            std::lock_guard g(m);
            window_log.push_back("hide main");
        };
        links->on.retry_deps = [](std::shared_ptr<dictation::DictationEngine> e) {
            return dictation::default_retry_deps(std::move(e));
        };
        d = std::make_unique<Dispatcher>(env);
        register_history_commands(*d, links);
    }
    ~Fixture() { (void)insert::clipboard::quit(**engine->clipboard.lock_or_die()); }

    void start() { ASSERT_TRUE(app->set_dictation_engine(engine)); }

    Answer call(std::string_view name, Json body = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(20s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    json::OJson value(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        if (a.kind != Answer::Kind::Value) return nullptr;
        return json::parse_ordered(a.json_text).value();
    }
    std::string error(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << a.json_text;
        return a.kind == Answer::Kind::Error ? a.error_text() : "";
    }

    sql::Db& db() { return ***history->lock(); }
    int64_t add(const std::string& text, const std::string& status = "ok", std::optional<int64_t> total_ms = 500,
                std::optional<std::string> audio = std::nullopt, std::string created = "") {
        if (created.empty()) created = history::today() + "T09:00:00+00:00";
        auto st = db().prepare(
            "INSERT INTO dictations (created_at, text, raw_text, duration_ms, total_ms, provider, model, inserted_via, "
            "audio_path, status) VALUES (?1, ?2, ?2, 1000, ?3, 'groq', 'whisper', 'paste', ?4, ?5)");
        EXPECT_TRUE(st.ok());
        st->bind(1, created).bind(2, text).bind(3, total_ms).bind(4, audio).bind(5, status);
        auto r = st->run();
        EXPECT_TRUE(r.ok()) << r.error().message;
        return db().last_insert_rowid();
    }
    int refreshes() {
        std::lock_guard g(m);
        return tray_refreshes;
    }
    std::vector<std::string> texts(const json::OJson& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["text"].get<std::string>());
        return out;
    }
};

Json list_args(const std::string& q, Json limit = 100, Json offset = 0) {
    return Json{{"query", q}, {"limit", limit}, {"offset", offset}};
}

}  // namespace

TEST(HistoryCommands, ListFiltersLiterallyPagesAndKeepsTheRowShape) {
    Fixture f;
    f.start();
    for (const char* t : {"50 apples", "50% off", "axb", "a_b", "back\\slash", "PLAIN words"}) f.add(t);

    struct Case {
        std::string query;
        std::vector<std::string> want;
    } cases[] = {
        {"50%", {"50% off"}},
        {"50", {"50% off", "50 apples"}},
        {"a_b", {"a_b"}},
        {"\\", {"back\\slash"}},
        {"%", {"50% off"}},
        {"plain", {"PLAIN words"}},
        {"", {"PLAIN words", "back\\slash", "a_b", "axb", "50% off", "50 apples"}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.texts(f.value("history_list", list_args(c.query))), c.want) << c.query;

    EXPECT_EQ(f.value("history_list", list_args("", 0, 0)), json::OJson::array());
    EXPECT_EQ(f.value("history_list", list_args("", 10, 6)), json::OJson::array());
    EXPECT_EQ(f.texts(f.value("history_list", list_args("", 2, 1))), (std::vector<std::string>{"back\\slash", "a_b"}));

    json::OJson rows = f.value("history_list", list_args("axb"));
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "text", "raw_text", "duration_ms", "start_lag_ms",
                                              "stop_ms", "encode_ms", "request_ms", "insert_ms", "total_ms", "provider",
                                              "model", "fallback_from", "target_app", "inserted_via", "audio_path",
                                              "status", "unenhanced_text", "enhance_ms", "enhance_status",
                                              "has_audio"}));
}

TEST(HistoryCommands, BadArgumentsAreRefusedBeforeAnythingRuns) {
    Fixture f;  // the core is not set: a bad argument is found first
    const std::string limit_err = "invalid args `limit` for command `history_list`: ";
    for (Json bad : {Json(-1), Json("100"), Json(2.5), Json(nullptr), Json(4294967296LL)})
        EXPECT_EQ(f.error("history_list", list_args("", bad)).rfind(limit_err, 0), 0u) << bad.dump();
    EXPECT_EQ(f.error("history_list", Json{{"query", ""}, {"limit", 1}}).rfind("invalid args `offset`", 0), 0u);
    EXPECT_EQ(f.error("history_delete", Json{{"id", "7"}}).rfind("invalid args `id` for command `history_delete`", 0),
              0u);
    EXPECT_EQ(f.refreshes(), 0);
    // Arguments in order, then the start-up guard.
    EXPECT_EQ(f.error("history_list", list_args("")), kStillStarting);
    for (const char* name : {"history_delete", "history_copy", "history_reinsert", "history_audio", "history_reveal",
                             "history_retry"})
        EXPECT_EQ(f.error(name, Json{{"id", 1}}), kStillStarting) << name;
    EXPECT_EQ(f.error("history_stats"), kStillStarting);
    EXPECT_EQ(f.error("history_clear"), kStillStarting);
    EXPECT_EQ(f.refreshes(), 0);
}

TEST(HistoryCommands, StatsTakeTheUpperMedianTodaysSuccessesAndTheRollingWeek) {
    Fixture f;
    f.start();
    EXPECT_EQ(f.value("history_stats"), json::OJson::parse(R"({"today":0,"typical_ms":null,"words_this_week":0})"));

    f.add("one", "ok", 100);
    EXPECT_EQ(f.value("history_stats")["typical_ms"], 100);
    f.add("two", "ok", 300);
    f.add("three", "ok", 200);
    f.add("four", "failed", 400);               // a failed take counts in the median, not in today
    f.add("untimed", "ok", std::nullopt);       // untimed: no part of the median
    f.add("old", "ok", 50, std::nullopt, "2020-01-01T10:00:00+00:00");  // other day: not today

    const std::string today = history::today();
    auto week = history::bounds_for(today, 7).value();
    auto back = [&](uint32_t n) { return history::bounds_for(today, n).value().current_from; };
    ASSERT_TRUE(history::add_daily_totals(f.db(), today, 10, 1, 1).ok());
    ASSERT_TRUE(history::add_daily_totals(f.db(), week.current_from, 5, 1, 1).ok());  // six days ago: in
    ASSERT_TRUE(history::add_daily_totals(f.db(), back(8), 1000, 1, 1).ok());         // seven days ago: out
    ASSERT_TRUE(history::add_daily_totals(f.db(), "2999-01-01", 7, 1, 1).ok());       // no upper bound

    // {50, 100, 300, 200, 400} sorted, index 5/2; today's ok rows: one, two, three, untimed.
    EXPECT_EQ(f.value("history_stats"), json::OJson::parse(R"({"today":4,"typical_ms":200,"words_this_week":22})"));

    EXPECT_EQ(f.value("history_clear"), nullptr);
    EXPECT_EQ(f.refreshes(), 1);
    EXPECT_EQ(f.value("history_stats"), json::OJson::parse(R"({"today":0,"typical_ms":null,"words_this_week":22})"));
}

TEST(HistoryCommands, StatsOfFourTimesIsTheUpperMiddle) {
    Fixture f;
    f.start();
    for (int64_t ms : {100, 300, 200, 400}) f.add("t", "ok", ms);
    EXPECT_EQ(f.value("history_stats")["typical_ms"], 300);
}

TEST(HistoryCommands, DeleteKeepsTheRecordingAndAlwaysRefreshesTheTray) {
    Fixture f;
    f.start();
    testkit::write_text(f.tmp / "qvr-1.ogg", kRecording);
    int64_t id = f.add("keep the file", "ok", 100, (f.tmp / "qvr-1.ogg").string());
    f.add("other");

    EXPECT_EQ(f.value("history_delete", Json{{"id", 987654}}), nullptr);
    EXPECT_EQ(f.refreshes(), 1);
    EXPECT_EQ(f.value("history_delete", Json{{"id", id}}), nullptr);
    EXPECT_EQ(f.refreshes(), 2);
    EXPECT_EQ(f.texts(f.value("history_list", list_args(""))), std::vector<std::string>{"other"});
    EXPECT_EQ(testkit::read_text(f.tmp / "qvr-1.ogg"), kRecording);

    // A failing statement answers the database's text and still refreshes the tray.
    ASSERT_TRUE(f.db().exec("DROP TABLE dictations").ok());
    EXPECT_NE(f.error("history_delete", Json{{"id", 1}}).find("no such table"), std::string::npos);
    EXPECT_EQ(f.refreshes(), 3);
}

TEST(HistoryCommands, APoisonedHistoryLockIsAnswered) {
    Fixture f;
    f.start();
    f.history->poison();
    EXPECT_EQ(f.error("history_list", list_args("")), kPoisonedText);
    EXPECT_EQ(f.error("history_audio", Json{{"id", 1}}), kPoisonedText);
}

TEST(HistoryCommands, AudioAnswersTheFileBytesOrASentence) {
    Fixture f;
    f.start();
    testkit::write_text(f.tmp / "qvr-a.ogg", kRecording);
    int64_t with = f.add("with", "ok", 1, (f.tmp / "qvr-a.ogg").string());
    int64_t without = f.add("without");
    int64_t gone = f.add("gone", "ok", 1, (f.tmp / "qvr-gone.ogg").string());

    Answer a = f.call("history_audio", Json{{"id", with}});
    ASSERT_EQ(a.kind, Answer::Kind::Bytes);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), kRecording);
    EXPECT_EQ(f.error("history_audio", Json{{"id", without}}), "No recording");
    EXPECT_EQ(f.error("history_audio", Json{{"id", gone}}), "The recording is gone");
    EXPECT_EQ(f.error("history_audio", Json{{"id", 424242}}), "Not found");
}

// The call arrives on the window's thread: a recording is read elsewhere, and the answer comes
// from there, so the windows keep drawing while megabytes are read.
TEST(HistoryCommands, AudioIsReadOffTheCallingThread) {
    Fixture f;
    f.start();
    testkit::write_text(f.tmp / "qvr-a.ogg", kRecording);
    const int64_t id = f.add("with", "ok", 1, (f.tmp / "qvr-a.ogg").string());
    auto answered_on = std::make_shared<std::promise<std::pair<std::thread::id, Answer>>>();
    auto fut = answered_on->get_future();
    ASSERT_TRUE(f.d->invoke("history_audio", Json{{"id", id}}, "main", [answered_on](Answer a) {
        answered_on->set_value({std::this_thread::get_id(), std::move(a)});
    }));
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    auto [thread, a] = fut.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_EQ(a.kind, Answer::Kind::Bytes);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), kRecording);
}

TEST(HistoryCommands, AudioRefusesALinkAtTheRecordingsPath) {
    Fixture f;
    f.start();
    testkit::TempDir outside;
    testkit::write_text(outside / "secret.txt", "not a recording");
    std::filesystem::create_symlink(outside / "secret.txt", f.tmp / "qvr-link.ogg");
    int64_t linked = f.add("linked", "ok", 1, (f.tmp / "qvr-link.ogg").string());

    EXPECT_EQ(f.error("history_audio", Json{{"id", linked}}), "The recording is gone");
    // Only the link is refused: a recording in a folder reached through a link still plays.
    std::filesystem::create_directory_symlink(outside.path(), f.tmp / "moved");
    testkit::write_text(outside / "qvr-b.ogg", kRecording);
    Answer a = f.call("history_audio", Json{{"id", f.add("moved", "ok", 1, (f.tmp / "moved" / "qvr-b.ogg").string())}});
    ASSERT_EQ(a.kind, Answer::Kind::Bytes);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), kRecording);
}

TEST(HistoryCommands, RevealHandsOverTheAbsolutePath) {
    Fixture f;
    f.start();
    std::vector<std::string> revealed;
    f.links->on.reveal = [&](const std::string& p) {
        revealed.push_back(p);
        return Status{};
    };
    testkit::write_text(f.tmp / "qvr-r.ogg", kRecording);
    // Stored relative to the working folder: the file manager gets the absolute path.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.tmp.path());
    int64_t id = f.add("reveal me", "ok", 1, std::string("qvr-r.ogg"));
    EXPECT_EQ(f.value("history_reveal", Json{{"id", id}}), nullptr);
    int64_t gone = f.add("gone", "ok", 1, std::string("qvr-missing.ogg"));
    EXPECT_EQ(f.error("history_reveal", Json{{"id", gone}}), "The file is gone");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(revealed, std::vector<std::string>{(f.tmp / "qvr-r.ogg").string()});
    EXPECT_EQ(f.error("history_reveal", Json{{"id", f.add("none")}}), "No recording");
    EXPECT_EQ(f.error("history_reveal", Json{{"id", 99999}}), "Not found");

    // The file manager's failure is the answer.
    f.links->on.reveal = [](const std::string&) -> Status { return Error("The system couldn't show the file (no bus)"); };
    int64_t abs_id = f.add("absolute", "ok", 1, (f.tmp / "qvr-r.ogg").string());
    EXPECT_EQ(f.error("history_reveal", Json{{"id", abs_id}}), "The system couldn't show the file (no bus)");
}

TEST(HistoryCommands, CopyIsAnOrdinaryCopyAndABusyClipboardIsSaid) {
    Fixture f;
    f.start();
    int64_t id = f.add("copy this text");
    EXPECT_EQ(f.value("history_copy", Json{{"id", id}}), nullptr);
    auto writes = f.clip->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_FALSE(writes[0].private_marks);
    ASSERT_FALSE(f.clip->content().empty());
    EXPECT_EQ(f.clip->content()[0].data, "copy this text");
    EXPECT_EQ(f.error("history_copy", Json{{"id", 31337}}), "Not found");

    // Another application holds the clipboard longer than the worker's 2 s.
    f.clip->block(true, 4s);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.error("history_copy", Json{{"id", id}}), "The clipboard was busy");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
    f.clip->block(false);
}

TEST(HistoryCommands, ReinsertAnswersAtOnceAndTypesAfterTheWindowHid) {
    Fixture f;
    f.start();
    ASSERT_TRUE(f.app->update_settings([](settings::Settings& s) { s.dictation.trailing_space = false; }).dictation.trailing_space == false);
    // The program's typing thread: 250 ms, then the engines' insert.
    testkit::FakePorts fake;
    auto& on = fake.on;
    std::promise<std::pair<std::string, std::chrono::steady_clock::time_point>> typed;
    on.insert_text = [&](const std::string& text, const settings::Settings& snap) {
        {
            std::lock_guard g(f.m);
            f.window_log.push_back("insert " + text + (snap.dictation.trailing_space ? " +space" : ""));
        }
        typed.set_value({text, std::chrono::steady_clock::now()});
    };
    f.links->on.reinsert = [&fake](std::string text, settings::Settings snap) {
        std::thread([&fake, text = std::move(text), snap = std::move(snap)] {
            lib::reinsert(fake.ports(), real_clock(), text, snap);
        }).detach();
    };
    int64_t id = f.add("type me again");

    EXPECT_EQ(f.error("history_reinsert", Json{{"id", 5555}}), "Not found");
    {
        std::lock_guard g(f.m);
        EXPECT_TRUE(f.window_log.empty());  // an unknown id leaves the window alone
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.value("history_reinsert", Json{{"id", id}}), nullptr);
    const auto answered = std::chrono::steady_clock::now();
    auto fut = typed.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto [text, at] = fut.get();
    EXPECT_EQ(text, "type me again");
    EXPECT_LT(answered, at);
    EXPECT_GE(at - t0, 250ms);
    std::lock_guard g(f.m);
    EXPECT_EQ(f.window_log, (std::vector<std::string>{"hide main", "insert type me again"}));
}

namespace {
struct RetryFixture : Fixture {
    testnet::FakeServer stt;
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    RetryFixture() {
        app->update_settings([this](settings::Settings& s) {
            s.speech.primary = "custom-stt";
            s.speech.fallback = std::nullopt;
            s.speech.custom = {settings::CustomProvider{"custom-stt", "Fake STT", stt.url("/v1"), "whisper-x", ""}};
            s.dictionary.replacements = {{"gonna", "going to"}};
        });
        testkit::write_text(tmp / "qvr-failed.ogg", kRecording);
    }
};
}  // namespace

TEST(HistoryCommands, RetryTakesTheLiveRoadAndRefreshesTheTray) {
    RetryFixture f;
    f.start();
    int64_t id = f.add("", "failed", 900, (f.tmp / "qvr-failed.ogg").string());
    f.stt.push(testnet::Reply{200, {}, R"({"text":"gonna try again"})"});

    json::OJson row = f.value("history_retry", Json{{"id", id}});
    auto reqs = f.stt.requests();
    ASSERT_EQ(reqs.size(), 1u);
    auto parts = testnet::split_multipart(reqs[0]);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].data, kRecording);
    EXPECT_EQ(row["id"], id);
    EXPECT_EQ(row["status"], "ok");
    EXPECT_EQ(row["text"], "going to try again");  // the dictionary of a live take
    EXPECT_EQ(row["raw_text"], "gonna try again");
    EXPECT_EQ(row["provider"], "custom-stt");
    EXPECT_EQ(f.refreshes(), 1);
    EXPECT_EQ(f.texts(f.value("history_list", list_args("again"))), std::vector<std::string>{"going to try again"});

    // A failure is answered unchanged, after the tray refresh.
    EXPECT_EQ(f.error("history_retry", Json{{"id", 8888}}), "Not found");
    EXPECT_EQ(f.refreshes(), 2);
    EXPECT_EQ(f.error("history_retry", Json{{"id", f.add("no audio", "failed")}}), "No recording for this item");
    EXPECT_EQ(f.refreshes(), 3);
}

TEST(HistoryCommands, RetryWhoseWorkerDiesAnswersChannelClosedWithoutRefresh) {
    RetryFixture f;
    f.start();
    int64_t id = f.add("", "failed", 900, (f.tmp / "qvr-failed.ogg").string());
    f.links->on.retry_deps = [](std::shared_ptr<dictation::DictationEngine> e) {
        dictation::RetryDeps d = dictation::default_retry_deps(std::move(e));
        d.transcribe = [](const settings::Settings&, stt::AudioClip) -> Result<dictation::RetryTranscript, std::string> {
            throw std::runtime_error("worker died");
        };
        return d;
    };
    EXPECT_EQ(f.error("history_retry", Json{{"id", id}}), "channel closed");
    EXPECT_EQ(f.refreshes(), 0);
}
