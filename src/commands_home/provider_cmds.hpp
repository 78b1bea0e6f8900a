#pragma once
// The commands behind the provider screens: both catalogues, the language-model choices, the
// model lists, the keys and header values in the keyring, and the "Test" buttons.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "settings/settings.hpp"

namespace mondrel::commands {

class Dispatcher;

// "custom-" or "llm-custom-" followed by one or more ASCII digits, and nothing else.
bool custom_provider_id(std::string_view id);

// providers, llm_providers, llm_choices, llm_models, llm_models_refresh, key_status, set_key,
// set_header, test_provider, test_llm.
void register_provider_commands(Dispatcher& d);

// Unsaved values of a provider dialog, used for one test and dropped.
struct Draft {
    std::optional<std::string> key;
    std::optional<std::string> header_value;
    std::optional<settings::CustomProvider> custom;
    std::optional<std::string> model;
};
// Reads the `draft` argument (absent or null: no draft); the error is the detail of the
// argument error.
Result<Draft> read_draft(const std::optional<json::Json>& v);

// The JSON of the two catalogues, keys in the order the pages expect.
std::string speech_catalogue_json();
std::string llm_catalogue_json();

}  // namespace mondrel::commands
