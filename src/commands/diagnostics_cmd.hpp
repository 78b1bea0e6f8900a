#pragma once
namespace mondrel::commands {
class Dispatcher;
// diagnostics: the plain-text support report.
void register_diagnostics_command(Dispatcher& d);
}  // namespace mondrel::commands
