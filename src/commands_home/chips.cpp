#include "commands_home/chips.hpp"

#include <optional>

#include "commands_home/choices.hpp"
#include "core/text.hpp"
#include "llm/providers.hpp"
#include "local/models.hpp"
#include "notes/stt_choice.hpp"
#include "settings/settings.hpp"
#include "stt/provider.hpp"

namespace mondrel::commands_home {

namespace {

using json::OJson;

constexpr std::string_view kLocalPrefix = "local:";

bool is_local(std::string_view id) { return text::starts_with(id, kLocalPrefix); }

struct Chip {
    std::string label;
    std::string value;
    std::vector<ChipOption> options;
    std::optional<llm::ProviderHealth> problem;
    std::vector<std::string> apart;
    std::optional<std::string> warn;
};

OJson to_json(const Chip& c) {
    OJson j = OJson::object();
    j["label"] = c.label;
    j["value"] = c.value;
    j["options"] = serialize_options(c.options);
    j["problem"] = c.problem ? llm::to_json(*c.problem) : OJson(nullptr);
    OJson apart = OJson::array();
    for (const auto& a : c.apart) apart.push_back(a);
    j["apart"] = std::move(apart);
    j["warn"] = c.warn ? OJson(*c.warn) : OJson(nullptr);
    return j;
}

std::optional<llm::ProviderHealth> newest(const std::vector<llm::ProviderHealth>& health, llm::HealthKind kind,
                                          std::string_view provider) {
    for (const auto& h : health)
        if (h.kind == kind && h.provider == provider) return h;
    return std::nullopt;
}

// Custom speech endpoints and local models, the tail both speech chips share.
void add_custom_and_local(std::vector<ChipOption>& out, const settings::Settings& s) {
    for (const auto& c : s.speech.custom)
        if (stt::is_ready(c.id, s.speech.custom)) out.push_back(speech_option(c.id, c.model, s.speech.custom));
    for (const auto& m : local::catalogue())
        if (local::is_usable(m.id)) out.push_back(speech_option(std::string(kLocalPrefix) + m.id, m.id, s.speech.custom));
}

Chip speech_chip(const settings::Settings& s, const std::vector<llm::ProviderHealth>& health) {
    Chip c;
    const std::string& p = s.speech.primary;
    ChipOption current = speech_option(p, stt::model_for(p, s.speech), s.speech.custom);
    c.label = current.label;
    c.value = current.value;
    for (const auto& info : stt::speech_providers()) {
        if (!stt::is_ready(info.id, s.speech.custom)) continue;
        for (const auto& [model, label] : info.models) c.options.push_back(speech_option(info.id, model, s.speech.custom));
    }
    add_custom_and_local(c.options, s);
    c.problem = newest(health, llm::HealthKind::Speech, p);
    return c;
}

Chip notes_chip(const settings::Settings& s, const std::vector<llm::ProviderHealth>& health) {
    Chip c;
    const std::string& e = s.notes.engine;
    std::string model = notes::stt_model_or_default(e, s.notes.engine_model);
    if (model.empty()) model = stt::model_for(e, s.speech);
    ChipOption current = speech_option(e, model, s.speech.custom);
    c.label = current.label;
    c.value = current.value;
    for (const char* id : {"groq", "openai", "deepgram", "elevenlabs"}) {
        const auto* info = stt::find_info(id);
        if (!info || !stt::is_ready(id, s.speech.custom)) continue;
        const bool openai = std::string_view(id) == "openai";
        bool whisper1 = false;
        for (const auto& [m, label] : info->models) {
            if (openai && notes::stt_model_or_default(id, m) != m) continue;
            whisper1 = whisper1 || m == "whisper-1";
            c.options.push_back(speech_option(id, m, s.speech.custom));
        }
        if (openai && !whisper1) c.options.push_back(speech_option(id, "whisper-1", s.speech.custom));
    }
    add_custom_and_local(c.options, s);
    c.problem = newest(health, llm::HealthKind::Speech, e);
    const bool apart = e == "deepgram" || e == "elevenlabs" ||
                       (is_local(e) && local::is_usable(std::string_view(e).substr(kLocalPrefix.size())));
    if (!apart || !s.notes.diarize) c.warn = kNoSpeakersWarning;
    return c;
}

std::string model_or_default(const std::string& provider, const std::string& model, const settings::Llm& llm) {
    std::string m = text::trim(model);
    return m.empty() ? llm::default_model(provider, llm) : m;
}

Chip ai_chip(const settings::Settings& s, const std::vector<llm::ProviderHealth>& health) {
    Chip c;
    LlmChoices choices = llm_choice_options(s);
    auto candidates = llm::candidates(s, std::nullopt, "");
    std::optional<llm::Candidate> effective;
    if (candidates && !candidates->empty()) effective = candidates->front();

    if (effective) {
        c.label = llm::model_display(effective->first, effective->second, s.llm.custom);
        c.problem = newest(health, llm::HealthKind::Ai, effective->first);
        if (s.enhance.enabled && s.llm.active &&
            !(*s.llm.active == effective->first && llm::default_model(effective->first, s.llm) == effective->second))
            c.apart.push_back("Enhance");
        if (s.search.deep_llm) {
            const std::string deep = model_or_default(*s.search.deep_llm, s.search.deep_model, s.llm);
            if (*s.search.deep_llm != effective->first || deep != effective->second) c.apart.push_back("Ask");
        }
    } else {
        c.label = "Not set up";
    }
    c.value = s.notes.llm ? choices.current.value_or("") : "";
    c.options.push_back(
        {"", choices.automatic ? "Automatic \u00b7 " + choices.automatic->label : std::string("Automatic")});
    for (auto& o : choices.options) c.options.push_back(std::move(o));
    return c;
}

}  // namespace

OJson build_chips(const settings::Settings& s, const std::vector<llm::ProviderHealth>& health) {
    OJson j = OJson::object();
    j["speech"] = to_json(speech_chip(s, health));
    j["notes"] = to_json(notes_chip(s, health));
    j["ai"] = to_json(ai_chip(s, health));
    return j;
}

void apply_chip(settings::Settings& s, std::string_view kind, std::string_view value) {
    const size_t bar = value.find('|');
    const bool split = bar != std::string_view::npos;
    const std::string provider = split ? std::string(value.substr(0, bar)) : std::string();
    const std::string model = split ? std::string(value.substr(bar + 1)) : std::string();
    if (kind == "speech") {
        if (!split) return;
        s.speech.primary = provider;
        if (stt::is_builtin(provider)) s.speech.providers[provider] = settings::ProviderConfig{model};
    } else if (kind == "notes") {
        if (!split || !notes::known_stt_provider(provider)) return;
        s.notes.engine = provider;
        s.notes.engine_model = is_local(provider) ? std::string() : model;
    } else if (kind == "ai") {
        if (split) {
            settings::CustomProvider* own = nullptr;
            for (auto& c : s.llm.custom)
                if (c.id == provider) {
                    own = &c;
                    break;
                }
            if (own)
                own->model = model;
            else
                s.llm.providers[provider] = settings::ProviderConfig{model};
            s.llm.active = provider;
            s.notes.llm = provider;
            s.notes.llm_model = model;
        } else {
            s.notes.llm = std::nullopt;
            s.notes.llm_model.clear();
        }
        s.search.deep_llm = std::nullopt;
        s.search.deep_model.clear();
    }
}

}  // namespace mondrel::commands_home
