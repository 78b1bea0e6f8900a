#include "commands/diagnostics_cmd.hpp"

#include "commands/dispatcher.hpp"
#include "diagnostics/report.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

void register_diagnostics_command(Dispatcher& d) {
    d.set_handler("diagnostics", [](Call& c) {
        auto st = c.state();
        if (!st) return Answer::error(st.error().message);
        if (!st.value()) return Answer::error(state::kStillStarting);
        return Answer::value(Json(diagnostics::report(*st.value())));
    });
}

}  // namespace mondrel::commands
