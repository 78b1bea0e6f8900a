// Checks of the release feed over loopback HTTPS: which endpoint wins, what the user is told,
// the download with progress and resume, and the faults around them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/time.hpp"
#include "testkit/fake_clock.hpp"
#include "updater/fixture.hpp"
#include "updater/version.hpp"

namespace mondrel::updater {
namespace {

using state::UpdateStatus;
using testing::UpdaterFixture;
using namespace std::chrono_literals;

class Check : public ::testing::Test, public UpdaterFixture {
protected:
    std::string release = std::string(200000, 'r') + "new program";
    std::filesystem::path updates() { return data.path() / "updates"; }
    std::optional<state::PendingUpdate> pending() { return st.update().lock_or_die()->pending; }
};

TEST_F(Check, NewestOfferWinsEarliestEndpointAmongEquals) {
    log::Capture logs;
    offer(0, "0.8.1", "old one");
    offer(1, "0.9.0", release);
    offer(2, "0.9.0", "same version elsewhere");
    fail(3, 404);
    check(app);

    EXPECT_EQ(json::write(state::to_json(status(app))), R"({"state":"ready","version":"0.9.0","queued":false})");
    const auto s = states();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front(), "checking");
    EXPECT_EQ(payloads()[1], R"({"state":"downloading","version":"0.9.0","done":0,"total":null})");
    EXPECT_EQ(s.back(), "ready");
    // The tray at the start, when the download began and at the end.
    EXPECT_EQ(tray.load(), 3);

    // The second endpoint's file, byte for byte.
    EXPECT_EQ(server.requests_to(file_path(1, "0.9.0")).size(), 1u);
    EXPECT_EQ(server.requests_to(file_path(2, "0.9.0")).size(), 0u);
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->version, "0.9.0");
    EXPECT_EQ(testkit::read_text(pending()->file), release);

    // A line per endpoint, in order.
    std::vector<std::string> lines;
    for (const auto& l : logs.lines())
        if (l.message.rfind("update endpoint", 0) == 0) lines.push_back(l.message);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "update endpoint 0 (localhost) offers 0.8.1");
    EXPECT_EQ(lines[1], "update endpoint 1 (127.0.0.1) offers 0.9.0");
    EXPECT_EQ(lines[2], "update endpoint 2 (127.0.0.1) offers 0.9.0");
    EXPECT_EQ(lines[3].rfind("update endpoint 3 (127.0.0.1) failed: Could not fetch a valid release JSON", 0), 0u) << lines[3];
    EXPECT_TRUE(logs.contains("update 0.9.0 found on stable; downloading"));
    EXPECT_TRUE(logs.contains("update 0.9.0 downloaded and verified (" + std::to_string(release.size()) + " bytes)"));

    // The usage query goes to the maker's host only.
    const auto site = server.requests_to(endpoint_path(0));
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0].target, endpoint_path(0) + "?v=0.7.8&ch=stable&os=linux");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(server.requests_to(endpoint_path(i))[0].target, endpoint_path(i));

    // updates.last_checked: RFC 3339 in UTC with "Z", in memory and in settings.json.
    const auto stamp = st.settings().updates.last_checked;
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(timefmt::parse_rfc3339(*stamp)) << *stamp;
    EXPECT_EQ(stamp->back(), 'Z');
    EXPECT_NE((*stamp)[stamp->size() - 2], '0') << *stamp;
    EXPECT_NE(testkit::read_text(data.path() / "settings.json").find(*stamp), std::string::npos);
}

TEST_F(Check, OutcomesWithoutAnOffer) {
    struct Case {
        std::string name;
        std::vector<int> statuses;  // 0: up to date
        std::string channel;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"one up to date, three failing", {500, 0, 404, 500}, "stable", R"({"state":"up_to_date"})"},
        {"all 404", {404, 404, 404, 404}, "stable", R"({"state":"error","message":"No release on the stable channel yet"})"},
        {"all 404 on dev", {404, 404, 404, 404}, "dev", R"({"state":"error","message":"No release on the dev channel yet"})"},
        {"server errors", {500, 500, 500, 500}, "stable",
         R"({"state":"error","message":"Update check failed: the release feed answered with status 500"})"},
    };
    for (const auto& c : cases) {
        st.update_settings([&](settings::Settings& s) {
            s.updates.channel = c.channel == "dev" ? settings::UpdateChannel::Dev : settings::UpdateChannel::Stable;
        });
        for (int i = 0; i < 4; ++i) {
            if (c.statuses[i] == 0) {
                offer(i, "0.7.8", "the running one", c.channel);
            } else {
                fail(i, c.statuses[i], c.channel);
            }
        }
        check(app);
        EXPECT_EQ(json::write(state::to_json(status(app))), c.want) << c.name;
    }
}

TEST_F(Check, IdleAtStartAndNoUsageQueryFromATestCopy) {
    EXPECT_EQ(json::write(state::to_json(status(app))), R"({"state":"idle"})");
    app.test_copy = true;
    check(app);
    for (const auto& r : server.requests()) EXPECT_EQ(r.target.find('?'), std::string::npos) << r.target;
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(Check, LastCheckedDropsTrailingZerosOfTheFraction) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {std::chrono::nanoseconds(0), "2027-01-15T08:00:00Z"},
        {std::chrono::milliseconds(680), "2027-01-15T08:00:00.68Z"},
        {std::chrono::nanoseconds(123456789), "2027-01-15T08:00:00.123456789Z"},
    };
    for (const auto& [frac, want] : cases) {
        FakeClock clock(Clock::SystemPoint(std::chrono::seconds(1800000000)) +
                        std::chrono::duration_cast<Clock::SystemPoint::duration>(frac));
        app.clock = &clock;
        check(app);
        EXPECT_EQ(st.settings().updates.last_checked, want);
    }
}

TEST_F(Check, UpdateUrlIsTheOnlyEndpointWithoutQuery) {
    offer(2, "0.9.0", release);
    app.override_url = server.url(endpoint_path(2));
    app.test_copy = true;
    st.update_settings([](settings::Settings& s) { s.updates.channel = settings::UpdateChannel::Dev; });
    check(app);
    EXPECT_EQ(status(app).state, UpdateStatus::State::Ready);
    std::vector<std::string> feeds;
    for (const auto& r : server.requests())
        if (r.target.find("channels") != std::string::npos) feeds.push_back(r.target);
    EXPECT_EQ(feeds, std::vector<std::string>{endpoint_path(2)});
}

TEST_F(Check, BadFeedsAndEndpoints) {
    struct Case {
        std::string name;
        std::string body;
        std::string want;
    };
    const std::string file = server.url(file_path(0, "0.9.0"));
    const std::vector<Case> cases = {
        {"no version", R"({"platforms":{"linux-x86_64":{"url":")" + file + R"(","signature":"x"}}})",
         "Update check failed: the release JSON has no version"},
        {"no linux entry", R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":")" + file + R"(","signature":"x"}}})",
         "Update check failed: the release JSON has no linux-x86_64 platform"},
        {"http url", testing::feed("0.9.0", "http://127.0.0.1:1/x", "x"),
         "Update check failed: the release's download address is not https"},
        {"a version that names a path", testing::feed("../../x", file, "x"),
         "Update check failed: the release JSON's version is not a plain version text"},
        {"10 MB of garbage", std::string(10 << 20, '{'), "Update check failed: the release JSON is larger than 1 MiB"},
        {"bad UTF-8", "{\"version\":\"0.9.0\xff\"}", "Update check failed: the release JSON is not valid: it is not UTF-8 text"},
    };
    app.override_url = server.url("/feed.json");
    app.test_copy = true;
    for (const auto& c : cases) {
        server.route("/feed.json", testnet::Route::text(c.body));
        check(app);
        EXPECT_EQ(status(app), UpdateStatus::error(c.want)) << c.name;
    }
    // Endpoints the facility can't use: the parser's or the facility's own text.
    app.override_url = "not an address";
    check(app);
    EXPECT_EQ(status(app).message.rfind("invalid update endpoint \"not an address\"", 0), 0u) << status(app).message;
    app.override_url = "http://127.0.0.1:1/feed.json";
    check(app);
    EXPECT_EQ(status(app).message, "update endpoints must be https addresses: http://127.0.0.1:1/feed.json");
    EXPECT_FALSE(pending());
}

TEST_F(Check, BadDownloadReplies) {
    struct Case {
        std::string name;
        testnet::Route route;
        std::string want;  // empty: ready
    };
    testnet::Route redirect = testnet::Route::text("", 302);
    redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
    testnet::Route bad_length = testnet::Route::text(release);
    bad_length.length_text = "abc";
    testnet::Route longer = testnet::Route::text(release);
    longer.length_text = std::to_string(release.size() - 100);
    testnet::Route missing = testnet::Route::text("gone", 404);
    const std::vector<Case> cases = {
        {"redirect", redirect, "Update check failed: Download request failed with status: 302"},
        // The sentence rules read "404" as a release that is not there yet.
        {"not found", missing, "No release on the stable channel yet"},
        {"Content-Length abc", bad_length, "*"},
        {"body over its announced length", longer, "*"},
    };
    for (const auto& c : cases) {
        offer(0, "0.9.0", release);
        server.route(file_path(0, "0.9.0"), c.route);
        check(app);
        const UpdateStatus s = status(app);
        if (c.want == "*") {
            // Never held unless it is the signed file, whole.
            EXPECT_EQ(s.state, UpdateStatus::State::Error) << c.name << ": " << s.message;
        } else {
            EXPECT_EQ(s, UpdateStatus::error(c.want)) << c.name;
        }
        EXPECT_FALSE(pending()) << c.name;
    }
}

TEST_F(Check, ProgressWithoutLengthIsNullAndAtMostFourPerSecond) {
    offer(0, "0.9.0", std::string(3 << 20, 'p'));
    testnet::Route slow;
    slow.body = std::make_shared<std::string>(std::string(3 << 20, 'p'));
    slow.content_length = false;
    slow.piece_delay = 15ms;
    server.route(file_path(0, "0.9.0"), slow);
    check(app);
    ASSERT_EQ(status(app).state, UpdateStatus::State::Ready);
    std::vector<testing::SeenEvent> progress;
    {
        std::lock_guard lk(m);
        for (auto& e : events)
            if (e.payload.find("downloading") != std::string::npos) progress.push_back(e);
    }
    ASSERT_GE(progress.size(), 3u);
    uint64_t last_done = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        auto j = *json::parse(progress[i].payload);
        EXPECT_TRUE(j["total"].is_null()) << progress[i].payload;
        EXPECT_GE(j["done"].get<uint64_t>(), last_done);
        last_done = j["done"].get<uint64_t>();
        if (i >= 2) {
            EXPECT_GE(progress[i].at - progress[i - 1].at, 240ms);
        }
    }
    // Progress does not touch the tray: start, download start, end.
    EXPECT_EQ(tray.load(), 3);
}

TEST_F(Check, CutTransferResumesFromTheSavedLength) {
    offer(0, "0.9.0", release);
    testnet::Route cut;
    cut.body = std::make_shared<std::string>(release);
    cut.honour_range = true;
    cut.cut_at = release.size() * 6 / 10;
    server.route(file_path(0, "0.9.0"), cut);
    check(app);
    EXPECT_EQ(status(app).state, UpdateStatus::State::Error) << status(app).message;
    const auto part = updates() / "0.9.0.part";
    ASSERT_TRUE(std::filesystem::exists(part));
    const auto saved = std::filesystem::file_size(part);
    EXPECT_GT(saved, 0u);
    EXPECT_LE(saved, *cut.cut_at);
    struct stat sb {};
    ASSERT_EQ(::stat(part.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    offer(0, "0.9.0", release);  // whole again, with Range
    check(app);
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    const auto got = server.requests_to(file_path(0, "0.9.0"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].header("Range"));
    EXPECT_EQ(got[1].header("Range"), "bytes=" + std::to_string(saved) + "-");
    EXPECT_EQ(testkit::read_text(pending()->file), release);
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(Check, ServerIgnoringRangeStartsOverAndStillVerifies) {
    offer(0, "0.9.0", release);
    std::filesystem::create_directories(updates());
    testkit::write_text(updates() / "0.9.0.part", "garbage that is not the start of the file");
    testnet::Route plain = testnet::Route::text(release);
    server.route(file_path(0, "0.9.0"), plain);
    check(app);
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    EXPECT_TRUE(server.requests_to(file_path(0, "0.9.0"))[0].header("Range"));
    EXPECT_EQ(testkit::read_text(pending()->file), release);
}

TEST_F(Check, WholeSavedPartAnsweredWith416StartsOver) {
    offer(0, "0.9.0", release);
    std::filesystem::create_directories(updates());
    testkit::write_text(updates() / "0.9.0.part", release);
    check(app);
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    const auto got = server.requests_to(file_path(0, "0.9.0"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header("Range"), "bytes=" + std::to_string(release.size()) + "-");
    EXPECT_FALSE(got[1].header("Range"));
    EXPECT_EQ(testkit::read_text(pending()->file), release);
}

TEST_F(Check, FailedSignatureDeletesTheFileAndKeepsAnOlderUpdate) {
    offer(0, "0.8.5", "an older verified release");
    check(app);
    ASSERT_EQ(status(app), UpdateStatus::ready("0.8.5", false));
    const auto older = pending()->file;

    offer(1, "0.9.0", release);
    std::string tampered = release;
    tampered[10] = 'X';
    server.route(file_path(1, "0.9.0"), testnet::Route::text(tampered));
    log::Capture logs;
    check(app);
    // The failure is only logged; the older update stays ready and held.
    EXPECT_EQ(status(app), UpdateStatus::ready("0.8.5", false));
    EXPECT_TRUE(logs.contains("update check failed: The update failed its signature check and was not installed"));
    EXPECT_EQ(pending()->file, older);
    EXPECT_TRUE(std::filesystem::exists(older));
    EXPECT_FALSE(std::filesystem::exists(updates() / "0.9.0.part"));
    EXPECT_FALSE(std::filesystem::exists(updates() / "0.9.0"));

    // Without an older one the user sees the sentence.
    st.update().lock_or_die()->pending.reset();
    st.update().lock_or_die()->status = UpdateStatus::idle();
    check(app);
    EXPECT_EQ(status(app), UpdateStatus::error(kSignatureFailed));
}

TEST_F(Check, SameVersionIsNotDownloadedAgainWhileHeld) {
    offer(0, "0.9.0", release);
    check(app);
    ASSERT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    st.update().lock_or_die()->status = UpdateStatus::ready("0.9.0", true);
    events.clear();
    check(app);
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "ready"}));
    EXPECT_EQ(status(app), UpdateStatus::ready("0.9.0", false));
    EXPECT_EQ(server.requests_to(file_path(0, "0.9.0")).size(), 1u);
}

TEST_F(Check, CopyThatCantBeReplacedNeverDownloads) {
    offer(0, "0.9.0", release);
    for (auto target : {bin.path() / "missing", bin.path()}) {
        app.program_file = [target] { return std::optional(target); };
        check(app);
        EXPECT_EQ(status(app),
                  UpdateStatus::error("Quevra Voice 0.9.0 is out; update it with the package manager that installed this copy"));
    }
    EXPECT_TRUE(server.requests_to(file_path(0, "0.9.0")).empty());
    EXPECT_FALSE(std::filesystem::exists(updates()));
}

TEST_F(Check, TwoChecksAtOnceAskEachEndpointOnce) {
    for (int i = 0; i < 4; ++i) {
        testnet::Route slow = testnet::Route::text(testing::feed("0.7.8", "https://127.0.0.1:1/x", "x"));
        slow.piece_delay = 1500ms;
        server.route(endpoint_path(i), slow);
    }
    std::thread a([&] { check(app); });
    // The first check is asking its endpoints when the second one starts.
    ASSERT_TRUE(server.wait_requests(1, 10s));
    std::thread b([&] { check(app); });
    b.join();
    EXPECT_EQ(status(app), UpdateStatus::checking());
    a.join();
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(status(app), UpdateStatus::up_to_date());
}

}  // namespace
}  // namespace mondrel::updater
