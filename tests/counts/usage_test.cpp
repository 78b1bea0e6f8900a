#include "counts/usage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <memory>

#include "core/log.hpp"
#include "net/fake_server.hpp"
#include "net/http.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {

// The machine the tests run on, as the kernel names it; a native build runs on its own target.
std::string machine() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* kTestVars[] = {"MONDREL_DATA_DIR", "MONDREL_UPDATE_URL", "MONDREL_FAKE_MIC", "MONDREL_FAKE_NOTES",
                           "MONDREL_NO_INSERT"};

// An application state over a temporary folder, no test-copy variables, and the counts pointed at
// a local server.
struct CountsSend : ::testing::Test {
    TempDir dir;
    testnet::FakeServer server;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::shared_ptr<state::AppState> app;
    log::Capture logs;

    void SetUp() override {
        for (const char* v : kTestVars) env.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
        counts::Config c;
        c.counts_base = server.url("/").substr(0, server.url("/").size() - 1);
        c.first_launch_url = server.url("/channels/stable.json");
        c.timeout = std::chrono::milliseconds(3000);
        c.install_tag = dir / "InstallTag";
        counts::set_config(c);
        settings::Settings s;
        s.privacy.install_id = kId;
        app = std::make_shared<state::AppState>(dir.path(), s);
    }
    void TearDown() override { EXPECT_TRUE(counts::wait_idle(std::chrono::seconds(10))); }

    settings::Settings saved() {
        return settings::load(dir.path());
    }
    std::string query_tail() {
        return "&v=" + net::program_version() + "&ch=stable&os=" + counts::os_build() + "&arch=" + machine();
    }
};

}  // namespace

TEST(CountsTables, TestCopyVariablesEachCountEvenWhenEmpty) {
    for (const char* on : kTestVars) {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char* v : kTestVars)
            env.push_back(std::make_unique<ScopedEnv>(v, std::string(v) == on ? std::optional<std::string>("")
                                                                              : std::nullopt));
        EXPECT_TRUE(counts::is_test_copy()) << on;
    }
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* v : kTestVars) env.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    EXPECT_FALSE(counts::is_test_copy());
}

TEST(CountsTables, OsTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "linux.6.1"}, {"5.15.0", "linux.5.15"}, {"6.8", "linux.6.8"},
        {"", "linux"},                   {"6", "linux"},            {"6.", "linux"},
        {"x6.1", "linux"},               {"10.22-rc1", "linux.10.22"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(counts::os_tag_from_release(in), out) << in;
    EXPECT_EQ(counts::os_build().rfind("linux", 0), 0u);
}

TEST(CountsTables, PingQuery) {
    settings::Settings s;
    s.privacy.install_id = kId;
    EXPECT_EQ(counts::ping_query(s), "v=" + net::program_version() + "&ch=stable&os=" + counts::os_build() +
                                         "&arch=" + machine() + "&id=" + kId);
    s.updates.channel = settings::UpdateChannel::Dev;
    EXPECT_NE(counts::ping_query(s).find("&ch=dev&"), std::string::npos);
    s.privacy.usage_counts = false;
    EXPECT_EQ(counts::ping_query(s), "");
    s.privacy.usage_counts = true;
    for (const char* bad : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                            "0f8fad5b-d9cb-469f-a165-70867728950", ""}) {
        s.privacy.install_id = bad;
        EXPECT_EQ(counts::ping_query(s), "") << bad;
    }
}

TEST(CountsTables, FormEncoding) {
    EXPECT_EQ(counts::form_encode({{"a b", "x*y-z._~/é"}, {"k", ""}}), "a+b=x*y-z._%7E%2F%C3%A9&k=");
}

TEST(CountsTables, DownloadCodes) {
    EXPECT_TRUE(counts::is_download_code("abc123xyz0"));
    for (const char* bad : {"ABC123XYZ0", "abc123xyz", "abc123xyz01", "abc 23xyz0", "abc-23xyz0", ""})
        EXPECT_FALSE(counts::is_download_code(bad)) << bad;
}

TEST_F(CountsSend, MilestoneIsSentOnceWithItsQuery) {
    counts::milestone(*app, counts::Milestone::SetupDone);
    ASSERT_TRUE(counts::wait_idle(std::chrono::seconds(10)));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, std::string("/e?ev=setup_done&id=") + kId + query_tail());
    EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "QuevraVoice/" + net::program_version());
    auto s = saved();
    EXPECT_EQ(s.privacy.milestones_sent, std::vector<std::string>{"setup_done"});
    EXPECT_TRUE(s.privacy.milestones_pending.empty());
    EXPECT_TRUE(logs.contains("milestone setup_done reached"));
    EXPECT_TRUE(logs.contains("milestone setup_done sent"));
    // Reaching it again sends nothing.
    counts::milestone(*app, counts::Milestone::SetupDone);
    ASSERT_TRUE(counts::wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CountsSend, FailedSendKeepsTheNameFirstAndTheRestWait) {
    app->update_settings([](settings::Settings& s) { s.privacy.milestones_pending = {"setup_done", "first_dictation"}; });
    server.push(testnet::Reply{500, {}, "{}"});
    counts::send(*app);
    EXPECT_EQ(server.requests().size(), 1u);
    auto s = saved();
    EXPECT_EQ(s.privacy.milestones_pending, (std::vector<std::string>{"setup_done", "first_dictation"}));
    EXPECT_TRUE(s.privacy.milestones_sent.empty());
    EXPECT_TRUE(logs.contains("milestone setup_done not sent; will try again"));
    // The next pass sends both in order.
    counts::send(*app);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].target.substr(0, 22), "/e?ev=first_dictation&");
    EXPECT_EQ(saved().privacy.milestones_sent, (std::vector<std::string>{"setup_done", "first_dictation"}));
}

TEST_F(CountsSend, CountsOffPassesWithoutRequest) {
    app->update_settings([](settings::Settings& s) { s.privacy.usage_counts = false; });
    counts::milestone(*app, counts::Milestone::FirstNote);
    EXPECT_EQ(saved().privacy.milestones_sent, std::vector<std::string>{"first_note"});
    EXPECT_TRUE(logs.contains("milestone first_note passed (not counted)"));
    // Switched on later: still never sent.
    app->update_settings([](settings::Settings& s) { s.privacy.usage_counts = true; });
    counts::milestone(*app, counts::Milestone::FirstNote);
    counts::send(*app);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CountsSend, PendingNamesMoveWithoutRequestWhenCountsTurnOffOrTestCopy) {
    app->update_settings([](settings::Settings& s) {
        s.privacy.milestones_pending = {"setup_done", "first_note"};
        s.privacy.usage_counts = false;
    });
    counts::send(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(saved().privacy.milestones_sent, (std::vector<std::string>{"setup_done", "first_note"}));

    ScopedEnv test_copy("MONDREL_NO_INSERT", "");
    app->update_settings([](settings::Settings& s) {
        s.privacy.usage_counts = true;
        s.privacy.milestones_pending = {"first_dictation"};
    });
    counts::send(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(saved().privacy.milestones_pending.empty());
}

TEST_F(CountsSend, MalformedIdOrNoServerSendsNothing) {
    app->update_settings([](settings::Settings& s) {
        s.privacy.milestones_pending = {"setup_done"};
        s.privacy.install_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    });
    counts::send(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(logs.contains("setup_done"));

    app->update_settings([](settings::Settings& s) { s.privacy.install_id = kId; });
    auto c = counts::config();
    c.counts_base = "";
    counts::set_config(c);
    counts::send(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(saved().privacy.milestones_pending, std::vector<std::string>{"setup_done"});
}

TEST_F(CountsSend, MilestoneDuringSlowPassIsSentByThatPass) {
    testnet::Reply slow;
    slow.delay = std::chrono::milliseconds(400);
    server.push(slow);
    counts::milestone(*app, counts::Milestone::SetupDone);
    ASSERT_TRUE(server.wait_requests(1, std::chrono::seconds(5)));
    counts::milestone(*app, counts::Milestone::FirstNote);
    ASSERT_TRUE(counts::wait_idle(std::chrono::seconds(10)));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target.substr(0, 16), "/e?ev=setup_done");
    EXPECT_EQ(reqs[1].target.substr(0, 16), "/e?ev=first_note");
    EXPECT_EQ(saved().privacy.milestones_sent, (std::vector<std::string>{"setup_done", "first_note"}));
}

TEST_F(CountsSend, ReplyThatNeverComesClearsTheFlag) {
    auto c = counts::config();
    c.timeout = std::chrono::milliseconds(300);
    counts::set_config(c);
    testnet::Reply silent;
    silent.hold = true;
    server.push(silent);
    app->update_settings([](settings::Settings& s) { s.privacy.milestones_pending = {"setup_done"}; });
    counts::send(*app);
    EXPECT_TRUE(logs.contains("milestone setup_done not sent; will try again"));
    counts::send(*app);  // a new pass runs: the flag was cleared
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(saved().privacy.milestones_sent, std::vector<std::string>{"setup_done"});
}

namespace {
void set_pending(state::AppState& app, bool pending, bool counts_on = true) {
    app.update_settings([&](settings::Settings& s) {
        s.privacy.first_ping_pending = pending;
        s.privacy.usage_counts = counts_on;
    });
}
}  // namespace

TEST_F(CountsSend, FirstLaunchWithDownloadCode) {
    set_pending(*app, true);
    testkit::write_text(dir / "InstallTag", "abc123xyz0\n");
    counts::first_launch_count(*app);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/channels/stable.json?first=1&v=" + net::program_version() + "&ch=stable&os=" +
                                  counts::os_build() + "&arch=" + machine() + "&id=" + kId + "&dl=abc123xyz0");
    EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "QuevraVoice/" + net::program_version());
    EXPECT_FALSE(std::filesystem::exists(dir / "InstallTag"));
    EXPECT_FALSE(saved().privacy.first_ping_pending);
    EXPECT_TRUE(logs.contains("first-launch count sent with a download code"));
}

TEST_F(CountsSend, FirstLaunchWithInvalidCodesSendsNoCodeAndDeletesIt) {
    for (const char* bad : {"ABC123XYZ0", "abc123xyz", "abc123xyz01", "abc123xyz0\n\n", "\xff\xfe" "c123xyz0"}) {
        set_pending(*app, true);
        testkit::write_text(dir / "InstallTag", bad);
        counts::first_launch_count(*app);
        auto reqs = server.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().target.find("dl="), std::string::npos) << bad;
        EXPECT_FALSE(std::filesystem::exists(dir / "InstallTag")) << bad;
    }
    EXPECT_TRUE(logs.contains("first-launch count sent"));
    EXPECT_FALSE(logs.contains("with a download code"));
}

TEST_F(CountsSend, FirstLaunchTagThatIsNotAPlainSmallFile) {
    set_pending(*app, true);
    testkit::write_text(dir / "real", "abc123xyz0");
    std::filesystem::create_symlink(dir / "real", dir / "InstallTag");
    counts::first_launch_count(*app);
    EXPECT_EQ(server.requests().back().target.find("dl="), std::string::npos);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "InstallTag"));
    EXPECT_TRUE(std::filesystem::exists(dir / "real"));

    set_pending(*app, true);
    testkit::write_text(dir / "InstallTag", "abc123xyz0" + std::string(1 << 20, '\n'));
    counts::first_launch_count(*app);
    EXPECT_EQ(server.requests().back().target.find("dl="), std::string::npos);

    // A folder is no code and can't be unlinked; the count still goes out.
    set_pending(*app, true);
    std::filesystem::create_directory(dir / "InstallTag");
    counts::first_launch_count(*app);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(saved().privacy.first_ping_pending);
}

TEST_F(CountsSend, FirstLaunchWithCountsOff) {
    set_pending(*app, true, false);
    testkit::write_text(dir / "InstallTag", "abc123xyz0");
    counts::first_launch_count(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "InstallTag"));
    EXPECT_FALSE(saved().privacy.first_ping_pending);
    EXPECT_TRUE(logs.contains("download code deleted unsent (counts are off)"));
}

TEST_F(CountsSend, FirstLaunchInTestCopyKeepsTheTag) {
    ScopedEnv test_copy("MONDREL_UPDATE_URL", "http://127.0.0.1:1/");
    set_pending(*app, true);
    testkit::write_text(dir / "InstallTag", "abc123xyz0");
    counts::first_launch_count(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "InstallTag"));
    EXPECT_FALSE(saved().privacy.first_ping_pending);
}

TEST_F(CountsSend, NotANewInstallDropsTheTag) {
    set_pending(*app, false);
    testkit::write_text(dir / "InstallTag", "abc123xyz0");
    counts::first_launch_count(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "InstallTag"));
    EXPECT_TRUE(logs.contains("download code dropped (not a new install)"));
    counts::first_launch_count(*app);  // nothing left: nothing logged again
    EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(CountsSend, FirstLaunchUnreachableStaysPending) {
    set_pending(*app, true);
    testkit::write_text(dir / "InstallTag", "abc123xyz0");
    auto c = counts::config();
    c.first_launch_url = "http://127.0.0.1:1/channels/stable.json";
    counts::set_config(c);
    counts::first_launch_count(*app);
    EXPECT_TRUE(logs.contains("first-launch count not sent; will try again"));
    EXPECT_TRUE(saved().privacy.first_ping_pending);
    EXPECT_TRUE(std::filesystem::exists(dir / "InstallTag"));
}

TEST_F(CountsSend, FirstLaunchWithMalformedIdStaysPendingSilently) {
    set_pending(*app, true);
    app->update_settings([](settings::Settings& s) { s.privacy.install_id = "{" + std::string(kId) + "}"; });
    counts::first_launch_count(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(saved().privacy.first_ping_pending);
    EXPECT_TRUE(logs.lines().empty());
}
