#include "stt/provider.hpp"

#include <cstdio>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "stt/deepgram.hpp"
#include "stt/elevenlabs.hpp"
#include "stt/openai_compat.hpp"

namespace mondrel::stt {

namespace {

constexpr std::string_view kLocalPrefix = "local:";
constexpr const char* kTarget = "mondrel_lib::stt";

std::mutex g_config_m;
Endpoints g_endpoints;
LocalFactory g_local_factory;
std::map<std::string, BuiltinFactory> g_builtins;

bool is_local(std::string_view id) { return id.substr(0, kLocalPrefix.size()) == kLocalPrefix; }

const local::ModelInfo* local_entry(std::string_view id) {
    if (!is_local(id)) return nullptr;
    return local::find_model(id.substr(kLocalPrefix.size()));
}

const settings::CustomProvider* find_custom(std::string_view id, const CustomList& custom) {
    for (const auto& c : custom) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::string SttError::log_form() const {
    switch (kind) {
        case Kind::NoKey: return "NoKey";
        case Kind::Auth: return "Auth";
        case Kind::RateLimited: return "RateLimited";
        case Kind::Server: return "Server(" + std::to_string(status) + ")";
        case Kind::Timeout: return "Timeout";
        case Kind::Network: return "Network(" + text::debug_quoted(message) + "): " + message;
        case Kind::BadResponse: return "BadResponse(" + text::debug_quoted(message) + "): " + message;
        case Kind::Local: return "Local: " + message;
    }
    return "";
}

const std::vector<SpeechProviderInfo>& speech_providers() {
    static const std::vector<SpeechProviderInfo> table = {
        {"groq", "Groq", "Whisper Large v3 Turbo", "Whisper on Groq's LPUs. The fastest round trip, typically 0.3–0.5 s.",
         {{"whisper-large-v3-turbo", "Whisper Large v3 Turbo"}, {"whisper-large-v3", "Whisper Large v3"}},
         "≈ $0.04 / hour", "Fastest. Typical round trip 0.3–0.5 s.", "https://console.groq.com/keys", "Multilingual",
         false, false},
        {"deepgram", "Deepgram", "Nova-3", "Deepgram's Nova models: accurate, with smart formatting and key terms.",
         {{"nova-3", "Nova-3"}, {"nova-2", "Nova-2"}}, "≈ $0.26 / hour",
         "Good backup if the primary fails or takes longer than 4 s.", "https://console.deepgram.com/",
         "Multilingual", true, true},
        {"openai", "OpenAI", "GPT-4o mini Transcribe", "OpenAI's transcription models. Accurate; slower than Groq.",
         {{"gpt-4o-mini-transcribe", "GPT-4o mini Transcribe"},
          {"gpt-4o-transcribe", "GPT-4o Transcribe"},
          {"whisper-1", "Whisper"}},
         "≈ $0.18 / hour", "Typical round trip 0.8–1.5 s.", "https://platform.openai.com/api-keys", "Multilingual",
         true, false},
        {"elevenlabs", "ElevenLabs", "Scribe v2", "ElevenLabs Scribe: high accuracy in many languages.",
         {{"scribe_v2", "Scribe v2"}, {"scribe_v1", "Scribe v1"}}, "≈ $0.40 / hour", "Typical round trip 1–2 s.",
         "https://elevenlabs.io/app/settings/api-keys", "Multilingual", true, true},
    };
    return table;
}

const SpeechProviderInfo* find_info(std::string_view id) {
    for (const auto& p : speech_providers()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

bool is_builtin(std::string_view id) { return find_info(id) != nullptr; }

Endpoints endpoints() {
    std::lock_guard lk(g_config_m);
    return g_endpoints;
}

void set_endpoints(Endpoints e) {
    std::lock_guard lk(g_config_m);
    g_endpoints = std::move(e);
}

void set_local_factory(LocalFactory f) {
    std::lock_guard lk(g_config_m);
    g_local_factory = std::move(f);
}

void register_builtin(const std::string& id, BuiltinFactory f) {
    std::lock_guard lk(g_config_m);
    g_builtins[id] = std::move(f);
}

std::string provider_name(std::string_view id, const CustomList& custom) {
    if (const auto* m = local_entry(id)) return local::model_label(*m);
    if (const auto* info = find_info(id)) return info->name;
    if (const auto* c = find_custom(id, custom)) return blank(c->name) ? c->id : c->name;
    return std::string(id);
}

std::string model_label(std::string_view id, std::string_view model) {
    if (const auto* m = local_entry(id)) return local::model_label(*m);
    if (const auto* info = find_info(id)) {
        for (const auto& [mid, label] : info->models) {
            if (mid == model) return label;
        }
    }
    return std::string(model);
}

std::string model_for(std::string_view id, const settings::Speech& speech) {
    if (const auto* m = local_entry(id)) return m->id;
    if (auto it = speech.providers.find(std::string(id)); it != speech.providers.end() && !blank(it->second.model)) {
        return it->second.model;
    }
    if (const auto* c = find_custom(id, speech.custom)) return c->model;
    if (const auto* info = find_info(id)) return info->models.front().first;
    return "";
}

bool is_ready(std::string_view id, const CustomList& custom) {
    if (is_local(id)) return local::is_usable(id.substr(kLocalPrefix.size()));
    if (is_builtin(id)) return keys::get(std::string(id)).has_value();
    if (const auto* c = find_custom(id, custom)) return !blank(c->base_url);
    return false;
}

Result<std::string, SttError> key_for(std::string_view id) {
    if (is_local(id)) return std::string();
    if (auto k = keys::get(std::string(id))) return *k;
    if (is_builtin(id)) return SttError::no_key();
    return std::string();
}

SttOptions request_options(const settings::Settings& s, const std::vector<std::string>& vocabulary, std::string_view id) {
    SttOptions o;
    o.terms = vocabulary;
    if (const auto* c = find_custom(id, s.speech.custom)) {
        o.model = c->model;
    } else if (auto it = s.speech.providers.find(std::string(id)); it != s.speech.providers.end()) {
        o.model = it->second.model;
    }
    const std::string& lang = s.dictation.language;
    if (!lang.empty() && lang != "auto") o.language = lang;
    o.timeout = std::chrono::milliseconds(std::max<uint64_t>(s.speech.timeout_ms, 1000));
    return o;
}

ProviderPtr custom_provider(const settings::CustomProvider& entry, const std::optional<std::string>& header_value) {
    auto p = std::make_shared<OpenAiCompatProvider>();
    p->id = entry.id;
    std::string base = text::trim(entry.base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    p->url = base + "/audio/transcriptions";
    p->model = entry.model;
    std::string header_name = text::trim(entry.header);
    if (!header_name.empty() && header_value) p->header = std::make_pair(header_name, *header_value);
    return p;
}

ProviderPtr provider_for(std::string_view id, const CustomList& custom) {
    if (is_local(id)) {
        const auto* m = local_entry(id);
        if (!m) return nullptr;
        LocalFactory f;
        {
            std::lock_guard lk(g_config_m);
            f = g_local_factory;
        }
        return f ? f(std::string(id), *m) : nullptr;
    }
    if (id == "groq" || id == "openai") {
        Endpoints e = endpoints();
        auto p = std::make_shared<OpenAiCompatProvider>();
        p->id = std::string(id);
        if (id == "groq") {
            p->url = e.groq + "/openai/v1/audio/transcriptions";
            p->model = "whisper-large-v3-turbo";
            p->models_url = e.groq + "/openai/v1/models";
        } else {
            p->url = e.openai + "/v1/audio/transcriptions";
            p->model = "gpt-4o-mini-transcribe";
            p->models_url = e.openai + "/v1/models";
        }
        return p;
    }
    if (is_builtin(id)) {
        BuiltinFactory f;
        {
            std::lock_guard lk(g_config_m);
            if (auto it = g_builtins.find(std::string(id)); it != g_builtins.end()) f = it->second;
        }
        if (f) return f();
        if (id == "deepgram") return std::make_shared<DeepgramProvider>();
        if (id == "elevenlabs") return std::make_shared<ElevenLabsProvider>();
        return nullptr;
    }
    if (const auto* c = find_custom(id, custom)) return custom_provider(*c, keys::get(c->id + "#header"));
    return nullptr;
}

std::string error_text(std::string_view p, const SttError& e) {
    std::string name(p);
    switch (e.kind) {
        case SttError::Kind::NoKey: return name + " key missing";
        case SttError::Kind::Auth: return name + " key rejected";
        case SttError::Kind::RateLimited: return name + " rate limit hit";
        case SttError::Kind::Server: return name + " error " + std::to_string(e.status);
        case SttError::Kind::Timeout: return name + " timed out";
        case SttError::Kind::Network: return "No internet";
        case SttError::Kind::BadResponse: return name + " sent a bad reply";
        case SttError::Kind::Local:
            return e.message.find("isn't downloaded") != std::string::npos ? e.message : name + " couldn't run";
    }
    return "";
}

SttError from_http_error(const net::HttpError& e) {
    if (e.is_timeout()) return SttError::timeout();
    return SttError::network(e.message);
}

Result<json::Json, SttError> reply_json(const net::SendResult& r) {
    if (!r.ok()) {
        if (r.error().kind == net::HttpError::Kind::Refused) return SttError::bad_response(r.error().message);
        return from_http_error(r.error());
    }
    uint16_t status = r->status;
    if (status == 401 || status == 403) return SttError::auth();
    if (status == 429) return SttError::rate_limited();
    if (status != 200) return SttError::server(status);
    auto j = r->json();
    if (!j) return from_http_error(j.error());
    return std::move(j).value();
}

Result<std::string, SttError> text_field(const json::Json& body) {
    if (!body.is_object()) return SttError::bad_response("no text field");
    auto it = body.find("text");
    if (it == body.end() || !it->is_string()) return SttError::bad_response("no text field");
    return it->get<std::string>();
}

net::Op<SttOutcome> transcription_request(const net::Client& client, net::Request req, std::string provider,
                                          std::string model, TextOf text_of) {
    return net::Op<SttOutcome>([client, req = std::move(req), provider = std::move(provider), model = std::move(model),
                                text_of = std::move(text_of)](net::Runtime& rt, const net::CancelPtr& cancel,
                                                              net::Op<SttOutcome>::Done done) {
        auto start = real_clock().now();
        client.send(req)
            .then([start, provider, model, text_of](net::SendResult r) -> SttOutcome {
                TRY(auto j, reply_json(r));
                auto text = text_of(j);
                if (!text) return std::move(text).error();
                SttResult out;
                out.text = text::trim(*text);
                out.provider = provider;
                out.model = model;
                out.ms = elapsed_ms(start, real_clock().now());
                return out;
            })
            .run(rt, cancel, std::move(done));
    });
}

uint64_t elapsed_ms(Clock::SteadyPoint start, Clock::SteadyPoint now) {
    if (now < start) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

net::Op<Unit> warm_request(const net::Client& client, std::string name, net::Request req) {
    req.timeout(std::chrono::seconds(5));
    return client.send(std::move(req)).then([name = std::move(name)](net::SendResult r) {
        std::string outcome = r.ok() ? "Ok(" + std::to_string(r->status) + ")"
                                     : std::string("Err(") + (r.error().is_timeout() ? "true" : "false") + ")";
        log::debug(kTarget, name + " warm: " + outcome);
        return Unit{};
    });
}

void Warmth::touch(const std::string& name) {
    auto now = clock_->now();
    auto g = entries_.lock_or_die();
    (*g)[name] = now;
}

bool Warmth::is_cold(const std::string& name, uint64_t seconds) {
    auto now = clock_->now();
    auto g = entries_.lock_or_die();
    auto it = g->find(name);
    if (it == g->end()) return true;
    if (now < it->second) return false;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
    return static_cast<uint64_t>(whole) >= seconds;
}

}  // namespace mondrel::stt
