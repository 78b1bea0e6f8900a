#include "core/installed.hpp"
#include "stt/provider.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "platform/secrets.hpp"
#include "settings/settings.hpp"
#include "stt/deepgram.hpp"
#include "stt/elevenlabs.hpp"
#include "stt/engine.hpp"
#include "stt/openai_compat.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::stt;
using namespace std::chrono_literals;
using settings::CustomProvider;

namespace {

struct FakeKeys {
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    void put(const std::string& name, const std::string& value) { ASSERT_TRUE(keys::set(name, value).ok()); }
};

CustomList customs() {
    return {
        CustomProvider{"custom-a", "  ", " https://h/v1// ", "m-a", " X-Org "},
        CustomProvider{"custom-b", " Bee ", "   ", "", ""},
        CustomProvider{"custom-b", "Second", "https://second", "m2", ""},
    };
}

}  // namespace

TEST(SpeechIds, ReadinessKeysAndNames) {
    FakeKeys k;
    k.put("openai", "sk-o");
    k.put("custom-b", "kb");
    k.put("local:whisper-tiny", "never-read");
    testkit::TempDir models;
    testkit::ScopedEnv env("MONDREL_MODELS_DIR", models.path().string());
    struct Case {
        const char* id;
        bool ready;
        std::optional<std::string> key;  // none: NoKey
        const char* name;
    };
    const Case cases[] = {
        {"groq", false, std::nullopt, "Groq"},
        {"openai", true, "sk-o", "OpenAI"},
        {"deepgram", false, std::nullopt, "Deepgram"},
        {"elevenlabs", false, std::nullopt, "ElevenLabs"},
        {"Groq", false, "", "Groq"},
        {"custom-a", true, "", "custom-a"},
        {"custom-b", false, "kb", " Bee "},
        {"custom-c", false, "", "custom-c"},
        {"local:whisper-tiny", false, "", "Whisper Tiny"},
        {"local:whisper-small.en", false, "", "Whisper Small (English)"},
        {"local:nope", false, "", "local:nope"},
    };
    auto custom = customs();
    for (const auto& c : cases) {
        EXPECT_EQ(is_ready(c.id, custom), c.ready) << c.id;
        auto key = key_for(c.id);
        if (c.key) {
            ASSERT_TRUE(key.ok()) << c.id;
            EXPECT_EQ(*key, *c.key) << c.id;
        } else {
            ASSERT_FALSE(key.ok()) << c.id;
            EXPECT_EQ(key.error(), SttError::no_key()) << c.id;
        }
        EXPECT_EQ(provider_name(c.id, custom), c.name) << c.id;
    }
    // A local model is ready once it (or its graphics build) and the support files are verified.
    const char* manifest = "{\"verified\": true}";
    for (const char* dir : {"whisper-tiny", "support", "whisper-turbo.gpu"}) {
        std::filesystem::create_directories(models / dir);
        testkit::write_text(models / dir / "qvr.json", manifest);
    }
    EXPECT_TRUE(is_ready("local:whisper-tiny", custom));
    EXPECT_TRUE(is_ready("local:whisper-turbo", custom));
    EXPECT_FALSE(is_ready("local:whisper-base", custom));
}

TEST(SpeechIds, RequestOptions) {
    struct Case {
        uint32_t timeout_ms;
        const char* language;
        const char* id;
        std::chrono::milliseconds timeout;
        std::optional<std::string> want_language;
        const char* model;
    };
    const Case cases[] = {
        {0, "auto", "groq", 1000ms, std::nullopt, "whisper-large-v3-turbo"},
        {500, "", "deepgram", 1000ms, std::nullopt, "nova-3"},
        {1000, "en", "openai", 1000ms, "en", ""},
        {4000, "de", "custom-a", 4000ms, "de", "m-a"},
        {1001, "Auto", "custom-b", 1001ms, "Auto", ""},  // the first custom entry, even with an empty model
        {4000, "en", "elevenlabs", 4000ms, "en", "scribe-x"},
    };
    for (const auto& c : cases) {
        auto s = settings::Settings::defaults();
        s.speech.timeout_ms = c.timeout_ms;
        s.speech.custom = customs();
        s.speech.providers["custom-b"] = settings::ProviderConfig{"ignored"};
        s.speech.providers["elevenlabs"] = settings::ProviderConfig{"scribe-x"};
        s.dictation.language = c.language;
        std::vector<std::string> vocab = {" Quevra ", "", "MCP"};
        SttOptions o = request_options(s, vocab, c.id);
        EXPECT_EQ(o.timeout, c.timeout) << c.id;
        EXPECT_EQ(o.language, c.want_language) << c.id;
        EXPECT_EQ(o.model, c.model) << c.id;
        EXPECT_EQ(o.terms, vocab) << c.id;
    }
}

TEST(SpeechIds, ModelForAndModelLabel) {
    auto s = settings::Settings::defaults();
    s.speech.custom = customs();
    s.speech.providers["openai"] = settings::ProviderConfig{"  "};
    s.speech.providers["elevenlabs"] = settings::ProviderConfig{" scribe_v1 "};
    struct Case {
        const char* id;
        const char* model_for;
    };
    const Case cases[] = {
        {"groq", "whisper-large-v3-turbo"},  // from the default providers map
        {"openai", "gpt-4o-mini-transcribe"},  // blank map entry: the catalogue default
        {"elevenlabs", " scribe_v1 "},
        {"deepgram", "nova-3"},
        {"custom-a", "m-a"},
        {"custom-b", ""},
        {"local:parakeet-v2", "parakeet-v2"},
        {"local:nope", ""},
        {"other", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(model_for(c.id, s.speech), c.model_for) << c.id;

    EXPECT_EQ(model_label("groq", "whisper-large-v3"), "Whisper Large v3");
    EXPECT_EQ(model_label("openai", "whisper-1"), "Whisper");
    EXPECT_EQ(model_label("openai", "nova-3"), "nova-3");
    EXPECT_EQ(model_label("custom-a", "whisper-1"), "whisper-1");
    EXPECT_EQ(model_label("local:parakeet-v3", "anything"), "Parakeet V3");
    EXPECT_EQ(model_label("local:nope", "m"), "m");
}

TEST(SpeechErrors, UserTextsAndLogForms) {
    struct Case {
        SttError e;
        const char* text;
        const char* log;
    };
    const Case cases[] = {
        {SttError::no_key(), "Groq key missing", "NoKey"},
        {SttError::auth(), "Groq key rejected", "Auth"},
        {SttError::rate_limited(), "Groq rate limit hit", "RateLimited"},
        {SttError::server(503), "Groq error 503", "Server(503)"},
        {SttError::timeout(), "Groq timed out", "Timeout"},
        {SttError::network("Couldn't connect \"x\""), "No internet", "Network(\"Couldn't connect \\\"x\\\"\"): Couldn't connect \"x\""},
        {SttError::bad_response("no text field"), "Groq sent a bad reply", "BadResponse(\"no text field\"): no text field"},
        {SttError::local("The model isn't downloaded"), "The model isn't downloaded", "Local: The model isn't downloaded"},
        {SttError::local("engine failed"), "Groq couldn't run", "Local: engine failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text("Groq", c.e), c.text);
        EXPECT_EQ(c.e.log_form(), c.log);
    }
    EXPECT_EQ(from_http_error({net::HttpError::Kind::Timeout, "Operation timed out"}), SttError::timeout());
    EXPECT_EQ(from_http_error({net::HttpError::Kind::Network, "Could not resolve host"}),
              SttError::network("Could not resolve host"));
}

TEST(SpeechProviders, ProviderForBuildsEachKind) {
    FakeKeys k;
    k.put("custom-a#header", "org-secret");
    set_endpoints(Endpoints{"http://groq.test", "http://openai.test", "", ""});
    auto custom = customs();

    auto groq = std::dynamic_pointer_cast<const OpenAiCompatProvider>(provider_for("groq", custom));
    ASSERT_TRUE(groq);
    EXPECT_EQ(groq->name(), "groq");
    EXPECT_EQ(groq->url, "http://groq.test/openai/v1/audio/transcriptions");
    EXPECT_EQ(groq->models_url, "http://groq.test/openai/v1/models");
    EXPECT_EQ(groq->model, "whisper-large-v3-turbo");
    EXPECT_FALSE(groq->header);

    auto openai = std::dynamic_pointer_cast<const OpenAiCompatProvider>(provider_for("openai", custom));
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->url, "http://openai.test/v1/audio/transcriptions");
    EXPECT_EQ(openai->models_url, "http://openai.test/v1/models");
    EXPECT_EQ(openai->model, "gpt-4o-mini-transcribe");

    auto a = std::dynamic_pointer_cast<const OpenAiCompatProvider>(provider_for("custom-a", custom));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->url, "https://h/v1/audio/transcriptions");
    EXPECT_EQ(a->model, "m-a");
    EXPECT_FALSE(a->models_url);
    ASSERT_TRUE(a->header);
    EXPECT_EQ(a->header->first, "X-Org");
    EXPECT_EQ(a->header->second, "org-secret");

    // A header name without a stored value, or a value without a name, sends no header.
    EXPECT_FALSE(std::dynamic_pointer_cast<const OpenAiCompatProvider>(custom_provider(custom[0], std::nullopt))->header);
    EXPECT_FALSE(std::dynamic_pointer_cast<const OpenAiCompatProvider>(custom_provider(custom[1], "v"))->header);
    // The first entry with the id wins.
    auto b = std::dynamic_pointer_cast<const OpenAiCompatProvider>(provider_for("custom-b", custom));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->url, "/audio/transcriptions");

    EXPECT_FALSE(provider_for("custom-c", custom));
    EXPECT_TRUE(std::dynamic_pointer_cast<const DeepgramProvider>(provider_for("deepgram", custom)));
    EXPECT_TRUE(std::dynamic_pointer_cast<const ElevenLabsProvider>(provider_for("elevenlabs", custom)));
    EXPECT_FALSE(provider_for("local:whisper-tiny", custom));

    std::string seen;
    set_local_factory([&](const std::string& id, const local::ModelInfo& m) -> ProviderPtr {
        seen = id + "|" + m.id;
        return custom_provider(CustomProvider{id, "", "x", "", ""}, std::nullopt);
    });
    EXPECT_TRUE(provider_for("local:whisper-tiny", custom));
    EXPECT_EQ(seen, "local:whisper-tiny|whisper-tiny");
    EXPECT_FALSE(provider_for("local:Whisper-Tiny", custom));
    set_local_factory(nullptr);
}

TEST(Warmth, ColdUntilTouchedThenBySeconds) {
    FakeClock clock;
    DictationEngine engine(net::shared_runtime(), clock);
    Warmth& w = engine.warmth;
    EXPECT_TRUE(w.is_cold("groq", 0));
    EXPECT_TRUE(w.is_cold("groq", 240));
    w.touch("groq");
    EXPECT_TRUE(w.is_cold("groq", 0));
    EXPECT_FALSE(w.is_cold("groq", 1));
    clock.advance(999ms);
    EXPECT_FALSE(w.is_cold("groq", 1));
    clock.advance(1ms);
    EXPECT_TRUE(w.is_cold("groq", 1));
    clock.advance(29s);
    EXPECT_TRUE(w.is_cold("groq", 30));
    EXPECT_FALSE(w.is_cold("groq", 31));
    EXPECT_TRUE(w.is_cold("openai", 1));
    EXPECT_EQ(engine.client.config().user_agent, net::user_agent());
}
