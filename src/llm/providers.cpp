#include "llm/providers.hpp"

#include <limits>

#include "core/text.hpp"
#include "keys/keys.hpp"
#include "settings/settings.hpp"
#include "stt/provider.hpp"

namespace mondrel::llm {

namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

const settings::CustomProvider* find_custom(std::string_view id, const CustomList& custom) {
    for (const auto& c : custom) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Digits only, at least one, within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
    auto v = text::parse_decimal(s, false, std::numeric_limits<uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::string groq_model(std::string model) {
    if (text::starts_with(model, "llama-3")) return "openai/gpt-oss-20b";
    return model;
}

}  // namespace

const std::vector<LlmProviderInfo>& catalogue() {
    static const std::vector<LlmProviderInfo> table = {
        {"openrouter", "OpenRouter", "Many models, one key",
         "One key for models from Anthropic, Meta, Google and others. Pick a small, fast one for Enhance.",
         {{"anthropic/claude-haiku-5.5", "Claude Haiku 5.5"},
          {"anthropic/claude-haiku-4.5", "Claude Haiku 4.5"},
          {"meta-llama/llama-3.1-8b-instruct", "Llama 3.1 8B"},
          {"google/gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite"},
          {"openai/gpt-4.1-nano", "GPT-4.1 nano"}},
         "https://openrouter.ai/keys"},
        {"openai", "OpenAI", "GPT-4.1 nano", "OpenAI's small chat models. Shares its key with OpenAI speech.",
         {{"gpt-4.1-nano", "GPT-4.1 nano"}, {"gpt-4.1-mini", "GPT-4.1 mini"}, {"gpt-4o-mini", "GPT-4o mini"}},
         "https://platform.openai.com/api-keys"},
        {"anthropic", "Anthropic", "Claude Haiku 5.5",
         "Claude Haiku 5.5: fast, cheap, and careful about leaving your words alone.",
         {{"claude-haiku-5-5", "Claude Haiku 5.5"}, {"claude-haiku-4-5", "Claude Haiku 4.5"}},
         "https://console.anthropic.com/settings/keys"},
        {"groq", "Groq", "GPT-OSS 20B", "Open models on Groq: the lowest delay. Shares its key with Groq speech.",
         {{"openai/gpt-oss-20b", "GPT-OSS 20B"}, {"qwen/qwen3.8-27b", "Qwen 3.8 27B"}, {"openai/gpt-oss-120b", "GPT-OSS 120B"}},
         "https://console.groq.com/keys"},
        {"google", "Google", "Gemini 2.5 Flash-Lite", "Gemini through Google AI Studio's OpenAI-compatible endpoint.",
         {{"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite"}, {"gemini-2.5-flash", "Gemini 2.5 Flash"}},
         "https://aistudio.google.com/apikey"},
    };
    return table;
}

const LlmProviderInfo* find_provider(std::string_view id) {
    for (const auto& p : catalogue()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::string provider_name(std::string_view id, const CustomList& custom) {
    if (const auto* p = find_provider(id)) return p->name;
    if (const auto* c = find_custom(id, custom); c && !blank(c->name)) return c->name;
    return std::string(id);
}

std::string model_display(std::string_view provider, std::string_view model, const CustomList& custom) {
    std::string label(model);
    if (const auto* p = find_provider(provider)) {
        for (const auto& [mid, l] : p->models) {
            if (mid == model) {
                label = l;
                break;
            }
        }
    }
    return provider_name(provider, custom) + " \u00b7 " + label;
}

bool is_ready(std::string_view id, const CustomList& custom) {
    if (find_provider(id)) return keys::get(std::string(id)).has_value();
    if (const auto* c = find_custom(id, custom)) return !blank(c->base_url);
    return false;
}

std::string api_host(std::string_view id) {
    stt::Endpoints e = stt::endpoints();
    if (id == "groq") return e.groq;
    if (id == "openai") return e.openai;
    if (id == "anthropic") return e.anthropic;
    if (id == "openrouter") return e.openrouter;
    if (id == "google") return e.google;
    return {};
}

Result<LlmClient, LlmError> builtin_client(std::string_view id, std::string key) {
    const char* path = nullptr;
    if (id == "groq") path = "/openai/v1/chat/completions";
    else if (id == "openai") path = "/v1/chat/completions";
    else if (id == "google") path = "/v1beta/openai/chat/completions";
    else if (id == "anthropic") path = "/v1/messages";
    else if (id == "openrouter") path = "/api/v1/chat/completions";
    else return LlmError::unknown_provider();
    LlmClient c;
    c.id = std::string(id);
    c.url = api_host(id) + path;
    c.key = std::move(key);
    c.messages_api = id == "anthropic";
    return c;
}

LlmClient custom_client(const settings::CustomProvider& entry, std::string key,
                        const std::optional<std::string>& header_value) {
    LlmClient c;
    c.id = entry.id;
    c.url = join_url(entry.base_url, "chat/completions");
    c.key = std::move(key);
    std::string name = text::trim(entry.header);
    if (!name.empty() && header_value) c.header = std::make_pair(std::move(name), *header_value);
    return c;
}

Result<LlmClient, LlmError> client_for(std::string_view id, const CustomList& custom) {
    if (find_provider(id)) {
        auto key = keys::get(std::string(id));
        if (!key) return LlmError::no_key();
        return builtin_client(id, std::move(*key));
    }
    if (const auto* c = find_custom(id, custom)) {
        return custom_client(*c, keys::get(c->id).value_or(""), keys::get(c->id + "#header"));
    }
    return LlmError::unknown_provider();
}

std::string join_url(std::string_view base, std::string_view path) {
    std::string b = text::trim(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return b + "/" + std::string(path);
}

std::string default_model(std::string_view id, const settings::Llm& llm) {
    if (auto it = llm.providers.find(std::string(id)); it != llm.providers.end()) {
        std::string m = text::trim(it->second.model);
        if (!m.empty()) return id == "groq" ? groq_model(std::move(m)) : m;
    }
    if (const auto* c = find_custom(id, llm.custom)) return c->model;
    if ((id == "anthropic" || id == "openrouter") && models::is_loaded()) {
        if (auto l = models::listing(id)) {
            if (auto h = models::newest_haiku(l->models)) return *h;
        }
    }
    if (const auto* p = find_provider(id); p && !p->models.empty()) return p->models.front().first;
    return {};
}

Result<std::vector<Candidate>, std::string> candidates(const settings::Settings& s,
                                                       const std::optional<std::string>& explicit_provider,
                                                       std::string_view explicit_model) {
    std::vector<Candidate> out;
    const CustomList& custom = s.llm.custom;
    auto add = [&](const std::string& provider, std::optional<std::string> model) {
        for (const auto& c : out) {
            if (c.first == provider) return;
        }
        if (!is_ready(provider, custom)) return;
        out.emplace_back(provider, model ? std::move(*model) : default_model(provider, s.llm));
    };
    auto chosen = [&](const std::string& model) -> std::optional<std::string> {
        std::string m = text::trim(model);
        if (m.empty()) return std::nullopt;
        return m;
    };

    std::optional<std::string> first;
    if (explicit_provider && !explicit_provider->empty()) {
        first = *explicit_provider;
        add(*first, chosen(std::string(explicit_model)));
    } else if (s.notes.llm && !s.notes.llm->empty()) {
        first = *s.notes.llm;
        add(*first, chosen(s.notes.llm_model));
    }
    add("openrouter", std::nullopt);
    add("anthropic", std::nullopt);
    add("openai", std::string("gpt-4.1-mini"));
    add("groq", std::nullopt);
    for (const auto& p : catalogue()) add(p.id, std::nullopt);
    for (const auto& c : custom) add(c.id, std::nullopt);
    if (out.empty()) {
        return "Add your " + provider_name(first ? *first : "openrouter", custom) +
               " key in Settings \u203a Language models to get summaries";
    }
    return out;
}

std::optional<uint32_t> claude_family(std::string_view name) {
    std::string lower = text::to_lower(name);
    size_t at = std::string::npos;
    size_t len = 0;
    for (const char* word : {"haiku-", "sonnet-", "opus-"}) {
        at = lower.find(word);
        if (at != std::string::npos) {
            len = std::string_view(word).size();
            break;
        }
    }
    if (at == std::string::npos) return std::nullopt;
    std::string rest = lower.substr(at + len);
    size_t end = rest.find_first_of("-.");
    return parse_u32(std::string_view(rest).substr(0, end));
}

KnownContext known_context(std::string_view provider, std::string_view model) {
    std::string m = text::to_lower(model);
    if (size_t slash = m.rfind('/'); slash != std::string::npos) m = m.substr(slash + 1);
    auto starts = [&](std::string_view p) { return text::starts_with(m, p); };
    if (provider == "openai") {
        if (starts("gpt-4.1")) return {true, 1047576};
        if (starts("gpt-5")) return {true, 400000};
        if (starts("gpt-4o")) return {true, 128000};
        if (starts("o")) return {true, 200000};
        return {};
    }
    if (provider == "google") return starts("gemini") ? KnownContext{true, 1000000} : KnownContext{};
    if (provider == "anthropic" && starts("claude")) {
        auto fam = claude_family(m);
        return {true, fam && *fam >= 5 ? 1000000u : 200000u};
    }
    return {};
}

namespace models {

std::optional<std::pair<uint32_t, uint32_t>> haiku_version(std::string_view id) {
    std::string lower = text::to_lower(id);
    size_t at = lower.find("haiku-");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = lower.substr(at + 6);
    std::vector<std::string_view> pieces;
    std::string_view r(rest);
    while (true) {
        size_t cut = r.find_first_of("-.");
        pieces.push_back(r.substr(0, cut));
        if (cut == std::string_view::npos) break;
        r.remove_prefix(cut + 1);
    }
    auto major = parse_u32(pieces[0]);
    if (!major || *major >= 100) return std::nullopt;
    uint32_t minor = 0;
    if (pieces.size() > 1) {
        if (auto m = parse_u32(pieces[1]); m && *m < 100) minor = *m;
    }
    return std::make_pair(*major, minor);
}

std::optional<std::string> newest_haiku(const std::vector<ModelEntry>& entries) {
    const ModelEntry* best = nullptr;
    std::pair<uint32_t, uint32_t> best_v{0, 0};
    for (const auto& e : entries) {
        if (e.id.find(":batch") != std::string::npos || text::starts_with(e.id, "~")) continue;
        auto v = haiku_version(e.id);
        if (!v) continue;
        if (!best || *v >= best_v) {
            best = &e;
            best_v = *v;
        }
    }
    if (!best) return std::nullopt;
    return best->id;
}

Fit check_fit(std::string_view provider, std::string_view model, uint32_t tokens) {
    if (!is_loaded()) return Fit::Fits;
    KnownContext ctx;
    if (auto e = find_entry(provider, model); e && e->context) {
        ctx = {true, *e->context};
    } else {
        ctx = known_context(provider, model);
    }
    if (ctx.known && ctx.context < tokens) return Fit::TooBigForContext;
    if (provider != "groq") return Fit::Fits;
    auto c = cap("groq|" + std::string(model));
    std::optional<uint32_t> limit;
    if (c && c->tpm) {
        limit = *c->tpm;
    } else if (text::starts_with(model, "openai/gpt-oss")) {
        limit = 8000;
    } else if (text::starts_with(model, "qwen/qwen3")) {
        limit = 6000;
    } else if (text::starts_with(model, "llama-3.3-70b")) {
        limit = 12000;
    } else if (text::starts_with(model, "llama-3.1-8b")) {
        limit = 6000;
    }
    uint32_t accepted = c ? c->ok : 0;
    if (limit && *limit < tokens && accepted < tokens) return Fit::TooBigForMinuteCap;
    return Fit::Fits;
}

}  // namespace models

}  // namespace mondrel::llm
