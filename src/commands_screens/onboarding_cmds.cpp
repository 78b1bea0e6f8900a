// The first-run setup: its step, its end (finished or skipped) and its restart.
#include "commands/contract.hpp"
#include "core/log.hpp"
#include "commands_screens/screens.hpp"
#include "core/try.hpp"
#include "counts/usage.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

constexpr const char* kTarget = "mondrel_lib::commands";

void setup_changed(const Env& env) {
    if (env.events) env.events->emit("setup-changed", json::Json(nullptr));
}

}  // namespace

void setup_skip(state::AppState& st, const Env& env) {
    st.update_settings([](settings::Settings& s) { s.onboarding.completed = true; });
    log::info(kTarget, "setup skipped");
    counts::check_setup_done(st);
    setup_changed(env);
}

void setup_restart(state::AppState& st, const Env& env, const std::function<void()>& show_main) {
    st.update_settings([](settings::Settings& s) {
        s.onboarding.completed = false;
        s.onboarding.step = 1;
    });
    log::info(kTarget, "setup restarted");
    if (show_main) {
        show_main();
    } else if (env.windows) {
        env.windows->show("main");
        env.windows->focus("main");
    }
    setup_changed(env);
}

namespace detail {

void register_onboarding(Dispatcher& d, const ScreenOps& ops) {
    d.set_handler("setup_step", [](Call& c, const args::SetupStep& a) -> Answer {
        const auto& [step] = a;
        TRY(auto st, c.state());
        st->update_settings([&](settings::Settings& s) { s.onboarding.step = step; });
        return Answer::null();
    });
    d.set_handler("finish_onboarding", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        st->update_settings([](settings::Settings& s) { s.onboarding.completed = true; });
        counts::check_setup_done(*st);
        if (c.env().windows) c.env().windows->hide("main");
        return Answer::null();
    });
    d.set_handler("setup_skip", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        setup_skip(*st, c.env());
        return Answer::null();
    });
    d.set_handler("setup_restart", [show = ops.show_main](Call& c) -> Answer {
        TRY(auto st, c.state());
        setup_restart(*st, c.env(), show);
        return Answer::null();
    });
}

}  // namespace detail
}  // namespace mondrel::commands
