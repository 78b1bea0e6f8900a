#pragma once
// Key texts typed by the user ("Ctrl+Shift+Space") turned into hotkeys, and a registration reply
// turned into the per-key status the front end shows.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "hotkey/hotkey.hpp"
#include "state/hotkey_status.hpp"

namespace mondrel::hotkey {

// Which key is being parsed: the meeting-record key may be Ctrl+Alt+R, every other key may not.
enum class Purpose { Other, Record };

// The hotkey of a text, or the sentence that says what is wrong with it.
Result<Hotkey> parse(std::string_view text, Purpose purpose = Purpose::Other);

// The six replies in request order as a status.
state::HotkeyStatus status_from_reply(const RegistrationReply& reply);
// {"dictate_error", "paste_last_error", "hands_free_error", "record_error", "snip_error",
//  "bar_error"} with null for none.
json::OJson status_json(const state::HotkeyStatus& status);

}  // namespace mondrel::hotkey
