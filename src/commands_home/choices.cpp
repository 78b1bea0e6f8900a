#include "commands_home/choices.hpp"

#include <array>
#include <string_view>

#include "core/text.hpp"
#include "llm/providers.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::commands_home {

namespace {

ChipOption option(std::string_view provider, std::string_view model, const llm::CustomList& custom) {
    return {std::string(provider) + "|" + std::string(model), llm::model_display(provider, model, custom)};
}

// The user's own model for a built-in provider, when one is set and counts.
std::optional<std::string> user_model(const std::string& id, const settings::Llm& llm) {
    auto it = llm.providers.find(id);
    if (it == llm.providers.end()) return std::nullopt;
    std::string m = text::trim(it->second.model);
    if (m.empty()) return std::nullopt;
    if (id == "groq" && text::starts_with(m, "llama-3")) return std::nullopt;
    return m;
}

}  // namespace

ChipOption speech_option(std::string_view provider, std::string_view model,
                         const std::vector<settings::CustomProvider>& custom) {
    std::string value = std::string(provider) + "|" + std::string(model);
    if (text::starts_with(provider, "local:"))
        return {std::move(value), stt::provider_name(provider, custom) + " \u00b7 on this PC"};
    return {std::move(value), stt::provider_name(provider, custom) + " \u00b7 " + stt::model_label(provider, model)};
}

json::OJson to_json(const ChipOption& o) {
    json::OJson j = json::OJson::object();
    j["value"] = o.value;
    j["label"] = o.label;
    return j;
}

json::OJson serialize_options(const std::vector<ChipOption>& options) {
    json::OJson a = json::OJson::array();
    for (const auto& o : options) a.push_back(to_json(o));
    return a;
}

json::OJson to_json(const LlmChoices& c) {
    json::OJson j = json::OJson::object();
    j["options"] = serialize_options(c.options);
    j["auto"] = c.automatic ? to_json(*c.automatic) : json::OJson(nullptr);
    j["default"] = c.current ? json::OJson(*c.current) : json::OJson(nullptr);
    return j;
}

LlmChoices llm_choice_options(const settings::Settings& s) {
    const auto& custom = s.llm.custom;
    LlmChoices out;
    // Each provider's readiness asks the keyring once.
    std::vector<std::pair<std::string, bool>> ready;
    auto usable = [&](const std::string& id) {
        for (const auto& [k, v] : ready)
            if (k == id) return v;
        bool r = llm::is_ready(id, custom);
        ready.emplace_back(id, r);
        return r;
    };

    for (const auto& p : llm::catalogue()) {
        if (!usable(p.id)) continue;
        if (auto m = user_model(p.id, s.llm)) {
            bool listed = false;
            for (const auto& [mid, label] : p.models) listed = listed || mid == *m;
            if (!listed) out.options.push_back(option(p.id, *m, custom));
        }
        for (const auto& [mid, label] : p.models) out.options.push_back(option(p.id, mid, custom));
    }
    for (const auto& c : custom) {
        if (!usable(c.id)) continue;
        // A second entry with the same id is not the one that counts.
        const settings::CustomProvider* first = nullptr;
        for (const auto& d : custom)
            if (d.id == c.id) {
                first = &d;
                break;
            }
        if (first != &c) continue;
        out.options.push_back(option(c.id, c.model, custom));
    }

    std::vector<std::pair<std::string, std::string>> candidates = {
        {"openrouter", llm::default_model("openrouter", s.llm)},
        {"anthropic", llm::default_model("anthropic", s.llm)},
        {"openai", "gpt-4.1-mini"},
        {"groq", llm::default_model("groq", s.llm)},
    };
    for (const auto& p : llm::catalogue()) candidates.emplace_back(p.id, llm::default_model(p.id, s.llm));
    for (const auto& c : custom) candidates.emplace_back(c.id, llm::default_model(c.id, s.llm));
    for (const auto& [id, model] : candidates) {
        if (usable(id)) {
            out.automatic = option(id, model, custom);
            break;
        }
    }

    if (s.notes.llm && usable(*s.notes.llm)) {
        std::string m = text::trim(s.notes.llm_model);
        if (m.empty()) m = llm::default_model(*s.notes.llm, s.llm);
        out.current = *s.notes.llm + "|" + m;
    } else if (out.automatic) {
        out.current = out.automatic->value;
    }
    return out;
}

LlmChoices llm_choice_options(state::AppState& state) { return llm_choice_options(state.settings()); }

}  // namespace mondrel::commands_home
