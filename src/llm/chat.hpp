#pragma once
// One chat completion against any language-model provider, in the OpenAI style or the Messages
// style, with the fixes learned from error replies ("quirks"), the mapping of replies to
// LlmError and the bookkeeping of Groq's per-minute token caps. Also the plain request builder
// other callers use on the shared client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "llm/error.hpp"
#include "llm/providers.hpp"
#include "net/http.hpp"
#include "net/op.hpp"

namespace mondrel::llm {

struct ChatRequest {
    std::string system;
    std::string user;
    std::string model;
    std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
    uint32_t max_tokens = 1024;
};

using ChatResult = Result<std::string, LlmError>;

// Lazy: nothing is sent until a runtime drives it; dropping the started operation aborts the
// request in flight. At most three requests per call.
net::Op<ChatResult> chat(const net::Client& http, const LlmClient& client, ChatRequest request);

bool is_context_error(std::string_view text);

inline constexpr const char* kQuirkTemp = "temp";
inline constexpr const char* kQuirkReason = "reason";
bool has_quirk(std::string_view quirk, std::string_view provider, std::string_view model);
void add_quirk(std::string_view quirk, std::string_view provider, std::string_view model);

// Test hooks: MONDREL_LLM_429 (read by chat) and MONDREL_LLM_413 (read by the summary and Ask
// walkers before each candidate). Each is read anew: the value is split at ",", each piece
// trimmed and compared exactly with the provider id.
bool hook_lists(const char* variable, std::string_view provider);
// TooLarge (per-minute for "groq") when MONDREL_LLM_413 names the provider; no request, no log.
std::optional<LlmError> too_large_hook(std::string_view provider);

// A request on the shared client for a method and an address text. An address that does not
// parse is reported by the client when the request is sent.
class RequestBuilder {
public:
    RequestBuilder(net::Client client, std::string method, std::string url)
        : client_(std::move(client)), req_(std::move(method), std::move(url)) {}
    RequestBuilder& header(std::string name, std::string value) {
        req_.header(std::move(name), std::move(value));
        return *this;
    }
    RequestBuilder& body(std::string bytes, std::string content_type = {}) {
        req_.body(std::move(bytes), std::move(content_type));
        return *this;
    }
    RequestBuilder& part(net::Part p) {
        req_.part(std::move(p));
        return *this;
    }
    RequestBuilder& timeout(std::chrono::milliseconds t) {
        req_.timeout(t);
        return *this;
    }
    net::Request& request() { return req_; }
    net::Op<net::SendResult> send() const { return client_.send(req_); }

private:
    net::Client client_;
    net::Request req_;
};
RequestBuilder post(const net::Client& http, std::string method, std::string url);

}  // namespace mondrel::llm
