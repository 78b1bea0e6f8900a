#pragma once
namespace mondrel::commands {
class Dispatcher;
// get_settings, save_settings, reset_install_id, usage_reset_prices.
void register_settings_commands(Dispatcher& d);
}  // namespace mondrel::commands
