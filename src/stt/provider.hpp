#pragma once
// One interface over every speech-to-text engine, cloud or local, named by a plain provider
// id: the shared types, the built-in cloud catalogue, the per-id helpers (display name, model,
// readiness, key, request options), the factory from id to provider object, the mapping of
// transport failures, the reply rules of the cloud clients, and Warmth.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"
#include "core/result.hpp"
#include "net/http.hpp"
#include "net/op.hpp"

namespace mondrel::settings {
struct CustomProvider;
struct Speech;
struct Settings;
}  // namespace mondrel::settings

namespace mondrel::local {
struct ModelInfo;
}

namespace mondrel::stt {

// The audio handed to a provider: the whole encoded file.
struct AudioClip {
    std::string bytes;
    std::string mime;       // "audio/wav", "audio/ogg"
    std::string file_name;  // "audio.wav", "audio.ogg"
};

struct SttOptions {
    std::vector<std::string> terms;       // the dictionary's vocabulary, as stored
    std::string model;                    // empty: the provider's default model
    std::optional<std::string> language;  // absent: the provider detects it
    std::chrono::milliseconds timeout{4000};
};

struct SttResult {
    std::string text;
    std::string provider;
    std::string model;
    uint64_t ms = 0;
    bool operator==(const SttResult&) const = default;
};

struct SttError {
    enum class Kind { NoKey, Auth, RateLimited, Server, Timeout, Network, BadResponse, Local };
    Kind kind = Kind::Network;
    uint16_t status = 0;  // Server only
    std::string message;  // Network, BadResponse, Local

    static SttError no_key() { return {Kind::NoKey, 0, {}}; }
    static SttError auth() { return {Kind::Auth, 0, {}}; }
    static SttError rate_limited() { return {Kind::RateLimited, 0, {}}; }
    static SttError server(uint16_t s) { return {Kind::Server, s, {}}; }
    static SttError timeout() { return {Kind::Timeout, 0, {}}; }
    static SttError network(std::string m) { return {Kind::Network, 0, std::move(m)}; }
    static SttError bad_response(std::string m) { return {Kind::BadResponse, 0, std::move(m)}; }
    static SttError local(std::string m) { return {Kind::Local, 0, std::move(m)}; }

    // The technical form for the log: "Auth", "Server(503)", "Network(\"x\"): x", "Local: x".
    std::string log_form() const;
    bool operator==(const SttError&) const = default;
};

using SttOutcome = Result<SttResult, SttError>;
using Unit = std::monostate;

class SpeechProvider {
public:
    virtual ~SpeechProvider() = default;
    // The id the object was made for.
    virtual std::string name() const = 0;
    // Lazy: no I/O until the operation is first driven.
    virtual net::Op<SttOutcome> transcribe(const net::Client& client, std::string key, AudioClip audio,
                                           SttOptions options) const = 0;
    // A cheap authenticated request that keeps a connection to the provider open. Failures are
    // only logged at debug level.
    virtual net::Op<Unit> warm(const net::Client& client, std::string key) const = 0;
};
using ProviderPtr = std::shared_ptr<const SpeechProvider>;

// The built-in cloud providers as the front end lists them.
struct SpeechProviderInfo {
    std::string id;
    std::string name;
    std::string tagline;
    std::string description;
    std::vector<std::pair<std::string, std::string>> models;  // (id, label); the first is the default
    std::string price;
    std::string note;
    std::string key_url;
    std::string languages;
    bool streaming = false;
    bool diarization = false;
};
const std::vector<SpeechProviderInfo>& speech_providers();
const SpeechProviderInfo* find_info(std::string_view id);
// The four built-in ids ("groq", "openai", "deepgram", "elevenlabs"): they need a key.
bool is_builtin(std::string_view id);

// API hosts (scheme and host, no trailing slash). Tests replace the table in-process.
struct Endpoints {
    std::string groq = "https://api.groq.com";
    std::string openai = "https://api.openai.com";
    std::string deepgram = "https://api.deepgram.com";
    std::string elevenlabs = "https://api.elevenlabs.io";
    // Language-model hosts (groq and openai above serve both).
    std::string anthropic = "https://api.anthropic.com";
    std::string openrouter = "https://openrouter.ai";
    std::string google = "https://generativelanguage.googleapis.com";
    // Local model downloads: the model hub, and the base addresses of the speaker model and of
    // the graphics runtime package (none published for this build yet).
    std::string model_hub = "https://huggingface.co";
    std::string voice_models = "";
    std::string runtime_packages = "";
};
Endpoints endpoints();
void set_endpoints(Endpoints e);

using CustomList = std::vector<settings::CustomProvider>;

std::string provider_name(std::string_view id, const CustomList& custom);
std::string model_label(std::string_view id, std::string_view model);
std::string model_for(std::string_view id, const settings::Speech& speech);
bool is_ready(std::string_view id, const CustomList& custom);
Result<std::string, SttError> key_for(std::string_view id);
// `vocabulary` is the dictionary's list of terms (kept outside the settings record for now).
SttOptions request_options(const settings::Settings& s, const std::vector<std::string>& vocabulary, std::string_view id);
ProviderPtr provider_for(std::string_view id, const CustomList& custom);
ProviderPtr custom_provider(const settings::CustomProvider& entry, const std::optional<std::string>& header_value);
std::string error_text(std::string_view provider_display_name, const SttError& e);
SttError from_http_error(const net::HttpError& e);

// Where "local:" providers come from (the local provider registers itself here).
using LocalFactory = std::function<ProviderPtr(const std::string& id, const local::ModelInfo& entry)>;
void set_local_factory(LocalFactory f);
// Replaces the data-free built-in clients ("deepgram", "elevenlabs"); without a registered
// factory they are DeepgramProvider and ElevenLabsProvider.
using BuiltinFactory = std::function<ProviderPtr()>;
void register_builtin(const std::string& id, BuiltinFactory f);

// The reply rules shared by the cloud clients: a transport failure through from_http_error
// (a request refused before sending is BadResponse); only status 200 is success (401/403 Auth,
// 429 RateLimited, else Server); the body must decode as JSON (else Network).
Result<json::Json, SttError> reply_json(const net::SendResult& r);
// The transcript of a reply body, or why there is none.
using TextOf = std::function<Result<std::string, SttError>(const json::Json& body)>;
// The "text" field of a reply object ("no text field" when it is missing or not text).
Result<std::string, SttError> text_field(const json::Json& body);
// Sends a transcription request and turns the reply into a result: the reply rules above, the
// transcript from `text_of`, trimmed, and the time the request took.
net::Op<SttOutcome> transcription_request(const net::Client& client, net::Request req, std::string provider,
                                          std::string model, TextOf text_of);
// Whole milliseconds from `start` to now (0 when the clock went back).
uint64_t elapsed_ms(Clock::SteadyPoint start, Clock::SteadyPoint now);
// Runs the request of a warm operation: one GET with a 5 s limit, the outcome logged at debug
// level as "<name> warm: Ok(<status>)" or "<name> warm: Err(<timed out>)".
net::Op<Unit> warm_request(const net::Client& client, std::string name, net::Request req);

// When each provider was last used (monotonic), under the lock "warmth".
class Warmth {
public:
    explicit Warmth(Clock& clock = real_clock()) : clock_(&clock) {}
    void touch(const std::string& name);
    bool is_cold(const std::string& name, uint64_t seconds);

private:
    Clock* clock_;
    PoisonMutex<std::map<std::string, Clock::SteadyPoint>> entries_{"warmth"};
};

}  // namespace mondrel::stt
