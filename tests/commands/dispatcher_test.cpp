#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/contract.hpp"
#include "commands/diagnostics_cmd.hpp"
#include "commands/dispatcher.hpp"
#include "commands/info.hpp"
#include "commands/ui_font.hpp"
#include "core/installed.hpp"
#include "core/thread.hpp"
#include "core/version.hpp"
#include "keys/keys.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/commands.hpp"
#include "testkit/held_secrets.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Calls a command and waits for its one answer; nullopt when the name is unknown.
std::optional<Answer> call(Dispatcher& d, std::string_view name, Body body = Json::object(), std::string label = "main") {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    if (!d.invoke(name, std::move(body), label, [p](Answer a) { p->set_value(std::move(a)); })) return std::nullopt;
    if (f.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
    return f.get();
}

struct Fixture {
    Env env;
    Dispatcher d{env};
    Fixture() {
        env.state_registered = true;
        env.data_dir = "/tmp/qvr-data";
        register_info_commands(d);
    }
};

}  // namespace

TEST(Dispatcher, TableHasEveryCommandOnce) {
    auto& all = all_commands();
    EXPECT_EQ(all.size(), 217u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& c) { return c.kind == Kind::Async; }), 41);
    Fixture f;
    for (auto& c : all) {
        auto a = call(f.d, c.name);
        ASSERT_TRUE(a.has_value()) << c.name;
        if (a->kind == Answer::Kind::Error) {
            EXPECT_EQ(a->error_text().find("not found"), std::string::npos) << c.name;
        }
    }
    // Bodies that later work owns say so plainly; guarded ones answer their guard first.
    EXPECT_EQ(call(f.d, "usage_report")->error_text(), "Not available yet: usage_report");
    EXPECT_EQ(call(f.d, "notes_get", Json{{"id", 1}})->error_text(), "Still starting; try again in a moment");
    EXPECT_EQ(call(f.d, "search_query")->error_text(), "Still starting");
}

TEST(Dispatcher, UnknownNamesAreNotFoundAsSent) {
    Fixture f;
    for (std::string name : std::vector<std::string>{"App_info", "app_info ", "appinfo", "abcdef", std::string(28, 'a'), "", "notes/get",
                             std::string("app_inf\xff")}) {
        EXPECT_FALSE(call(f.d, name).has_value()) << name;
    }
    EXPECT_EQ(not_found_sentence("App_info"), "Command App_info not found");
    EXPECT_EQ(not_found_sentence("app_info "), "Command app_info  not found");
}

TEST(Dispatcher, ArgumentErrorsComeBeforeTheGuard) {
    Fixture f;
    testkit::CommandBorrower borrow(f.d);
    const std::string note_get = borrow(Kind::Sync, Guard::NotesCore, [](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        if (auto g = c.guard(); !g) return Answer::error(g.error().message);
        return Answer::value(Json(*id));
    });
    const std::string limits = borrow(Kind::Sync, Guard::None, [](Call& c) {
        auto n = c.u32("count");
        if (!n) return Answer::error(n.error().message);
        auto label = c.opt_text("label");
        if (!label) return Answer::error(label.error().message);
        return Answer::value(Json{{"count", *n}, {"label", label->value_or("none")}});
    });
    struct Case {
        std::string name;
        Body body;
        std::string expect;
    } cases[] = {
        {note_get, Json::object(), "invalid args `id` for command `" + note_get + "`: command " + note_get + " missing required key id"},
        {note_get, Bytes{1, 2}, "invalid args `id` for command `" + note_get + "`: command " + note_get + " expected a value for key id but the IPC call used a bytes payload"},
        {note_get, Json{{"id", "7"}}, "invalid args `id` for command `" + note_get + "`: invalid type: string \"7\", expected i64"},
        {note_get, Json{{"id", nullptr}}, "invalid args `id` for command `" + note_get + "`: invalid type: null, expected i64"},
        {note_get, Json::array({1}), "invalid args `id` for command `" + note_get + "`: command " + note_get + " missing required key id"},
        {note_get, Json{{"id", 7}}, "Still starting; try again in a moment"},
        {limits, Json{{"count", -1}}, "invalid args `count` for command `" + limits + "`: invalid value: integer `-1`, expected u32"},
        {limits, Json{{"count", 2.5}}, "invalid args `count` for command `" + limits + "`: invalid type: floating point `2.5`, expected u32"},
        {limits, Json{{"count", 4294967296}}, "invalid args `count` for command `" + limits + "`: invalid value: integer `4294967296`, expected u32"},
        {limits, Json{{"count", 3}, {"label", 5}}, "invalid args `label` for command `" + limits + "`: invalid type: integer `5`, expected a string"},
    };
    for (auto& c : cases) {
        auto a = call(f.d, c.name, c.body);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->kind, Answer::Kind::Error) << c.expect;
        EXPECT_EQ(a->error_text(), c.expect);
    }
    // Extra keys and null optionals act as absent.
    auto ok = call(f.d, limits, Json{{"count", 3}, {"label", nullptr}, {"extra", true}});
    EXPECT_EQ(ok->json_text, R"({"count":3,"label":"none"})");
    f.env.notes_ready = [] { return true; };
    EXPECT_EQ(call(f.d, note_get, Json{{"id", 7}})->json_text, "7");
}

TEST(Dispatcher, ArgumentStructReadsInOrderWithEachReadersError) {
    struct Args {
        int64_t id;
        std::string key;
        std::optional<uint64_t> index;
        std::optional<bool> following;
        static constexpr auto fields() {
            return std::tuple{field("id", &Args::id), field("key", &Args::key), field("index", &Args::index),
                              field("following", &Args::following)};
        }
    };
    Env env;
    const CommandInfo info{"test_args", Kind::Sync, Guard::None};
    auto read = [&](Body body) {
        Call c(info, std::move(body), "main", env);
        return c.read_args<Args>();
    };
    auto a = read(Json{{"id", 4}, {"key", "S1"}, {"following", true}});
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->id, 4);
    EXPECT_EQ(a->key, "S1");
    EXPECT_FALSE(a->index.has_value());
    EXPECT_EQ(a->following, std::optional<bool>(true));
    struct Case {
        Body body;
        std::string expect;
    } cases[] = {
        {Json::object(), "invalid args `id` for command `test_args`: command test_args missing required key id"},
        {Json{{"id", 1}, {"key", 2}, {"index", -1}}, "invalid args `key` for command `test_args`: invalid type: integer `2`, expected a string"},
        {Json{{"id", 1}, {"key", "k"}, {"index", -1}}, "invalid args `index` for command `test_args`: invalid value: integer `-1`, expected u64"},
        {Json{{"id", 1}, {"key", "k"}, {"following", "yes"}}, "invalid args `following` for command `test_args`: invalid type: string \"yes\", expected a boolean"},
        {Bytes{1}, "invalid args `id` for command `test_args`: command test_args expected a value for key id but the IPC call used a bytes payload"},
    };
    for (auto& c : cases) {
        auto r = read(c.body);
        ASSERT_FALSE(r) << c.expect;
        EXPECT_EQ(r.error().message, c.expect);
    }
    // A failure turned into a command's answer keeps its sentence.
    EXPECT_EQ(Answer(read(Json::object()).error()).error_text(), cases[0].expect);
}

// A body wired to a name the table lacks, or reading another command's arguments, is a mistake
// in the program: the start stops at once and says which.
TEST(DispatcherDeathTest, ABodyForANameNotInTheTableStopsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Env env;
            Dispatcher d(env);
            d.set_handler("notes_renam", [](Call&) { return Answer::null(); });
        },
        "a body is set for the command `notes_renam`, which is not in the command table");
    EXPECT_DEATH(
        {
            Env env;
            Dispatcher d(env);
            d.set_handler("notes_delete", [](Call&, const args::NotesRename&) { return Answer::null(); });
        },
        "the body of the command `notes_delete` reads arguments other than those its row in the command table declares");
}

TEST(Dispatcher, AsyncCommandsAnswerLaterAndBlockingWorkReportsAClosedChannel) {
    Fixture f;
    testkit::CommandBorrower borrow(f.d, {"app_info"});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::string> order;
    std::mutex m;
    const std::string slow_async = borrow(Kind::Async, Guard::None, [released](Call&) {
        released.wait();
        return Answer::value(Json("slow"));
    });
    const std::string dead_worker = borrow(Kind::Async, Guard::None, [](Call&) {
        auto r = Dispatcher::blocking([]() -> Result<Json> { throw std::runtime_error("worker died"); });
        if (!r) return Answer::error(r.error().message);
        return Answer::value(*r);
    });
    const std::string bytes = borrow(Kind::Sync, Guard::None, [](Call&) { return Answer::raw({0, 255, 10}); });

    std::promise<void> slow_done;
    ASSERT_TRUE(f.d.invoke(slow_async, Json::object(), "main", [&](Answer) {
        std::lock_guard lk(m);
        order.push_back("slow");
        slow_done.set_value();
    }));
    ASSERT_TRUE(f.d.invoke("app_info", Json::object(), "main", [&](Answer) {
        std::lock_guard lk(m);
        order.push_back("app_info");
    }));
    release.set_value();
    ASSERT_EQ(slow_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"app_info", "slow"}));

    EXPECT_EQ(call(f.d, dead_worker)->error_text(), "channel closed");
    auto b = call(f.d, bytes);
    EXPECT_EQ(b->kind, Answer::Kind::Bytes);
    EXPECT_EQ(b->bytes, (Bytes{0, 255, 10}));
}

// A settings change whose save fails answers the save's error, wherever in the command the save
// ran; a later good save in the same command wrote it all, and a command's own error stands.
TEST(Dispatcher, ASettingsChangeThatWasNotSavedAnswersTheSavesError) {
    testkit::TempDir data;
    auto app = state::AppState::create(data.path());
    Fixture f;
    testkit::CommandBorrower borrow(f.d);
    const stdfs::path tmp = data / "settings.json.tmp";
    auto change = [app](const std::string& name) {
        app->update_settings([&](settings::Settings& s) { s.profile.name = name; });
    };
    struct Case {
        std::string what;
        Kind kind;
        Handler h;
        std::string answer;  // the error's sentence, or "" for the handler's own value
    };
    const Case cases[] = {
        {"a sync command", Kind::Sync, [&](Call&) { change("Ade"); return Answer::null(); },
         "Couldn't save the settings: Is a directory (os error 21)"},
        {"work handed to a thread of its own", Kind::Async,
         [&](Call&) {
             auto r = Dispatcher::blocking([&]() -> Result<Json> {
                 change("Bex");
                 return Json(nullptr);
             });
             return r ? Answer::value(*r) : Answer::error(r.error().message);
         },
         "Couldn't save the settings: Is a directory (os error 21)"},
        // On the command pool each save is waited for, so the block is gone for the second.
        {"a later good save", Kind::Async,
         [&](Call&) {
             change("Cato");
             stdfs::remove(tmp);
             change("Cato");
             stdfs::create_directory(tmp);
             return Answer::null();
         },
         ""},
        {"the command's own error", Kind::Sync,
         [&](Call&) {
             change("Dov");
             return Answer::error("Something else went wrong");
         },
         "Something else went wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::create_directory(tmp);
        const std::string name = borrow(c.kind, Guard::None, c.h);
        const Answer a = *call(f.d, name);
        if (c.answer.empty()) {
            EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        } else {
            EXPECT_EQ(a.error_text(), c.answer);
        }
    }
    // The sync commands ran on this thread: their watch is closed again, and a save here only logs.
    EXPECT_EQ(state::SaveWatch::current(), nullptr);
    stdfs::remove(tmp);
}

// A synchronous command runs where the call arrives (the window thread); its settings change
// is saved behind it, and its answer, the saved record or the save's error, follows the save.
TEST(Dispatcher, ASyncCommandDoesNotWaitForItsSettingsSave) {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    std::string failing;
    auto app = std::make_shared<state::AppState>(
        "/nonexistent", settings::Settings::defaults(), [&](const stdfs::path&, const settings::Settings&) -> Status {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return !held; });
            if (!failing.empty()) return Error(failing);
            return {};
        });
    Fixture f;
    testkit::CommandBorrower borrow(f.d);
    const std::string name = borrow(Kind::Sync, Guard::None, [app](Call&) {
        auto after = app->update_settings([](settings::Settings& s) { s.profile.name = "Wren"; });
        return Answer::value(Json(after.profile.name));
    });
    for (const std::string cause : {"", "No space left on device (os error 28)"}) {
        SCOPED_TRACE(cause);
        {
            std::lock_guard lk(m);
            held = true;
            failing = cause;
        }
        auto p = std::make_shared<std::promise<Answer>>();
        auto answered = p->get_future();
        ASSERT_TRUE(f.d.invoke(name, Json::object(), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        // invoke came back with the save still held: nothing waited for it here.
        EXPECT_EQ(answered.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(app->settings().profile.name, "Wren");
        {
            std::lock_guard lk(m);
            held = false;
        }
        cv.notify_all();
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
        const Answer a = answered.get();
        if (cause.empty()) {
            EXPECT_EQ(a.json_text, "\"Wren\"");
        } else {
            EXPECT_EQ(a.error_text(), "Couldn't save the settings: " + cause);
        }
    }
}

// The end of the program: the stop waits for the command in hand (its answer goes out), names a
// worker still held past the limit, and a command after the stop is answered with an error.
TEST(Dispatcher, StopWaitsForRunningCommandsAndRefusesLaterOnes) {
    Fixture f;
    testkit::CommandBorrower borrow(f.d, {"app_info"});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> short_started, held_started, held_done;
    std::atomic<int> finished{0};
    const std::string short_one = borrow(Kind::Async, Guard::None, [&](Call&) {
        if (finished.load() == 0) short_started.set_value();
        std::this_thread::sleep_for(200ms);  // the work in hand when the stop comes
        ++finished;
        return Answer::value(Json("done"));
    });
    const std::string held = borrow(Kind::Blocking, Guard::None, [&, released](Call&) {
        held_started.set_value();
        released.wait();
        return Answer::value(Json("late"));
    });
    std::promise<Answer> short_answer;
    ASSERT_TRUE(f.d.invoke(short_one, Json::object(), "main", [&](Answer a) { short_answer.set_value(std::move(a)); }));
    ASSERT_TRUE(f.d.invoke(held, Json::object(), "main", [&](Answer) { held_done.set_value(); }));
    ASSERT_EQ(short_started.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(held_started.get_future().wait_for(10s), std::future_status::ready);

    const auto left = f.d.stop(600ms);
    EXPECT_EQ(finished.load(), 1);
    auto a = short_answer.get_future();
    ASSERT_EQ(a.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(a.get().json_text, "\"done\"");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("mondrel-blk-", 0), 0u) << left[0];

    auto refused = call(f.d, short_one);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error_text(), "The program is ending");
    EXPECT_EQ(finished.load(), 1);
    // The held command still answers once let go.
    release.set_value();
    EXPECT_EQ(held_done.get_future().wait_for(10s), std::future_status::ready);
}

// A command that reads secrets never runs on the thread the calls arrive on (the main loop): while
// the keyring holds it, that thread keeps answering cheap commands.
TEST(Dispatcher, SecretReadsLeaveTheMainLoopFree) {
    testkit::HeldSecretStore store;
    Installed<keys::KeyStore> key_store(&store);
    testkit::TempDir dir;
    auto st = std::make_shared<state::AppState>(dir.path(), settings::Settings::defaults());
    Fixture f;
    f.env.state = st.get();
    register_diagnostics_command(f.d);

    std::promise<Answer> report, info;
    std::thread main_loop([&] {
        f.d.invoke("diagnostics", Json::object(), "main", [&](Answer a) { report.set_value(std::move(a)); });
        f.d.invoke("app_info", Json::object(), "main", [&](Answer a) { info.set_value(std::move(a)); });
    });
    auto info_answer = info.get_future();
    EXPECT_EQ(info_answer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(testkit::wait_for([&] { return store.calls() > 0; }, 5s));
    store.let_go();
    main_loop.join();
    auto report_answer = report.get_future();
    ASSERT_EQ(report_answer.wait_for(10s), std::future_status::ready);
    EXPECT_NE(report_answer.get().json_text.find("Language models set up: none"), std::string::npos);
}

TEST(InfoCommands, AppInfoNoticesAndLicence) {
    Env env;
    Dispatcher d(env);
    register_info_commands(d);
    EXPECT_EQ(call(d, "app_info")->error_text(),
              "state not managed for field `state` on command `app_info`. You must call `.manage()` before using this command");
    env.state_registered = true;
    env.data_dir = "/home/u/.local/share/com.fenwarp.mondrel";
    auto info = json::parse_ordered(call(d, "app_info", Json{{"ignored", 1}})->json_text);
    ASSERT_TRUE(info.ok());
    std::vector<std::string> keys;
    for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "data_dir", "windows_name"}));
    EXPECT_EQ((*info)["version"], "0.7.8");
    EXPECT_EQ((*info)["data_dir"], "/home/u/.local/share/com.fenwarp.mondrel");
    EXPECT_TRUE((*info)["windows_name"].is_string());

    auto n1 = call(d, "third_party_notices")->json_text;
    auto n2 = call(d, "third_party_notices")->json_text;
    EXPECT_EQ(n1, n2);
    std::string notices = json::parse(n1)->get<std::string>();
    EXPECT_EQ(notices.rfind("# ", 0), 0u);
    for (auto lib : {"## SQLite", "## curl", "## OpenSSL", "## sherpa-onnx", "## ONNX Runtime", "## Svelte", "## ICU"})
        EXPECT_NE(notices.find(std::string(lib) + "\n"), std::string::npos) << lib;
    std::string licence = json::parse(call(d, "license_text")->json_text)->get<std::string>();
    EXPECT_EQ(licence, json::parse(call(d, "license_text")->json_text)->get<std::string>());
    EXPECT_NE(licence.find("Copyright (c) 2026 the Quevra Voice authors"), std::string::npos);
    EXPECT_EQ(call(d, "diagnostics")->error_text(), "Still starting; try again in a moment");
    testkit::TempDir dir;
    state::AppState app(dir.path(), settings::Settings{});
    env.state = &app;
    std::string report = json::parse(call(d, "diagnostics")->json_text)->get<std::string>();
    EXPECT_EQ(report.rfind("Quevra Voice 0.7.8\n", 0), 0u);
    EXPECT_NE(report.find("\nRecording bar: not created\n"), std::string::npos);
}

TEST(InfoCommands, UiFontKeepsTheLatestShortenedReport) {
    Fixture f;
    std::string label30(30, 'p');
    EXPECT_EQ(call(f.d, "ui_font", Json{{"label", label30}, {"font", "Geist"}})->json_text, "null");
    EXPECT_EQ(call(f.d, "ui_font", Json{{"label", label30}, {"font", std::string(50, 'x')}})->json_text, "null");
    auto fonts = ui_fonts();
    ASSERT_EQ(fonts.count(std::string(20, 'p')), 1u);
    EXPECT_EQ(fonts[std::string(20, 'p')], std::string(40, 'x'));
    EXPECT_EQ(call(f.d, "ui_font", Json{{"label", "pill"}})->error_text(),
              "invalid args `font` for command `ui_font`: command ui_font missing required key font");
}

namespace {
// The stack size of the calling thread, as the system reports it.
size_t own_stack_bytes() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}
}  // namespace

// A command that hands its blocking work to a thread of its own holds no worker while it waits:
// more such commands than the runtime has workers all run at once. Each thread is unnamed with a
// 2 MiB stack, answers the call itself, and the dispatcher's stop waits for it.
TEST(Dispatcher, WorkOnItsOwnThreadHoldsNoWorkerAndTheStopJoinsIt) {
    Fixture f;
    testkit::CommandBorrower borrow(f.d, {"app_info"});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> waiting{0};
    std::atomic<size_t> stack{0};
    std::atomic<bool> named{false};
    const std::string held = borrow(Kind::Async, Guard::None, [&, released](Call& c) {
        return Dispatcher::blocking(c, [&, released]() -> Answer {
            stack = own_stack_bytes();
            if (!current_thread_name().empty()) named = true;
            ++waiting;
            released.wait();
            return Answer::value(Json("done"));
        });
    });
    constexpr int kCalls = 6;  // the runtime has four workers
    std::vector<std::promise<Answer>> answers(kCalls);
    for (auto& a : answers)
        ASSERT_TRUE(f.d.invoke(held, Json::object(), "main", [&a](Answer x) { a.set_value(std::move(x)); }));
    ASSERT_TRUE(testkit::wait_for([&] { return waiting.load() == kCalls; }, 10s)) << waiting.load();
    EXPECT_EQ(stack.load(), kWorkStackBytes);
    EXPECT_FALSE(named.load());
    // Another command still finds a free worker.
    EXPECT_EQ(call(f.d, "app_info")->kind, Answer::Kind::Value);

    const auto left = f.d.stop(1s);
    EXPECT_EQ(left, std::vector<std::string>(kCalls, "(unnamed)"));
    release.set_value();
    for (auto& a : answers) {
        auto fut = a.get_future();
        ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(fut.get().json_text, "\"done\"");
    }
}

// What the work's thread answers: the work's value or error; "channel closed" when it ends by an
// exception; the same when no dispatcher runs the call and the caller waits for it.
TEST(Dispatcher, WorkOnItsOwnThreadAnswersItsResultOrAClosedChannel) {
    struct Case {
        std::string what;
        std::function<Answer()> work;
        std::string answer;  // the JSON text, or the error sentence
    };
    const Case cases[] = {
        {"a value", [] { return Answer::value(Json(7)); }, "7"},
        {"an error", [] { return Answer::error("The audio devices didn't respond"); }, "The audio devices didn't respond"},
        {"an exception", []() -> Answer { throw std::runtime_error("worker died"); }, "channel closed"},
    };
    Fixture f;
    testkit::CommandBorrower borrow(f.d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = borrow(Kind::Async, Guard::None, [&c](Call& call) { return Dispatcher::blocking(call, c.work); });
        const Answer a = *call(f.d, name);
        EXPECT_EQ(a.kind == Answer::Kind::Error ? a.error_text() : a.json_text, c.answer);

        Env env;
        Call own(*find_command(name), Json::object(), "main", env);
        const Answer b = Dispatcher::blocking(own, c.work);
        EXPECT_FALSE(own.deferred());
        EXPECT_EQ(b.kind == Answer::Kind::Error ? b.error_text() : b.json_text, c.answer);
    }
}

// A thread with a stack the system can't give is refused with the system's error.
TEST(OwnedThreads, AStackTooLargeToReserveIsRefused) {
    OwnedThreads owner;
    std::atomic<bool> ran{false};
    EXPECT_THROW(owner.start("", OwnedThreads::Body([&](std::stop_token) { ran = true; }), size_t{1} << 60),
                 std::system_error);
    EXPECT_TRUE(owner.start("", OwnedThreads::Body([&](std::stop_token) { ran = true; }), kWorkStackBytes));
    EXPECT_TRUE(owner.join_for(10s).empty());
    EXPECT_TRUE(ran.load());
}
