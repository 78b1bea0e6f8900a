#include "commands_local/local_cmds.hpp"

#include "local/download.hpp"

namespace mondrel::commands_local {

using commands::Answer;
using commands::Call;

void register_local_commands(commands::Dispatcher& d) {
    // Starts the graphics runtime's download; a second start while it runs answers null too.
    d.set_handler("gpu_download_runtime", [](Call&) -> Answer {
        auto s = local::download::spawn(local::download::kRuntimeKey, local::download::Kind::Runtime,
                                        local::download::runtime_jobs(), "Graphics-card support");
        return s ? Answer::null() : Answer::error(s.error().message);
    });
}

}  // namespace mondrel::commands_local
