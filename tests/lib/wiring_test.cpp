#include "lib/wiring.hpp"

#include <gtest/gtest.h>

#include "lib/autostart.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using testkit::ScopedEnv;
using testkit::TempDir;

TEST(Wiring, TheCommandLayerHookReachesTheRunningProgram) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    ScopedEnv data("MONDREL_DATA_DIR", std::nullopt);
    auto app = state::AppState::create(dir / "data");
    shell::Events events;
    events.keep_history(true);
    auto ports = std::make_shared<ports::Ports>();
    lib::AppEngines engines(lib::Wiring{app.get(), &events, {}}, *ports);
    lib::LocalSpeech local_speech(*ports);
    ports->engines = &engines;
    ports->local_speech = &local_speech;
    commands::Env env;
    lib::install_settings_applier(env, ports);
    ASSERT_TRUE(env.apply_settings);

    settings::Settings before = app->settings();
    settings::Settings after = before;
    after.speech.gpu_card = settings::GpuCardChoice{"0x2a", "Card"};
    after.general.start_with_windows = !before.general.start_with_windows;
    env.apply_settings(before, after);

    auto history = events.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].name, "local-models-changed");
    EXPECT_EQ(history[0].payload, "null");
    EXPECT_EQ(std::filesystem::exists(lib::autostart_file()), after.general.start_with_windows);

    // Without a notes engine there is no notes-audio pass to run.
    EXPECT_FALSE(ports->engines->notes_audio_pass());
    EXPECT_EQ(ports->engines->settings()->recordings.keep_days, before.recordings.keep_days);
}
