#pragma once
// The language-model choices the pickers and the Home chips offer: one option per usable
// provider and model, the automatic choice and the current one for notes.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace mondrel::settings {
struct Settings;
}
namespace mondrel::state {
class AppState;
}

namespace mondrel::commands_home {

// One choice: value "{provider}|{model}" (nothing escaped), label "{provider name} · {model label}".
struct ChipOption {
    std::string value;
    std::string label;
    bool operator==(const ChipOption&) const = default;
};

struct LlmChoices {
    std::vector<ChipOption> options;
    std::optional<ChipOption> automatic;  // "auto"
    std::optional<std::string> current;   // "default": a ChipOption value
    bool operator==(const LlmChoices&) const = default;
};

// {"value": ..., "label": ...} in that order.
json::OJson to_json(const ChipOption& o);
json::OJson serialize_options(const std::vector<ChipOption>& options);
// {"options": [...], "auto": {...} or null, "default": "..." or null}.
json::OJson to_json(const LlmChoices& c);

// Reads the keyring: never call it on the main loop. Never fails.
LlmChoices llm_choice_options(const settings::Settings& s);
LlmChoices llm_choice_options(state::AppState& state);

}  // namespace mondrel::commands_home
