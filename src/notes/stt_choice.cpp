#include "notes/stt_choice.hpp"

#include <array>

#include "core/text.hpp"

namespace mondrel::notes {

namespace {

// The ids of the local model catalogue; replaced by the catalogue lookup once it exists.
constexpr std::array<std::string_view, 11> kCatalogueIds = {
    "parakeet-v2",      "whisper-small.en", "whisper-base.en", "whisper-tiny.en", "parakeet-v3", "whisper-large-v3",
    "whisper-turbo",    "whisper-medium",   "whisper-small",   "whisper-base",    "whisper-tiny"};

bool in_catalogue(std::string_view id) {
    for (auto c : kCatalogueIds)
        if (c == id) return true;
    return false;
}

}  // namespace

bool known_stt_provider(std::string_view id) {
    return id == "groq" || id == "openai" || id == "deepgram" || id == "elevenlabs" || text::starts_with(id, "custom-") ||
           text::starts_with(id, "local:");
}

std::string stt_model_or_default(std::string_view id, std::string_view model,
                                 const std::function<bool(std::string_view)>& find_local_model) {
    std::string m = text::trim(model);
    if (id == "groq") return m.empty() ? "whisper-large-v3-turbo" : m;
    if (id == "openai") return m.empty() || text::starts_with(m, "gpt-4o") ? "whisper-1" : m;
    if (id == "deepgram") return m.empty() ? "nova-3" : m;
    if (id == "elevenlabs") return m.empty() ? "scribe_v1" : m;
    if (text::starts_with(id, "local:")) {
        std::string_view local = id.substr(6);
        bool found = find_local_model ? find_local_model(local) : in_catalogue(local);
        return found ? std::string(local) : std::string();
    }
    return m;
}

std::string stt_not_for_notes(std::string_view name) {
    return std::string(name) + " can't transcribe notes (no timestamps); pick Deepgram in Settings \u203a Notes";
}

}  // namespace mondrel::notes
