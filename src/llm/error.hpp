#pragma once
// The failure of every language-model operation: a chat call, a model-list fetch, a provider
// test. Each variant has a short user sentence naming the provider and a technical log form.
#include <cstdint>
#include <string>
#include <string_view>

namespace mondrel::llm {

struct LlmError {
    enum class Kind { NoKey, Auth, RateLimited, TooLarge, Server, Timeout, Network, BadResponse, UnknownProvider };
    Kind kind = Kind::Network;
    bool per_minute = false;  // TooLarge: the per-minute token cap (true) or the context window
    uint16_t status = 0;      // Server
    std::string text;         // Network, BadResponse: technical detail, never shown to the user

    static LlmError no_key() { return {Kind::NoKey, false, 0, {}}; }
    static LlmError auth() { return {Kind::Auth, false, 0, {}}; }
    static LlmError rate_limited() { return {Kind::RateLimited, false, 0, {}}; }
    static LlmError too_large(bool per_minute) { return {Kind::TooLarge, per_minute, 0, {}}; }
    static LlmError server(uint16_t status) { return {Kind::Server, false, status, {}}; }
    static LlmError timeout() { return {Kind::Timeout, false, 0, {}}; }
    static LlmError network(std::string t) { return {Kind::Network, false, 0, std::move(t)}; }
    static LlmError bad_response(std::string t) { return {Kind::BadResponse, false, 0, std::move(t)}; }
    static LlmError unknown_provider() { return {Kind::UnknownProvider, false, 0, {}}; }

    // The user sentence; `name` is the provider's display name.
    std::string message(std::string_view name) const;
    // "Auth", "TooLarge(true)", "Server(503)", "Network(\"text\")", "BadResponse(\"text\")".
    std::string log_form() const;
    bool operator==(const LlmError&) const = default;
};

// As LlmError::message, except that a per-minute TooLarge names the per-minute token cap.
std::string error_text(const LlmError& e, std::string_view provider_id, std::string_view provider_name);

}  // namespace mondrel::llm
