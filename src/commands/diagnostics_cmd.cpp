#include "commands/diagnostics_cmd.hpp"

#include "commands/dispatcher.hpp"
#include "core/try.hpp"
#include "diagnostics/report.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

void register_diagnostics_command(Dispatcher& d) {
    d.set_handler("diagnostics", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        if (!st) return Answer::error(state::kStillStarting);
        return Answer::value(Json(diagnostics::report(*st)));
    });
}

}  // namespace mondrel::commands
