#include "commands/settings_cmds.hpp"

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/counts.hpp"

namespace mondrel::commands {

namespace {

// Fields only the back end changes (the usage-count bookkeeping of the privacy section): the
// page's copy never overwrites them.
void keep_backend_fields(settings::Settings& next, const settings::Settings& prev) {
    settings::keep_backend_privacy(next, prev);
}

Answer record_answer(const settings::Settings& s) { return Answer::value_text(s.to_json()); }

}  // namespace

settings::Settings Env::change_settings(state::AppState& app, const std::function<void(settings::Settings&)>& change) {
    settings::Settings before;
    settings::Settings after = app.update_settings([&](settings::Settings& s) {
        before = s;
        change(s);
    });
    if (apply_settings) apply_settings(before, after);
    return after;
}

void register_settings_commands(Dispatcher& d) {
    d.set_handler("get_settings", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return record_answer(st->settings());
    });

    d.set_handler("save_settings", [](Call& c, const args::SaveSettings& a) -> Answer {
        const auto& [arg] = a;
        TRY(auto st, c.state());
        Result<settings::Settings> next = arg.is_object() ? settings::Settings::from_value(arg)
                                                           : Result<settings::Settings>(Error(
                                                                 "invalid type: " + json::describe(arg) +
                                                                 ", expected struct Settings"));
        if (!next) return Answer::error(c.arg_error("settings", next.error().message).message);
        settings::Settings stored = c.env().change_settings(*st, [&](settings::Settings& s) {
            settings::Settings incoming = *next;
            keep_backend_fields(incoming, s);
            s = std::move(incoming);
        });
        return record_answer(stored);
    });

    d.set_handler("reset_install_id", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        log::info("mondrel_lib::commands", "install ID reset");
        return record_answer(st->update_settings(
            [](settings::Settings& s) { s.privacy.install_id = counts::new_install_id(); }));
    });

    d.set_handler("usage_reset_prices", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return record_answer(st->update_settings([](settings::Settings& s) {
            s.usage.prices = settings::default_prices();
            s.usage.prices_set = settings::kDefaultPricesSet;
        }));
    });
}

}  // namespace mondrel::commands
