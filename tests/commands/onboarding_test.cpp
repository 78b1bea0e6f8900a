// The first-run setup commands and the tray's two plain operations over a real state.
#include <gtest/gtest.h>

#include "commands/screens_fixture.hpp"
#include "core/log.hpp"
#include "counts/usage.hpp"
#include "settings/settings.hpp"

namespace mondrel::commands {
namespace {

using testing::ScreensFixture;
using json::Json;
using namespace std::chrono_literals;

// How often the setup milestone was recorded (sent or waiting to be sent).
size_t setup_done_count(state::AppState& st) {
    const auto p = st.settings().privacy;
    return std::count(p.milestones_sent.begin(), p.milestones_sent.end(), "setup_done") +
           std::count(p.milestones_pending.begin(), p.milestones_pending.end(), "setup_done");
}

Json saved(ScreensFixture& f) { return json::parse(testkit::read_text(f.tmp / "settings.json")).value()["onboarding"]; }

TEST(Onboarding, SetupStepStoresAnyWholeNumberAndRefusesOthers) {
    ScreensFixture f;
    for (uint32_t step : {0u, 99u, 4294967295u}) {
        EXPECT_EQ(f.text("setup_step", Json{{"step", step}}), "null");
        EXPECT_EQ(f.app->settings().onboarding.step, step);
        EXPECT_EQ(saved(f)["step"], step);
    }
    f.text("setup_step", Json{{"step", 3}});
    const struct {
        Json body;
        std::string detail;
    } bad[] = {
        {Json{{"step", -1}}, "invalid value: integer `-1`, expected u32"},
        {Json{{"step", 2.5}}, "invalid type: floating point `2.5`, expected u32"},
        {Json{{"step", "4"}}, "invalid type: string \"4\", expected u32"},
        {Json{{"step", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
        {Json::object(), "command setup_step missing required key step"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(f.error("setup_step", b.body), "invalid args `step` for command `setup_step`: " + b.detail);
        EXPECT_EQ(f.app->settings().onboarding.step, 3u);
    }
    EXPECT_FALSE(f.app->settings().onboarding.completed);
    EXPECT_TRUE(f.events.history().empty());
    EXPECT_EQ(f.applied, 0);
}

TEST(Onboarding, FinishHidesTheMainWindowAndCountsTheMilestoneOnceTheProviderIsReady) {
    ScreensFixture f;
    // A custom speech provider is ready once it has an address.
    f.app->update_settings([](settings::Settings& s) {
        s.speech.custom.push_back({"custom-1", "Office box", "", "base", ""});
        s.speech.primary = "custom-1";
        s.onboarding.step = 5;
    });
    EXPECT_EQ(f.text("finish_onboarding"), "null");
    EXPECT_TRUE(f.app->settings().onboarding.completed);
    EXPECT_EQ(saved(f), (Json{{"completed", true}, {"step", 5}}));
    EXPECT_EQ(f.windows.calls(), std::vector<std::string>{"main:hide"});
    EXPECT_EQ(setup_done_count(*f.app), 0u);

    f.app->update_settings([](settings::Settings& s) { s.speech.custom[0].base_url = "http://127.0.0.1:9/v1"; });
    EXPECT_EQ(f.text("finish_onboarding"), "null");
    EXPECT_EQ(f.text("finish_onboarding"), "null");
    EXPECT_EQ(setup_done_count(*f.app), 1u);
    EXPECT_TRUE(counts::wait_idle(5s));
    EXPECT_TRUE(f.events.history().empty());
    EXPECT_EQ(f.applied, 0);
}

TEST(Onboarding, SkipKeepsTheStepLogsCountsAndTellsEveryWindow) {
    ScreensFixture f;
    f.app->update_settings([](settings::Settings& s) {
        s.speech.custom.push_back({"custom-1", "Office box", "http://127.0.0.1:9/v1", "base", ""});
        s.speech.primary = "custom-1";
        s.onboarding.step = 3;
    });
    log::Capture logs;
    EXPECT_EQ(f.text("setup_skip"), "null");
    EXPECT_EQ(saved(f), (Json{{"completed", true}, {"step", 3}}));
    EXPECT_TRUE(logs.contains("setup skipped"));
    EXPECT_EQ(setup_done_count(*f.app), 1u);
    EXPECT_EQ(f.events_named("setup-changed"), std::vector<std::string>{"null"});
    EXPECT_TRUE(f.windows.calls().empty());
    EXPECT_TRUE(counts::wait_idle(5s));
    EXPECT_EQ(f.applied, 0);
}

TEST(Onboarding, RestartFromTheCommandAndFromTheTrayShowsTheMainWindowAtStepOne) {
    ScreensFixture f;
    f.app->update_settings([](settings::Settings& s) {
        s.onboarding.completed = true;
        s.onboarding.step = 6;
    });
    log::Capture logs;
    EXPECT_EQ(f.text("setup_restart"), "null");
    EXPECT_EQ(saved(f), (Json{{"completed", false}, {"step", 1}}));
    EXPECT_TRUE(logs.contains("setup restarted"));
    EXPECT_EQ(f.windows.calls(), (std::vector<std::string>{"main:show", "main:focus"}));
    EXPECT_EQ(f.events_named("setup-changed"), std::vector<std::string>{"null"});

    // The tray's item: the same body, called directly, here with the desktop's window helper.
    setup_skip(*f.app, f.env);
    EXPECT_TRUE(f.app->settings().onboarding.completed);
    int shown = 0;
    setup_restart(*f.app, f.env, [&] { ++shown; });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(saved(f), (Json{{"completed", false}, {"step", 1}}));
    EXPECT_EQ(f.events_named("setup-changed").size(), 3u);
    EXPECT_TRUE(f.events_named("navigate").empty());
    EXPECT_EQ(f.applied, 0);
}

TEST(Onboarding, TheCommandUsesTheRegisteredWindowHelper) {
    int shown = 0;
    ScreenOps ops;
    ops.show_main = [&] { ++shown; };
    ScreensFixture f(ops);
    EXPECT_EQ(f.text("setup_restart"), "null");
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(f.windows.calls().empty());
}

}  // namespace
}  // namespace mondrel::commands
