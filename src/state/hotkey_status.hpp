#pragma once
// The last result of registering the global hotkeys: one error text per key, absent when that
// key registered (or is not in use).
#include <optional>
#include <string>

namespace mondrel::state {

struct HotkeyStatus {
    std::optional<std::string> dictate_error;
    std::optional<std::string> paste_last_error;
    std::optional<std::string> hands_free_error;
    std::optional<std::string> record_error;
    std::optional<std::string> snip_error;
    std::optional<std::string> bar_error;
    bool operator==(const HotkeyStatus&) const = default;
};

}  // namespace mondrel::state
