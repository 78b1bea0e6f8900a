#include <gtest/gtest.h>

#include <thread>

#include "core/installed.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "notices/notices.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace std::chrono_literals;

namespace {
struct Shown {
    std::string text;
    std::chrono::milliseconds at;
};
}  // namespace

TEST(Notices, QueuedFromThreadsShownThreeSecondsApartInOrder) {
    Installed<lib::NoticeList> notices;
    std::thread a([] { lib::queue_notice("settings were reset"); });
    a.join();
    std::thread b([] { lib::queue_notice(std::string("history.db was rebuilt")); });
    b.join();
    lib::queue_notice("settings were reset");  // the same text twice is shown twice

    log::Capture cap;
    FakeClock clock;
    std::vector<Shown> shown;
    lib::show_startup_notices(
        [&](const std::string& t) {
            shown.push_back({t, clock.elapsed()});
            if (shown.size() == 1) lib::queue_notice("too late");  // after the take: never shown
        },
        clock);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "settings were reset");
    EXPECT_EQ(shown[0].at, 3000ms);
    EXPECT_EQ(shown[1].text, "history.db was rebuilt");
    EXPECT_EQ(shown[1].at, 6000ms);
    EXPECT_EQ(shown[2].text, "settings were reset");
    EXPECT_EQ(shown[2].at, 9000ms);
    int logged = 0;
    for (auto& l : cap.lines())
        if (l.target == "mondrel_lib" && l.level == log::Level::Warn && l.message.rfind("startup notice: ", 0) == 0) ++logged;
    EXPECT_EQ(logged, 3);
    EXPECT_FALSE(cap.contains("too late"));
}

TEST(Notices, NoPillStillLogsAndPoisonedListShowsNothing) {
    {
        Installed<lib::NoticeList> notices;
        lib::queue_notice("logged only");
        log::Capture cap;
        FakeClock clock;
        lib::show_startup_notices({}, clock);
        EXPECT_TRUE(cap.contains("startup notice: logged only"));
    }
    Installed<lib::NoticeList> notices;
    lib::queue_notice("lost");
    notices->texts.poison();  // as a holder that failed inside would
    lib::queue_notice("dropped");  // never fails
    log::Capture cap;
    FakeClock clock;
    int shown = 0;
    lib::show_startup_notices([&](const std::string&) { ++shown; }, clock);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(cap.contains("startup notice"));
}
