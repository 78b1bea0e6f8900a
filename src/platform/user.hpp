#pragma once
#include <string>

namespace mondrel::platform {

// The signed-in user's display name: the first field of the account's GECOS entry, else the
// USER variable, else "".
std::string user_display_name();

}  // namespace mondrel::platform
