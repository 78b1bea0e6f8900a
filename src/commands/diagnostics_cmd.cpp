#include "commands/diagnostics_cmd.hpp"

#include "commands/dispatcher.hpp"
#include "commands/ui_font.hpp"
#include "core/try.hpp"
#include "diagnostics/report.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

void register_diagnostics_command(Dispatcher& d) {
    // The pages' font reports go into every report; a shell that can measure the pill and the bar
    // sets its probes beside this one.
    diagnostics::WindowProbes probes;
    probes.fonts = ui_fonts;
    diagnostics::set_window_probes(std::move(probes));
    d.set_handler("diagnostics", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        if (!st) return Answer::error(state::kStillStarting);
        return Answer::value(Json(diagnostics::report(*st)));
    });
}

}  // namespace mondrel::commands
