#pragma once
// The shell operations ("plugin:<area>|<operation>") the pages may call, per window label.
// Back-end commands are not restricted by window; shell operations are.
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace mondrel::shell {

class Events;
class WindowHost;

// True when the grant allows the operation ("window|minimize") for the window label.
bool allowed(std::string_view label, std::string_view operation);

// Runs one shell operation for a page. Refused operations answer "<area>.<operation> not allowed"
// and change nothing; granted read-only operations this shell does not carry answer
// "<area>.<operation> is not supported by this shell".
commands::Answer run_plugin(std::string_view label, std::string_view operation, const commands::Body& body,
                            Events& events, WindowHost& windows);

}  // namespace mondrel::shell
