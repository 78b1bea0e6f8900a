#pragma once
// The language-model choices the pickers and the Home chips offer: one option per usable
// provider and model, the automatic choice and the current one for notes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace mondrel::settings {
struct Settings;
struct CustomProvider;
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

// The choice of a speech provider and model: "{provider}|{model}", labelled with the provider's
// name and the model's label, or for a local model its name and " · on this PC".
ChipOption speech_option(std::string_view provider, std::string_view model,
                         const std::vector<settings::CustomProvider>& custom);

// Reads the keyring: never call it on the main loop. Never fails.
LlmChoices llm_choice_options(const settings::Settings& s);
LlmChoices llm_choice_options(state::AppState& state);

}  // namespace mondrel::commands_home
