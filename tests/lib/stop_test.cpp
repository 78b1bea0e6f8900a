// The end of the real program: SIGTERM while it starts, right after the start and while a
// dictation take is in progress, headless and with its windows under a private X server; and
// with parts that can't be called off (a clipboard owner that never answers, a keyring that
// never answers). Each time the program ends with 0 within 5 s, leaves no bridge.json and no
// database journal for the next start to recover, and the next start finds its databases whole.
// And the wiring of the real start: which port members it leaves on their null implementation.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "hotkey/xtestkit.hpp"
#include "net/fake_server.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

enum class Moment { Starting, Started, Dictating };

struct Case {
    const char* name;
    bool desktop;
    Moment when;
    bool stuck_clipboard = false;
    // How long the speech server holds each request.
    std::chrono::milliseconds hold = 3000ms;
};

bool log_has(const stdfs::path& data, const std::string& what) {
    return testkit::lines_with(data / "logs" / "mondrel.log", what) > 0;
}

// The line the setup logs once "core-ready" has gone out and its last threads started.
constexpr const char* kStarted = "thread mondrel-recordings-cleanup started";

proc::Options options(const testkit::TempDir& d, bool desktop) {
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", (d / "data").string()},
                 {"MONDREL_LOG", "debug"},
                 {"MONDREL_FAKE_MIC", MONDREL_SPEECH_WAV},
                 {"MONDREL_NO_INSERT", "1"},
                 {"MONDREL_TONES_SILENT", "1"},
                 {"HOME", d.path().string()}};
    if (!desktop) o.env_set["MONDREL_HEADLESS"] = "1";
    o.env_unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO", "http_proxy", "https_proxy", "HTTP_PROXY",
                   "HTTPS_PROXY"};
    return o;
}

// On a bus of its own where no keyring answers, so key look-ups end at once.
std::unique_ptr<testkit::BusSession> start(const testkit::TempDir& d, bool desktop) {
    return std::make_unique<testkit::BusSession>(std::vector<std::string>{testkit::mondrel_binary().string()},
                                                 options(d, desktop));
}

// SIGTERM to the program; its exit code, or -1 when it took longer than `limit` (it is then killed).
int term_and_wait(testkit::BusSession& s, std::chrono::milliseconds limit, std::chrono::milliseconds* took) {
    return s.signal_and_wait(SIGTERM, limit + 3s, took).value_or(-1);
}

std::string speech_settings(const std::string& url) {
    return R"({"schema": 8, "speech": {"primary": "custom-1", "fallback": null, "custom": [)"
           R"({"id": "custom-1", "name": "Test speech", "base_url": ")" +
           url + R"(", "model": "test-model", "header": ""}]}})";
}

// What the end left behind: bridge.json, or a journal with frames that the next start would
// have to recover.
void expect_clean_end(const stdfs::path& data, const std::string& name) {
    EXPECT_FALSE(stdfs::exists(data / "bridge.json")) << name;
    for (const char* db : {"history.db", "notes.db", "search.db"}) {
        const stdfs::path wal = data / (std::string(db) + "-wal");
        std::error_code ec;
        const auto size = stdfs::exists(wal) ? stdfs::file_size(wal, ec) : 0;
        EXPECT_EQ(size, 0u) << name << ": " << wal;
    }
}

// A second start over the same folder comes up without repairing a database.
void expect_whole_on_next_start(const testkit::TempDir& d, const std::string& name) {
    const stdfs::path log = d / "data" / "logs" / "mondrel.log";
    std::error_code ec;
    stdfs::remove(log, ec);
    auto second = start(d, false);
    ASSERT_TRUE(second->ok()) << name << ": " << second->error();
    ASSERT_TRUE(wait_for([&] { return log_has(d / "data", kStarted); }, 30s)) << name;
    EXPECT_FALSE(log_has(d / "data", "rebuilt")) << name;
    EXPECT_FALSE(log_has(d / "data", "couldn't open")) << name;
    std::chrono::milliseconds took{};
    EXPECT_EQ(term_and_wait(*second, 5s, &took), 0) << name;
}

}  // namespace

TEST(ProgramStop, SigtermEndsTheProgramCleanlyAtEveryMoment) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    const std::vector<Case> cases = {
        {"headless, starting", false, Moment::Starting},
        {"headless, started", false, Moment::Started},
        {"headless, dictating", false, Moment::Dictating},
        {"desktop, starting", true, Moment::Starting},
        {"desktop, started", true, Moment::Started},
        {"desktop, dictating", true, Moment::Dictating},
        {"headless, dictating, stuck clipboard owner", false, Moment::Dictating, true},
        // The answer lands while the program ends, after the stop has stopped waiting for the
        // processing thread: the thread must not reach what the end has taken down.
        {"headless, answer during the end", false, Moment::Dictating, false, 2100ms},
        {"desktop, answer during the end", true, Moment::Dictating, false, 2100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The speech server holds each request (3 s by default): the take is still being
        // processed when the signal comes.
        testnet::FakeServer srv;
        srv.set_default(testnet::Reply{200, {{"Content-Type", "application/json"}}, R"({"text":"hello there"})", c.hold});
        testkit::TempDir d;
        const stdfs::path data = d / "data";
        stdfs::create_directories(data);
        testkit::write_text(data / "settings.json", speech_settings(srv.url("/v1")));

        std::optional<xtest::Client> owner;
        if (c.stuck_clipboard) {
            owner.emplace();
            ASSERT_TRUE(owner->ok());
            owner->own_clipboard_silently();
        }
        auto program = start(d, c.desktop);
        ASSERT_TRUE(program->ok()) << program->error();
        if (c.when == Moment::Starting) {
            ASSERT_TRUE(wait_for([&] { return stdfs::exists(data / "logs" / "mondrel.log"); }, 30s));
        } else {
            ASSERT_TRUE(wait_for([&] { return log_has(data, kStarted); }, 30s));
        }
        if (c.when == Moment::Dictating) {
            xtest::Client user;
            ASSERT_TRUE(user.ok());
            ASSERT_TRUE(wait_for([&] { return !user.can_grab("space", xtest::kControl); }, 20s));
            user.press("Control_L");
            user.press("space");
            std::this_thread::sleep_for(2500ms);  // the hold: the clip's speech is inside it
            user.release("space");
            user.release("Control_L");
            ASSERT_TRUE(srv.wait_requests(1, 20s));
        }
        std::chrono::milliseconds took{};
        EXPECT_EQ(term_and_wait(*program, 5s, &took), 0);
        EXPECT_LT(took, 5s);
        expect_clean_end(data, c.name);
        expect_whole_on_next_start(d, c.name);
    }
}

// A keyring that never answers holds the start-up check of the notes engine: the program still
// ends within its bounds.
TEST(ProgramStop, AHungKeyringDoesNotHoldTheEnd) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json", R"({"notes": {"engine_check_pending": true}})");
    proc::Options o = options(d, false);
    o.env_unset.push_back("DISPLAY");
    testkit::BusSession session({HELD_SECRET_SERVICE, testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(wait_for([&] { return log_has(data, kStarted); }, 30s));
    // The check is waiting for the key.
    EXPECT_TRUE(log_has(data, "thread mondrel-engchk started"));
    ASSERT_GT(session.program(), 0);
    std::chrono::milliseconds took{};
    const auto code = session.signal_and_wait(SIGTERM, 8s, &took);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(took, 5s);
    EXPECT_EQ(*code, 0);
    expect_clean_end(data, "hung keyring");
    // The stop calls the waiting reads off: no thread is left waiting, and the check that never
    // got its answer is still pending for the next start.
    EXPECT_FALSE(log_has(data, "did not end in time"));
    auto settings = json::parse(testkit::read_text(data / "settings.json"));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ((*settings)["notes"]["engine_check_pending"], true);
}

namespace {

// The port members whose owners are not built yet, with the plan code that fills each. A member
// leaves this list when its owner lands; a member the program leaves on its null implementation
// that is not listed here is a forgotten wiring.
const std::map<std::string, std::string> kNotBuiltYet = {};

// Filled only where there are windows: a headless start leaves them null on purpose.
const std::set<std::string> kDesktopOnly = {
    "pill_set_state", "pill_hide",     "pill_exists",    "pill_visible", "pill_place",     "pill_demo",
    "pill_window_id", "pill_store_size", "pill_notice", "refresh_tray", "native_windows", "post_indicator",
    "recbar_state",   "recbar_place",    "recbar_show", "live_dock",    "live_window",    "toggle_bar",
    "html_to_pdf",
};

}  // namespace

TEST(ProgramWiring, TheRealStartFillsEverySlotWhoseOwnerIsBuilt) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    for (bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "desktop" : "headless");
        testkit::TempDir d;
        stdfs::create_directories(d / "data");
        auto program = start(d, desktop);
        ASSERT_TRUE(program->ok()) << program->error();
        std::optional<std::set<std::string>> empty;
        const auto reported = [&] { return testkit::log_words_after(d / "data", "port members not built: "); };
        ASSERT_TRUE(wait_for([&] { return (empty = reported()).has_value(); }, 30s));
        std::set<std::string> expected;
        for (const auto& [name, code] : kNotBuiltYet) expected.insert(name);
        if (!desktop) expected.insert(kDesktopOnly.begin(), kDesktopOnly.end());
        for (const auto& name : *empty)
            EXPECT_TRUE(expected.count(name)) << name << " is empty although its owner is built";
        for (const auto& name : expected)
            EXPECT_TRUE(empty->count(name)) << name << " is filled now: take it off the not-built list";
        std::chrono::milliseconds took{};
        EXPECT_EQ(term_and_wait(*program, 5s, &took), 0);
    }
}
