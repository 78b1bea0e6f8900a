#pragma once
// The language-model providers: five built-in ids plus the user's custom OpenAI-compatible
// endpoints. Everything that turns an id into something callable or presentable is here: the
// catalogue, names and labels, readiness, the resolved endpoint, the default model, the list of
// candidates a summary-type task walks, model families, context windows and the size check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "llm/error.hpp"
#include "llm/store.hpp"

namespace mondrel::settings {
struct CustomProvider;
struct Llm;
struct Settings;
}  // namespace mondrel::settings

namespace mondrel::llm {

struct LlmProviderInfo {
    std::string id;
    std::string name;
    std::string tagline;
    std::string description;
    std::vector<std::pair<std::string, std::string>> models;  // (id, label); the first is the default
    std::string key_url;
};

// The catalogue in its fixed order: openrouter, openai, anthropic, groq, google.
const std::vector<LlmProviderInfo>& catalogue();
const LlmProviderInfo* find_provider(std::string_view id);

using CustomList = std::vector<settings::CustomProvider>;

// The resolved endpoint of one provider.
struct LlmClient {
    std::string id;
    std::string url;
    std::string key;
    std::optional<std::pair<std::string, std::string>> header;
    bool messages_api = false;
    bool operator==(const LlmClient&) const = default;
};

enum class Fit { TooBigForContext, TooBigForMinuteCap, Fits };

std::string provider_name(std::string_view id, const CustomList& custom);
// "{provider name} · {model label}".
std::string model_display(std::string_view provider, std::string_view model, const CustomList& custom);
bool is_ready(std::string_view id, const CustomList& custom);

Result<LlmClient, LlmError> client_for(std::string_view id, const CustomList& custom);
Result<LlmClient, LlmError> builtin_client(std::string_view id, std::string key);
LlmClient custom_client(const settings::CustomProvider& entry, std::string key,
                        const std::optional<std::string>& header_value);
std::string join_url(std::string_view base, std::string_view path);
// The API host of a built-in provider (scheme and host, no trailing slash), or empty.
std::string api_host(std::string_view id);

std::string default_model(std::string_view id, const settings::Llm& llm);

using Candidate = std::pair<std::string, std::string>;  // (provider id, model id)
// The (provider, model) pairs a summary-type task tries in order, or the sentence saying which
// key to add.
Result<std::vector<Candidate>, std::string> candidates(const settings::Settings& s,
                                                       const std::optional<std::string>& explicit_provider,
                                                       std::string_view explicit_model);

std::optional<uint32_t> claude_family(std::string_view name);

struct KnownContext {
    bool known = false;
    uint32_t context = 0;
    bool operator==(const KnownContext&) const = default;
};
KnownContext known_context(std::string_view provider, std::string_view model);

namespace models {
std::optional<std::pair<uint32_t, uint32_t>> haiku_version(std::string_view id);
std::optional<std::string> newest_haiku(const std::vector<ModelEntry>& entries);
// Whether a request of `tokens` estimated tokens fits the model's context window and, for Groq,
// its per-minute token cap.
Fit check_fit(std::string_view provider, std::string_view model, uint32_t tokens);
}  // namespace models

}  // namespace mondrel::llm
