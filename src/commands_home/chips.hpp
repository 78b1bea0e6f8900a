#pragma once
// The three model chips of the Home screen (speech, notes, AI): the current choice, the usable
// alternatives, the chosen provider's latest failure and the choice's known weaknesses.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "stt/health.hpp"

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::commands_home {

inline constexpr const char* kNoSpeakersWarning =
    "Can't tell the other people apart. Everyone but you shows as one speaker.";

// {"speech": chip, "notes": chip, "ai": chip}, each {"label", "value", "options", "problem",
// "apart", "warn"}. `health` is newest first. Reads the keyring and the models folder.
json::OJson build_chips(const settings::Settings& s, const std::vector<llm::ProviderHealth>& health);

// Changes the settings behind one chip; a kind or value it can't use changes nothing.
void apply_chip(settings::Settings& s, std::string_view kind, std::string_view value);

}  // namespace mondrel::commands_home
