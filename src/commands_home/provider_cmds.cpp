#include "commands_home/provider_cmds.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "commands_home/choices.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "keys/keys.hpp"
#include "llm/enhance.hpp"
#include "llm/providers.hpp"
#include "llm/refresh.hpp"
#include "net/runtime.hpp"
#include "settings/codec.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::embedded {
std::string_view test_clip();
}

namespace mondrel::commands {

namespace {

constexpr const char* kTarget = "mondrel_lib::commands";
constexpr const char* kUnknownProvider = "Unknown provider";
constexpr const char* kSampleSentence = "um so uh the release is on uh Thursday you know";
constexpr const char* kGuardSentence = "The reply didn't look like a cleanup; raw text would be used";

using json::OJson;

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string header_name(std::string_view id) { return std::string(id) + "#header"; }

OJson model_pairs(const std::vector<std::pair<std::string, std::string>>& models) {
    OJson a = OJson::array();
    for (const auto& [id, label] : models) a.push_back(OJson::array({id, label}));
    return a;
}

Answer ordered(const OJson& j) { return Answer::value_text(j.dump()); }

// The reply of both tests.
struct TestResult {
    bool ok = false;
    uint64_t ms = 0;
    std::string text;
    std::optional<std::string> error;
};

Answer reply(const TestResult& r) {
    OJson j = OJson::object();
    j["ok"] = r.ok;
    j["ms"] = r.ms;
    j["text"] = r.text;
    j["error"] = r.error ? OJson(*r.error) : OJson(nullptr);
    return ordered(j);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The draft's own key (trimmed) when it has one.
std::optional<std::string> draft_key(const Draft& d) {
    if (d.key && !blank(*d.key)) return text::trim(*d.key);
    return std::nullopt;
}

// The draft's header value (unchanged) when it has any non-blank character.
std::optional<std::string> draft_header(const Draft& d) {
    if (d.header_value && !blank(*d.header_value)) return d.header_value;
    return std::nullopt;
}

// Whether the stored secrets of `provider` may go with a draft endpoint: only when the draft edits
// that very custom provider. Otherwise a page could send, say, the stored OpenAI key to any
// address it names.
bool stored_secrets_allowed(std::string_view provider, const Draft& d) {
    return !d.custom || (custom_provider_id(provider) && d.custom->id == provider);
}

struct Args {
    std::string provider;
    Draft draft;
};

// The draft read as a `Draft`; its failure is an argument error of `draft`.
template <class A>
Result<Args> read_test_args(Call& c, const A& a) {
    auto draft = read_draft(a.draft);
    if (!draft) return c.arg_error("draft", draft.error().message);
    return Args{a.provider, std::move(*draft)};
}

const char* outcome_word(llm::enhance::EnhanceStatus s) {
    switch (s) {
        case llm::enhance::EnhanceStatus::Ok: return "ok";
        case llm::enhance::EnhanceStatus::Unchanged: return "unchanged";
        case llm::enhance::EnhanceStatus::Timeout: return "timeout";
        case llm::enhance::EnhanceStatus::Error: return "error";
        case llm::enhance::EnhanceStatus::Guard: return "guard";
    }
    return "error";
}

Answer test_provider(Call& c, const args::TestProvider& a) {
    TRY(auto args, read_test_args(c, a));
    TRY(auto st, c.state());
    const std::string& provider = args.provider;
    const Draft& draft = args.draft;
    settings::Settings s = st->settings();

    if (draft.custom) {
        auto& list = s.speech.custom;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const settings::CustomProvider& e) { return e.id == draft.custom->id; }),
                   list.end());
        list.push_back(*draft.custom);
    }
    const std::string display = stt::provider_name(provider, s.speech.custom);
    const bool stored_ok = stored_secrets_allowed(provider, draft);

    stt::ProviderPtr speech;
    if (draft.custom) {
        std::optional<std::string> header = draft_header(draft);
        if (!header && stored_ok) header = keys::get(header_name(provider));
        speech = stt::custom_provider(*draft.custom, header);
    } else {
        speech = stt::provider_for(provider, s.speech.custom);
        if (!speech) return Answer::error(kUnknownProvider);
    }

    std::optional<std::string> key = draft_key(draft);
    if (!key && stored_ok) key = keys::get(provider);
    if (!key && !draft.custom && stt::is_builtin(provider))
        return reply({false, 0, "", stt::error_text(display, stt::SttError::no_key())});

    stt::SttOptions options = stt::request_options(s, s.dictionary.vocabulary, provider);
    if (draft.model && !blank(*draft.model)) options.model = *draft.model;

    auto engine = st->dictation_engine();
    if (!engine) return Answer::error(kStillStarting);
    const std::string_view clip = embedded::test_clip();
    const auto start = std::chrono::steady_clock::now();
    auto done = (*engine)->net.block_on(speech->transcribe(
        (*engine)->http, key.value_or(""), stt::AudioClip{std::string(clip), "audio/wav", "audio.wav"},
        std::move(options)));
    const uint64_t ms = elapsed_ms(start);
    if (!done) return Answer::error(done.error().message);
    const bool ok = done->ok();
    log::info(kTarget, provider + " test: " + (ok ? "ok" : "failed") + " in " + std::to_string(ms) + " ms");
    if (ok) return reply({true, ms, (*done)->text, std::nullopt});
    return reply({false, ms, "", stt::error_text(display, done->error())});
}

Answer test_llm(Call& c, const args::TestLlm& a) {
    TRY(auto args, read_test_args(c, a));
    TRY(auto st, c.state());
    const std::string& provider = args.provider;
    const Draft& draft = args.draft;
    settings::Settings s = st->settings();
    const auto& custom = s.llm.custom;

    const std::string display = draft.custom && !blank(draft.custom->name) ? draft.custom->name
                                                                          : llm::provider_name(provider, custom);
    const bool stored_ok = stored_secrets_allowed(provider, draft);
    auto header_value = [&]() -> std::optional<std::string> {
        if (auto h = draft_header(draft)) return h;
        if (stored_ok) return keys::get(header_name(provider));
        return std::nullopt;
    };

    std::optional<std::string> key = draft_key(draft);
    if (!key && stored_ok) key = keys::get(provider);
    llm::LlmClient client;
    if (draft.custom) {
        client = llm::custom_client(*draft.custom, key.value_or(""), header_value());
    } else {
        if (!key && llm::find_provider(provider))
            return reply({false, 0, "", llm::LlmError::no_key().message(display)});
        const settings::CustomProvider* entry = nullptr;
        for (const auto& e : custom)
            if (e.id == provider) {
                entry = &e;
                break;
            }
        if (entry) {
            client = llm::custom_client(*entry, key.value_or(""), header_value());
        } else {
            auto made = llm::builtin_client(provider, key.value_or(""));
            if (!made) return Answer::error(made.error().message(display));
            client = std::move(*made);
        }
    }

    std::string model;
    if (draft.model && !blank(*draft.model)) model = *draft.model;
    else if (draft.custom && !blank(draft.custom->model)) model = draft.custom->model;
    else model = llm::default_model(provider, s.llm);

    s.enhance.timeout_ms = std::max<uint32_t>(s.enhance.timeout_ms, 5000);

    auto engine = st->dictation_engine();
    if (!engine) return Answer::error(kStillStarting);
    llm::enhance::Dictionary dict;
    dict.vocabulary = s.dictionary.vocabulary;
    for (const auto& r : s.dictionary.replacements) dict.replacements.push_back({r.heard, r.write});
    auto done = (*engine)->net.block_on(
        llm::enhance::clean_up((*engine)->http, client, model, s.enhance, dict, kSampleSentence));
    if (!done) return Answer::error(done.error().message);
    const auto& out = *done;
    log::info(kTarget, provider + " language model test: " + outcome_word(out.status) + " in " +
                           std::to_string(out.ms) + " ms");
    switch (out.status) {
        case llm::enhance::EnhanceStatus::Timeout:
        case llm::enhance::EnhanceStatus::Error:
            return reply({false, out.ms, "",
                          (out.error ? *out.error : llm::LlmError::timeout()).message(display)});
        case llm::enhance::EnhanceStatus::Guard: return reply({true, out.ms, kSampleSentence, kGuardSentence});
        default: return reply({true, out.ms, out.text, std::nullopt});
    }
}

Answer models_view(const settings::Settings& s, std::vector<llm::models::ProviderRow> rows) {
    return Answer::value_text(llm::models::serialize_listing(llm::models::summary(s, std::move(rows))));
}

}  // namespace

bool custom_provider_id(std::string_view id) {
    std::string_view rest;
    if (text::starts_with(id, "llm-custom-")) rest = id.substr(11);
    else if (text::starts_with(id, "custom-")) rest = id.substr(7);
    else return false;
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

Result<Draft> read_draft(const std::optional<json::Json>& v) {
    Draft d;
    if (!v || v->is_null()) return d;
    if (!v->is_object()) return Error("invalid type: " + json::describe(*v) + ", expected struct Draft");
    auto text_field = [&](const char* key, std::optional<std::string>& out) -> Status {
        auto it = v->find(key);
        if (it == v->end() || it->is_null()) return {};
        TRY(auto s, json::expect_string(*it));
        out = std::move(s);
        return {};
    };
    TRY_OK(text_field("key", d.key));
    TRY_OK(text_field("header_value", d.header_value));
    TRY_OK(text_field("model", d.model));
    if (auto it = v->find("custom"); it != v->end() && !it->is_null()) {
        TRY(auto entry, settings::read_record(settings::CustomProvider::record(), *it));
        d.custom = std::move(entry);
    }
    return d;
}

// The fields speech and enhancement providers share in their catalogues, in the pages' order.
template <class Provider>
OJson catalogue_entry(const Provider& p) {
    OJson j = OJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["tagline"] = p.tagline;
    j["description"] = p.description;
    j["models"] = model_pairs(p.models);
    return j;
}

std::string speech_catalogue_json() {
    OJson a = OJson::array();
    for (const auto& p : stt::speech_providers()) {
        OJson j = catalogue_entry(p);
        j["price"] = p.price;
        j["note"] = p.note;
        j["key_url"] = p.key_url;
        j["languages"] = p.languages;
        j["streaming"] = p.streaming;
        j["diarization"] = p.diarization;
        a.push_back(std::move(j));
    }
    return a.dump();
}

std::string llm_catalogue_json() {
    OJson a = OJson::array();
    for (const auto& p : llm::catalogue()) {
        OJson j = catalogue_entry(p);
        j["key_url"] = p.key_url;
        a.push_back(std::move(j));
    }
    return a.dump();
}

void register_provider_commands(Dispatcher& d) {
    d.set_handler("providers", [](Call&) -> Answer { return Answer::value_text(speech_catalogue_json()); });
    d.set_handler("llm_providers", [](Call&) -> Answer { return Answer::value_text(llm_catalogue_json()); });

    d.set_handler("llm_choices", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return ordered(commands_home::to_json(commands_home::llm_choice_options(*st)));
    });

    d.set_handler("llm_models", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        settings::Settings s = st->settings();
        std::vector<llm::models::ProviderRow> rows;
        for (const auto& p : llm::catalogue())
            if (llm::is_ready(p.id, s.llm.custom)) rows.push_back(llm::models::from_cache(p.id, p.name, std::nullopt, true));
        return models_view(s, std::move(rows));
    });

    d.set_handler("llm_models_refresh", [](Call& c, const args::LlmModelsRefresh& a) -> Answer {
        const auto& [force] = a;
        TRY(auto st, c.state());
        settings::Settings s = st->settings();
        net::Client http{net::ClientConfig{}};
        auto rows = net::shared_runtime().block_on(llm::models::refresh(http, s.llm.custom, force));
        if (!rows) return Answer::error(rows.error().message);
        return models_view(s, std::move(*rows));
    });

    d.set_handler("key_status", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        settings::Settings s = st->settings();
        std::vector<std::string> ids = {"groq", "deepgram", "openai", "elevenlabs", "openrouter",
                                        "openai", "anthropic", "groq", "google"};
        for (const auto& e : s.speech.custom) ids.push_back(e.id);
        for (const auto& e : s.llm.custom) ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        OJson a = OJson::array();
        for (const auto& id : ids) {
            OJson j = OJson::object();
            j["provider"] = id;
            j["set"] = keys::get(id).has_value();
            j["header_set"] = keys::get(header_name(id)).has_value();
            a.push_back(std::move(j));
        }
        return ordered(a);
    });

    d.set_handler("set_key", [](Call&, const args::SetKey& a) -> Answer {
        const auto& [provider, key] = a;
        const bool known = provider == "groq" || provider == "openai" || provider == "deepgram" ||
                           provider == "elevenlabs" || llm::find_provider(provider) ||
                           custom_provider_id(provider);
        if (!known) return Answer::error(kUnknownProvider);
        TRY_OK(keys::set(provider, key));
        log::info(kTarget, provider + " key " + (blank(key) ? "removed" : "saved"));
        return Answer::null();
    });

    d.set_handler("set_header", [](Call&, const args::SetHeader& a) -> Answer {
        const auto& [provider, value] = a;
        if (!custom_provider_id(provider)) return Answer::error(kUnknownProvider);
        TRY_OK(keys::set(header_name(provider), value));
        return Answer::null();
    });

    d.set_handler("test_provider", test_provider);
    d.set_handler("test_llm", test_llm);
}

}  // namespace mondrel::commands
