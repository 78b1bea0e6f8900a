#include "llm/chat.hpp"

#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "llm/store.hpp"

namespace mondrel::llm {

namespace {

using json::Json;
using json::OJson;

std::mutex g_quirks_m;
std::vector<std::string> g_quirks;

std::string quirk_key(std::string_view quirk, std::string_view provider, std::string_view model) {
    std::string k(quirk);
    k += "|";
    k += provider;
    k += "|";
    k += model;
    return k;
}

// A decimal unsigned 32-bit number (an optional "+" first, like the number readers of most
// languages), or none.
std::optional<uint32_t> read_u32(std::string_view s) {
    auto v = text::parse_decimal(s, true, std::numeric_limits<uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// The value of x-ratelimit-limit-tokens: printable ASCII (tabs allowed), trimmed, a u32.
std::optional<uint32_t> limit_header(const std::string& v) {
    for (char c : v) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
    }
    size_t b = v.find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    size_t e = v.find_last_not_of(" \t");
    return read_u32(std::string_view(v).substr(b, e - b + 1));
}

// The digits right after the first "Limit " of a Groq 413 body.
std::optional<uint32_t> limit_in_body(const std::string& body) {
    size_t at = body.find("Limit ");
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + 6;
    size_t end = start;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
    if (end == start) return std::nullopt;
    return read_u32(std::string_view(body).substr(start, end - start));
}

bool uses_temperature_default(const LlmClient& c, const std::string& model) {
    if (c.id == "openai" && (text::starts_with(model, "o") || text::starts_with(model, "gpt-5"))) return false;
    return true;
}

std::string request_body(const LlmClient& c, const ChatRequest& r) {
    OJson b = OJson::object();
    bool no_temp = has_quirk(kQuirkTemp, c.id, r.model);
    if (c.messages_api) {
        b["model"] = r.model;
        b["max_tokens"] = r.max_tokens;
        b["system"] = r.system;
        b["messages"] = OJson::array({OJson{{"role", "user"}, {"content", r.user}}});
        auto fam = claude_family(r.model);
        if (fam && *fam >= 5) {
            b["thinking"] = OJson{{"type", "disabled"}};
        } else if (!no_temp) {
            b["temperature"] = 0;
        }
        return json::write(b);
    }
    b["model"] = r.model;
    b["messages"] = OJson::array({OJson{{"role", "system"}, {"content", r.system}},
                                  OJson{{"role", "user"}, {"content", r.user}}});
    b["stream"] = false;
    if (c.id == "openai") {
        b["max_completion_tokens"] = r.max_tokens;
    } else {
        b["max_tokens"] = r.max_tokens;
    }
    if (uses_temperature_default(c, r.model) && !no_temp) b["temperature"] = 0;
    if (c.id == "openrouter") {
        if (text::starts_with(r.model, "anthropic/") && !has_quirk(kQuirkReason, c.id, r.model)) {
            b["reasoning"] = OJson{{"enabled", false}};
        } else {
            b["reasoning"] = OJson{{"effort", "low"}};
        }
    }
    if (c.id == "groq" && text::starts_with(r.model, "openai/gpt-oss")) b["reasoning_effort"] = "low";
    return json::write(b);
}

// The first `n` code points of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    std::u32string cps = text::decode(s);
    if (cps.size() <= n) return s;
    return text::encode(std::u32string_view(cps).substr(0, n));
}

const Json* find(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string no_text_detail(const Json& v) {
    if (const Json* content = find(v, "content"); content && content->is_array()) {
        std::string d = "stop ";
        const Json* stop = find(v, "stop_reason");
        d += stop && stop->is_string() ? stop->get<std::string>() : "none";
        d += ", blocks ";
        bool first = true;
        for (const auto& item : *content) {
            const Json* type = find(item, "type");
            if (!type || !type->is_string()) continue;
            if (!first) d += ",";
            d += type->get<std::string>();
            first = false;
        }
        return d;
    }
    const Json* choice = nullptr;
    if (const Json* choices = find(v, "choices"); choices && choices->is_array() && !choices->empty()) {
        choice = &(*choices)[0];
    }
    std::string finish = "none";
    const Json* fr = choice ? find(*choice, "finish_reason") : nullptr;
    if (fr && fr->is_string()) {
        finish = fr->get<std::string>();
    } else if (const Json* stop = find(v, "stop_reason"); stop && stop->is_string()) {
        finish = stop->get<std::string>();
    }
    const Json* message = choice ? find(*choice, "message") : nullptr;
    const Json* content = message ? find(*message, "content") : nullptr;
    std::string kind = "null";
    if (content && !content->is_null()) {
        if (content->is_string()) kind = "string";
        else if (content->is_array()) kind = "array";
        else if (content->is_object()) kind = "object";
        else kind = "other";
    }
    std::string keys;
    if (message && message->is_object()) {
        for (const auto& [k, _] : message->items()) {  // byte order
            if (!keys.empty()) keys += ",";
            keys += k;
        }
    }
    std::string d = "finish " + finish + ", content " + kind + ", fields " + keys;
    if (const Json* err = find(v, "error")) {
        if (const Json* m = find(*err, "message"); m && m->is_string()) d += ", error " + first_chars(m->get<std::string>(), 80);
    }
    return d;
}

ChatResult extract(const LlmClient& c, const Json& v) {
    if (c.messages_api) {
        if (const Json* content = find(v, "content"); content && content->is_array()) {
            std::string out;
            for (const auto& item : *content) {
                const Json* type = find(item, "type");
                const Json* t = find(item, "text");
                if (type && type->is_string() && type->get<std::string>() == "text" && t && t->is_string()) {
                    out += t->get<std::string>();
                }
            }
            return out;
        }
    } else {
        static const Json::json_pointer ptr("/choices/0/message/content");
        if (v.contains(ptr) && v.at(ptr).is_string()) return v.at(ptr).get<std::string>();
    }
    return LlmError::bad_response("no text (" + no_text_detail(v) + ")");
}

struct Call {
    net::Client http;
    LlmClient client;
    ChatRequest req;
    int attempts = 0;
};

struct Captured {
    std::optional<net::ResponseHead> head;  // set once the reply's head arrived
    std::string body;
    bool keep = false;
};

net::Request build(const Call& call, const std::shared_ptr<Captured>& cap) {
    const LlmClient& c = call.client;
    net::Request r = net::Request::post(c.url);
    if (c.messages_api) {
        r.header("x-api-key", c.key);
        r.header("anthropic-version", "2023-06-01");
    } else if (!c.key.empty()) {
        r.header("Authorization", "Bearer " + c.key);
    }
    if (c.id == "openrouter") r.header("X-Title", "Quevra Voice");
    if (c.header) r.header(c.header->first, c.header->second);
    r.body(request_body(c, call.req), "application/json");
    auto limit = std::chrono::ceil<std::chrono::milliseconds>(call.req.timeout);
    r.timeout(limit.count() > 0 ? limit : std::chrono::milliseconds(1));
    // Only the bodies whose text matters are kept.
    r.sink(net::BodySink{[cap](const net::ResponseHead& h) {
                             cap->head = h;
                             cap->keep = h.status == 200 || h.status == 400 || h.status == 413 || h.status == 422;
                             return true;
                         },
                         [cap](std::string_view data) {
                             if (cap->keep) cap->body.append(data);
                             return true;
                         }});
    return r;
}

net::Op<ChatResult> attempt(std::shared_ptr<Call> call);

net::Op<ChatResult> on_reply(std::shared_ptr<Call> call, const std::shared_ptr<Captured>& cap, net::SendResult r) {
    const LlmClient& c = call->client;
    const std::string& model = call->req.model;
    net::Response broken;
    if (!r) {
        const auto& e = r.error();
        if (e.is_timeout()) return net::Op<ChatResult>::ready(LlmError::timeout());
        if (!cap->head) return net::Op<ChatResult>::ready(LlmError::network(e.message));
        // The reply's head came and its body broke off: a success with a broken body is a bad
        // reply; an error body that can't be read counts as empty.
        if (cap->head->status == 200) return net::Op<ChatResult>::ready(LlmError::bad_response(e.message));
        broken.status = cap->head->status;
        broken.headers = cap->head->headers;
        cap->body.clear();
    }
    const net::Response& resp = r ? *r : broken;
    if (c.id == "groq") {
        if (auto h = resp.header("x-ratelimit-limit-tokens")) {
            if (auto n = limit_header(*h)) set_tpm_cap(model, *n);
        }
    }
    uint16_t status = resp.status;
    if (status == 200) {
        auto v = json::parse(cap->body, json::Duplicates::LastWins);
        if (!v) return net::Op<ChatResult>::ready(LlmError::bad_response(v.error().message));
        ChatResult out = extract(c, *v);
        if (out && c.id == "groq") {
            uint64_t est = (static_cast<uint64_t>(call->req.system.size()) + call->req.user.size()) / 4 +
                           call->req.max_tokens + 40;
            if (est > std::numeric_limits<uint32_t>::max()) est = std::numeric_limits<uint32_t>::max();
            models::raise_ok("groq|" + model, static_cast<uint32_t>(est));
        }
        return net::Op<ChatResult>::ready(std::move(out));
    }
    const std::string& body = cap->body;
    if ((status == 400 || status == 422) && call->attempts <= 1) {
        std::string lower = text::to_lower(body);
        if (lower.find("temperature") != std::string::npos && !has_quirk(kQuirkTemp, c.id, model)) {
            add_quirk(kQuirkTemp, c.id, model);
            call->attempts++;
            return attempt(call);
        }
        if ((lower.find("reasoning is mandatory") != std::string::npos ||
             lower.find("cannot be disabled") != std::string::npos) &&
            !has_quirk(kQuirkReason, c.id, model)) {
            add_quirk(kQuirkReason, c.id, model);
            call->attempts++;
            return attempt(call);
        }
    }
    LlmError e;
    switch (status) {
        case 400:
        case 422: e = is_context_error(body) ? LlmError::too_large(false) : LlmError::server(status); break;
        case 401:
        case 403: e = LlmError::auth(); break;
        case 413:
            e = LlmError::too_large(c.id == "groq");
            if (c.id == "groq") {
                if (auto n = limit_in_body(body)) set_tpm_cap(model, *n);
            }
            break;
        case 429: e = LlmError::rate_limited(); break;
        default: e = LlmError::server(status);
    }
    return net::Op<ChatResult>::ready(e);
}

net::Op<ChatResult> attempt(std::shared_ptr<Call> call) {
    auto cap = std::make_shared<Captured>();
    net::Request req = build(*call, cap);
    return call->http.send(std::move(req)).and_then([call, cap](net::SendResult r) {
        return on_reply(call, cap, std::move(r));
    });
}

}  // namespace

std::string LlmError::message(std::string_view name) const {
    std::string n(name);
    switch (kind) {
        case Kind::NoKey: return n + " key missing";
        case Kind::Auth: return n + " key rejected";
        case Kind::RateLimited: return n + " rate limit (429)";
        case Kind::TooLarge: return "request too large for " + n + "'s context window on this model";
        case Kind::Server: return n + " error " + std::to_string(status);
        case Kind::Timeout: return n + " took too long";
        case Kind::Network: return "No internet";
        case Kind::BadResponse: return n + " sent a bad reply";
        case Kind::UnknownProvider: return "Unknown provider";
    }
    return {};
}

std::string LlmError::log_form() const {
    switch (kind) {
        case Kind::NoKey: return "NoKey";
        case Kind::Auth: return "Auth";
        case Kind::RateLimited: return "RateLimited";
        case Kind::TooLarge: return per_minute ? "TooLarge(true)" : "TooLarge(false)";
        case Kind::Server: return "Server(" + std::to_string(status) + ")";
        case Kind::Timeout: return "Timeout";
        case Kind::Network: return "Network(" + text::debug_quoted(text) + ")";
        case Kind::BadResponse: return "BadResponse(" + text::debug_quoted(text) + ")";
        case Kind::UnknownProvider: return "UnknownProvider";
    }
    return {};
}

std::string error_text(const LlmError& e, std::string_view provider_id, std::string_view provider_name) {
    if (e.kind == LlmError::Kind::TooLarge && e.per_minute) {
        std::string n = provider_id == "groq" ? std::string("Groq") : std::string(provider_name);
        return "request too large for " + n + "'s per-minute token cap on this model";
    }
    return e.message(provider_name);
}

bool is_context_error(std::string_view t) {
    std::string lower = text::to_lower(t);
    for (const char* p : {"context length", "context_length", "context window", "maximum context", "prompt is too long",
                          "too many tokens", "request too large", "request_too_large", "reduce the length",
                          "input is too long"}) {
        if (lower.find(p) != std::string::npos) return true;
    }
    return false;
}

bool has_quirk(std::string_view quirk, std::string_view provider, std::string_view model) {
    std::string k = quirk_key(quirk, provider, model);
    std::lock_guard lk(g_quirks_m);
    for (const auto& q : g_quirks) {
        if (q == k) return true;
    }
    return false;
}

void add_quirk(std::string_view quirk, std::string_view provider, std::string_view model) {
    std::string k = quirk_key(quirk, provider, model);
    std::lock_guard lk(g_quirks_m);
    g_quirks.push_back(std::move(k));
}

bool hook_lists(const char* variable, std::string_view provider) {
    const char* v = std::getenv(variable);
    if (!v) return false;
    std::string_view rest(v);
    while (true) {
        size_t cut = rest.find(',');
        if (text::trim(rest.substr(0, cut)) == provider) return true;
        if (cut == std::string_view::npos) return false;
        rest.remove_prefix(cut + 1);
    }
}

std::optional<LlmError> too_large_hook(std::string_view provider) {
    if (!hook_lists("MONDREL_LLM_413", provider)) return std::nullopt;
    return LlmError::too_large(provider == "groq");
}

net::Op<ChatResult> chat(const net::Client& http, const LlmClient& client, ChatRequest request) {
    auto call = std::make_shared<Call>();
    call->http = http;
    call->client = client;
    call->req = std::move(request);
    if (client.id == "groq" && text::starts_with(call->req.model, "llama-3")) call->req.model = "openai/gpt-oss-20b";
    return net::Op<ChatResult>([call](net::Runtime& rt, const net::CancelPtr& cancel, net::Op<ChatResult>::Done done) {
        if (hook_lists("MONDREL_LLM_429", call->client.id)) {
            done(LlmError::rate_limited());
            return;
        }
        attempt(call).run(rt, cancel, std::move(done));
    });
}

RequestBuilder post(const net::Client& http, std::string method, std::string url) {
    return RequestBuilder(http, std::move(method), std::move(url));
}

}  // namespace mondrel::llm
