#pragma once
// The one wire form of a command call, shared by every carrier (the loopback bridge and the
// desktop windows' own scheme): how a request body becomes arguments and how an answer becomes
// a status, a media type and a body.
#include <string>
#include <string_view>
#include <variant>

#include "commands/dispatcher.hpp"

namespace mondrel::shell {

struct WireReply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The arguments of a call to `name`: raw bytes for an octet-stream body, else the JSON value
// (an empty body counts as {}). A body that is not JSON gives 400 and nothing runs; a key given
// twice is the caller's argument error.
std::variant<commands::Body, WireReply> read_body(std::string_view name, std::string_view content_type,
                                                  std::string_view text);

// 200 JSON, 200 octet-stream for bytes, 400 with the sentence as a JSON string.
WireReply to_wire(const commands::Answer& a);

// A command name as it appears in a request path ("%7C" for "|"), decoded.
std::string percent_decode(std::string_view s);

// 404 "Command {name} not found".
WireReply not_found(std::string_view name);

}  // namespace mondrel::shell
