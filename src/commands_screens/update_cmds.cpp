// The updater from the pages: its status, a check now, and installing the waiting update.
#include <chrono>
#include <thread>

#include "commands_screens/screens.hpp"
#include "core/try.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "updater/updater.hpp"

namespace mondrel::commands {

namespace {

using S = state::UpdateStatus::State;
constexpr std::chrono::seconds kNoCheck{10};

state::UpdateStatus current(state::AppState& st) {
    updater::App a;
    a.state = &st;
    return updater::status(a);
}

bool in_flight(const state::UpdateStatus& s) { return s.state == S::Checking || s.state == S::Downloading; }

// Asks for a check and waits for it to end. A check stamps updates.last_checked just before it
// stores its outcome, so the check is over once the stamp moved and the status is no longer
// checking or downloading (a check already under way counts as the one asked for). A request
// that starts no check at all within 10 s gets the status as it is.
state::UpdateStatus check_and_wait(state::AppState& st, const std::function<void()>& request) {
    const std::string before = st.settings().updates.last_checked.value_or("");
    const auto asked = std::chrono::steady_clock::now();
    request();
    bool started = false;
    for (;;) {
        const bool stamped = st.settings().updates.last_checked.value_or("") != before;
        const state::UpdateStatus now = current(st);
        started = started || stamped || in_flight(now);
        if (!in_flight(now) && (stamped || (!started && std::chrono::steady_clock::now() - asked > kNoCheck)))
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

namespace detail {

void register_updates(Dispatcher& d, const ScreenOps& ops) {
    d.set_handler("update_status", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return Answer::value_text(json::write(state::to_json(current(*st))));
    });
    d.set_handler("check_updates", [request = ops.request_update_check](Call& c) -> Answer {
        TRY(auto st, c.state());
        state::AppState* p = st;
        if (!request) return Answer::value_text(json::write(state::to_json(current(*p))));
        TRY(auto r, Dispatcher::blocking([p, request]() -> Result<json::Json> {
            // The status's own key order is kept: it travels as its JSON text.
            return json::Json(json::write(state::to_json(check_and_wait(*p, request))));
        }));
        return Answer::value_text(r.get<std::string>());
    });
    d.set_handler("install_update", [install = ops.install_update](Call&) -> Answer {
        if (!install) return Answer::error(updater::kNothingReady);
        TRY_OK(Dispatcher::blocking([install]() -> Result<json::Json> {
            if (auto failed = install()) return Error(*failed);
            return json::Json(nullptr);
        }));
        return Answer::null();
    });
}

}  // namespace detail
}  // namespace mondrel::commands
