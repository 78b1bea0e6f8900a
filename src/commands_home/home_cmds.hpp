#pragma once
// The commands behind the Home screen: dictation and meeting totals by period, resetting the
// dictation counts, the recent provider failures and the three model chips.
#include <string>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

class Dispatcher;

// home_stats, home_reset_counts, provider_health, model_chips, set_model_chip.
void register_home_commands(Dispatcher& d);

namespace home {
// The home_stats answer as JSON text, with today read from `clock`.
Result<std::string> stats_json(state::AppState& app, Clock& clock);
// Deletes every row of daily_totals.
Status reset_counts(state::AppState& app);
// The provider_health answer as JSON text.
std::string provider_health_json();
}  // namespace home

}  // namespace mondrel::commands
