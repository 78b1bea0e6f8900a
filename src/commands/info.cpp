#include "commands/info.hpp"

#include <string_view>

#include "commands/diagnostics_cmd.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ui_font.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/version.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::embedded {
std::string_view third_party_notices();
std::string_view license_text();
}  // namespace mondrel::embedded

namespace mondrel::commands {

void register_info_commands(Dispatcher& d) {
    d.set_handler("app_info", [](Call& c) -> Answer {
        TRY_OK(c.state());
        json::OJson o;
        o["version"] = version();
        o["data_dir"] = text::to_utf8_lossy(c.env().data_dir);
        o["windows_name"] = platform::user_display_name();
        return Answer::value_text(json::write(o));
    });
    d.set_handler("third_party_notices", [](Call&) -> Answer {
        return Answer::value(Json(std::string(embedded::third_party_notices())));
    });
    d.set_handler("license_text", [](Call&) -> Answer { return Answer::value(Json(std::string(embedded::license_text()))); });
    register_ui_font_command(d);
    register_diagnostics_command(d);
}

}  // namespace mondrel::commands
