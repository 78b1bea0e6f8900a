// The whole dictation road through the running program: the user holds Ctrl+Space under a
// private X server, the test microphone plays a spoken clip, a speech server on 127.0.0.1
// answers, and the dictation lands in the history.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "core/sqlite.hpp"
#include "hotkey/xtestkit.hpp"
#include "local/speech_fixture.hpp"
#include "net/fake_server.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {
using testkit::wait_for;

std::optional<std::string> newest_dictation(const stdfs::path& db_path) {
    if (!stdfs::exists(db_path)) return std::nullopt;
    sql::OpenOptions o;
    o.create = false;
    o.wal = false;
    auto db = sql::Db::open(db_path, o);
    if (!db) return std::nullopt;
    auto v = (*db)->scalar("SELECT text FROM dictations WHERE status = 'ok' ORDER BY id DESC LIMIT 1");
    if (!v || !*v) return std::nullopt;
    if (auto s = std::get_if<std::string>(&**v)) return *s;
    return std::nullopt;
}
// The program on `dir` as a headless test copy with the test microphone, under this test's X
// server. The copy ends with SIGTERM when it goes, also when an assertion ends the test early.
testkit::HeadlessOptions road_options(const stdfs::path& dir) {
    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_FAKE_MIC", MONDREL_SPEECH_WAV},
             {"MONDREL_NO_INSERT", "1"},
             {"MONDREL_TONES_SILENT", "1"},
             // No session bus: key look-ups answer at once instead of starting a keyring.
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
    o.unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"};
    o.bridge_limit = 20s;
    return o;
}

// True when the program ended within 10 s of SIGTERM.
bool stop(testkit::HeadlessProgram& program) {
    ::kill(program.pid(), SIGTERM);
    return program.ended_within(10s).has_value();
}

std::string custom_speech_settings(const std::string& url, const std::string& dictation) {
    return R"({"schema": 8, "speech": {"primary": "custom-1", "fallback": null, "custom": [)"
           R"({"id": "custom-1", "name": "Test speech", "base_url": ")" +
           url + R"(", "model": "test-model", "header": ""}]}, "dictation": )" + dictation + "}";
}
}  // namespace

TEST(DictationRoad, HeldKeyBecomesAHistoryRowThroughTheProgram) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testnet::FakeServer srv;
    srv.set_default(testnet::Reply{200, {{"Content-Type", "application/json"}}, R"({"text":"hello from the test"})"});

    testkit::TempDir d;
    stdfs::create_directories(d / "data");
    testkit::write_text(d / "data" / "settings.json", custom_speech_settings(srv.url("/v1"), "{}"));

    testkit::HeadlessProgram program(d / "data", d.path(), road_options(d.path()));
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = d / "data" / "logs" / "mondrel.log";

    xtest::Client user;
    ASSERT_TRUE(user.ok());
    // The program holds Ctrl+Space once its hotkeys are registered.
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);

    user.press("Control_L");
    user.press("space");
    std::this_thread::sleep_for(1500ms);
    user.release("space");
    user.release("Control_L");

    ASSERT_TRUE(srv.wait_requests(1, 20s));
    auto reqs = srv.requests();
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/audio/transcriptions");
    std::optional<std::string> text;
    EXPECT_TRUE(wait_for([&] { return (text = newest_dictation(d / "data" / "history.db")).has_value(); }, 15s));
    if (text) {
        EXPECT_NE(text->find("hello from the test"), std::string::npos) << *text;
    }

    EXPECT_TRUE(stop(program));
}

// The server auto-repeats the held key quickly while the program shares one busy processor:
// every hold is one recording, never a quick tap or a hands-free start of a phantom press.
// MONDREL_TEST_HOLDS sets the number of holds (150 for the long run by hand).
TEST(DictationRoad, EveryHoldUnderAutoRepeatAndLoadIsOneRecording) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testnet::FakeServer srv;
    srv.set_default(testnet::Reply{200, {{"Content-Type", "application/json"}}, R"({"text":"hello from the test"})"});
    testkit::TempDir d;
    stdfs::create_directories(d / "data");
    testkit::write_text(d / "data" / "settings.json",
                        custom_speech_settings(srv.url("/v1"), R"({"hands_free": "tap"})"));
    testkit::HeadlessProgram program(d / "data", d.path(), road_options(d.path()));
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = d / "data" / "logs" / "mondrel.log";
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);
    user.set_auto_repeat(5, 1);  // a repeat every millisecond once a key is held for 5 ms

    const char* n = std::getenv("MONDREL_TEST_HOLDS");
    const int holds = n ? std::atoi(n) : 40;
    {
        xtest::OneBusyCpu busy(3, {program.pid()});
        for (int i = 0; i < holds; ++i) {
            user.press("Control_L");
            user.press("space");
            std::this_thread::sleep_for(400ms);  // the hold, well past the quick-tap limit
            user.release("space");
            user.release("Control_L");
            std::this_thread::sleep_for(30ms);  // between holds
        }
        EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "recording stopped") >= holds; }, 60s));
    }
    // A phantom press would come after the last release: give it time to show.
    EXPECT_FALSE(wait_for([&] { return testkit::lines_with(log, "recording started") > holds; }, 1s));
    EXPECT_EQ(testkit::lines_with(log, "recording started"), holds);
    EXPECT_EQ(testkit::lines_with(log, "quick tap"), 0);
    EXPECT_EQ(testkit::lines_with(log, "tap: hands-free"), 0);
    EXPECT_TRUE(stop(program));
}

// A downloaded local model as the primary: the program loads it while it starts, so the first
// take finds it loaded and nothing loads it again.
TEST(DictationRoad, FirstTakeFindsTheLocalModelLoaded) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    speech_test::ModelsFolder models;  // MONDREL_MODELS_DIR for the program too
    models.install("transducer", "parakeet-v2");
    models.support();
    testkit::TempDir d;
    stdfs::create_directories(d / "data");
    testkit::write_text(d / "data" / "settings.json",
                        R"({"schema": 8, "speech": {"primary": "local:parakeet-v2", "fallback": null}})");
    testkit::HeadlessProgram program(d / "data", d.path(), road_options(d.path()));
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = d / "data" / "logs" / "mondrel.log";
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "model parakeet-v2: loaded in") == 1; }, 20s));

    xtest::Client user;
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);
    user.press("Control_L");
    user.press("space");
    std::this_thread::sleep_for(1500ms);
    user.release("space");
    user.release("Control_L");
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "recording stopped") == 1; }, 10s));
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "inserted via") + testkit::lines_with(log, "no speech") +
                                          testkit::lines_with(log, "likely hallucination") >= 1; },
                         20s));
    EXPECT_EQ(testkit::lines_with(log, "loaded in"), 1);
    EXPECT_TRUE(stop(program));
}
