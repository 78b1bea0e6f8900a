#include "commands_screens/screens.hpp"

namespace mondrel::commands {

void register_screen_commands(Dispatcher& d, ScreenOps ops) {
    detail::register_onboarding(d, ops);
    detail::register_updates(d, ops);
    detail::register_usage(d, ops);
    detail::register_mic(d);
}

}  // namespace mondrel::commands
