// A small program that updates itself the way the running program does: one check of the feed
// named by UPDATE_DRIVER_FEED, then the install of what it found, with the real hand-off and
// process control. Exit codes: 0 after starting the new program, 3 when no update became ready,
// 4 when the install answered with an error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "handoff/handoff.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "updater/updater.hpp"

int main(int argc, char** argv) {
    using namespace mondrel;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    state::AppState st(env("UPDATE_DRIVER_DATA"), settings::Settings{});
    updater::App app;
    app.state = &st;
    app.data_dir = st.data_dir();
    app.override_url = env("UPDATE_DRIVER_FEED");
    app.test_copy = true;
    app.facility.pubkey = env("UPDATE_DRIVER_KEY");
    app.facility.ca_file = env("UPDATE_DRIVER_CA");
    app.facility.running_version = "0.7.8";
    app.hand_off = [] { handoff::hand_off(handoff::Targets{}); };
    app.process = updater::real_process_control();
    for (int i = 0; i < argc; ++i) app.args.emplace_back(argv[i]);
    updater::check(app);
    const auto s = updater::status(app);
    if (s.state != state::UpdateStatus::State::Ready) {
        std::fprintf(stderr, "%s\n", json::write(state::to_json(s)).c_str());
        return 3;
    }
    if (auto e = updater::install_ready(app)) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 4;
    }
    return 5;  // the real process control never returns from a successful install
}
