#include "platform/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace mondrel::platform {

std::string user_display_name() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_gecos) {
        std::string gecos = found->pw_gecos;
        std::string first = text::trim(gecos.substr(0, gecos.find(',')));
        if (!first.empty()) return text::to_utf8_lossy(first);
    }
    if (const char* u = std::getenv("USER"); u && *u) return text::to_utf8_lossy(u);
    return "";
}

}  // namespace mondrel::platform
