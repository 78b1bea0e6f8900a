#pragma once
namespace mondrel::commands {
class Dispatcher;
// app_info, third_party_notices and license_text.
void register_info_commands(Dispatcher& d);
}  // namespace mondrel::commands
