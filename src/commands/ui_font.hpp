#pragma once
#include <map>
#include <string>

namespace mondrel::commands {
class Dispatcher;
// ui_font: the pill and the recording bar report which font they ended up with.
void register_ui_font_command(Dispatcher& d);
// The reported fonts by window label (for the support report); empty when the map is poisoned.
std::map<std::string, std::string> ui_fonts();
}  // namespace mondrel::commands
