// The provider commands through the dispatcher, over a real application state, the in-memory key
// store and fake provider servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/dispatcher.hpp"
#include "commands/settings_cmds.hpp"
#include "commands_home/choices.hpp"
#include "commands_home/provider_cmds.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "dictation/dictation_fixture.hpp"
#include "llm/llm_testing.hpp"
#include "net/fake_server.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::embedded {
std::string_view test_clip();
}

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;
using testnet::FakeServer;
using Served = testnet::Reply;

namespace {

std::string chat_reply(const std::string& text) {
    json::Json j = {{"choices", json::Json::array({{{"message", {{"content", text}}}}})}};
    return j.dump();
}

struct Fixture {
    testkit::TempDir tmp;
    llmtest::FakeKeys keys;
    llmtest::DataDir models;
    std::shared_ptr<state::AppState> app;
    Env env;
    std::unique_ptr<Dispatcher> d;
    std::unique_ptr<dictation::testing::EngineFixture> engine;

    Fixture() {
        app = state::AppState::create(tmp.path());
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = tmp.path().string();
        d = std::make_unique<Dispatcher>(env);
        register_provider_commands(*d);
        register_settings_commands(*d);
    }
    // Puts a dictation engine in place (the provider tests need its runtime and client).
    void start_core() {
        engine = std::make_unique<dictation::testing::EngineFixture>();
        ASSERT_TRUE(app->set_dictation_engine(engine->engine));
    }
    void set(const std::function<void(settings::Settings&)>& change) { app->update_settings(change); }
    Answer call(std::string_view name, json::Json body = json::Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    json::Json value(std::string_view name, json::Json body = json::Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << ": " << a.error_text();
        if (a.kind != Answer::Kind::Value) return nullptr;
        return json::parse(a.json_text).value();
    }
    std::string error(std::string_view name, json::Json body) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << a.json_text;
        return a.error_text();
    }
    std::optional<std::string> stored(const std::string& name) { return keys::get(name); }
};

settings::CustomProvider custom(std::string id, std::string name, std::string base_url, std::string model,
                                std::string header = "") {
    return {std::move(id), std::move(name), std::move(base_url), std::move(model), std::move(header)};
}

json::Json custom_json(const settings::CustomProvider& c) {
    return {{"id", c.id}, {"name", c.name}, {"base_url", c.base_url}, {"model", c.model}, {"header", c.header}};
}

std::string golden(const char* name) {
    std::string g = testkit::read_text(testkit::source_dir() / "tests" / "commands_home" / name);
    while (!g.empty() && g.back() == '\n') g.pop_back();
    return g;
}

// ---- catalogues ----

TEST(ProviderCatalogue, BothCataloguesMatchTheirGoldensByteForByte) {
    Fixture f;
    Answer speech = f.call("providers");
    Answer language = f.call("llm_providers");
    EXPECT_EQ(speech.json_text, golden("providers.golden.json"));
    EXPECT_EQ(language.json_text, golden("llm_providers.golden.json"));
    // Keys stored change nothing.
    f.keys.put("groq", "k");
    EXPECT_EQ(f.call("providers").json_text, speech.json_text);
    EXPECT_EQ(json::parse(f.call("llm_providers").json_text).value().size(), 5u);
}

// The clip the speech test sends: its header as laid out for 16 kHz mono PCM with an 18-byte format
// chunk, 55 ms of digital silence, speech to about 1.37 s peaking at 31,000, then silence.
TEST(ProviderCatalogue, TestClipLayout) {
    const std::string_view c = embedded::test_clip();
    ASSERT_EQ(c.size(), 66446u);
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(c[at])) | uint32_t(uint8_t(c[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(c.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), 66438u);
    EXPECT_EQ(c.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(u16(36), 0u);
    EXPECT_EQ(c.substr(38, 4), "data");
    EXPECT_EQ(u32(42), 66400u);
    int first = -1, last = -1, peak = 0;
    for (int i = 0; i < 33200; ++i) {
        const int v = int16_t(u16(46 + 2 * size_t(i)));
        if (v == 0) continue;
        if (first < 0) first = i;
        last = i;
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_EQ(first, 880);  // 55 ms
    EXPECT_NEAR(last / 16000.0, 1.37, 0.01);
    EXPECT_EQ(peak, 31000);
}

// ---- keys ----

TEST(ProviderKeys, StatusListsEachIdOnceInByteOrder) {
    Fixture f;
    json::Json none = f.value("key_status");
    json::Json want = json::Json::array();
    for (const char* id : {"anthropic", "deepgram", "elevenlabs", "google", "groq", "openai", "openrouter"})
        want.push_back({{"provider", id}, {"set", false}, {"header_set", false}});
    EXPECT_EQ(none, want);
    EXPECT_EQ(f.call("key_status").json_text.find(R"({"provider":"anthropic","set":false,"header_set":false})"), 1u);

    f.set([](settings::Settings& s) {
        s.speech.custom = {custom("custom-2", "Mine", "http://x", "m"), custom("llm-custom-1", "Twin", "http://y", "m")};
        s.llm.custom = {custom("llm-custom-1", "Local", "http://z", "m")};
    });
    f.keys.put("groq", "gsk");
    f.keys.put("llm-custom-1#header", "h");
    f.keys.store.set_raw(keys::service() + "/openai", "");  // an empty value is no key
    json::Json st = f.value("key_status");
    std::vector<std::string> ids;
    for (const auto& e : st) ids.push_back(e["provider"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "custom-2", "deepgram", "elevenlabs", "google", "groq",
                                             "llm-custom-1", "openai", "openrouter"}));
    EXPECT_EQ(st[5], (json::Json{{"provider", "groq"}, {"set", true}, {"header_set", false}}));
    EXPECT_EQ(st[6], (json::Json{{"provider", "llm-custom-1"}, {"set", false}, {"header_set", true}}));
    EXPECT_EQ(st[7]["set"], false);
    // Nothing secret in the reply.
    EXPECT_EQ(f.call("key_status").json_text.find("gsk"), std::string::npos);
}

TEST(ProviderKeys, SetKeyAcceptsKnownAndCustomIdsOnly) {
    Fixture f;
    struct Case {
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"groq", true},          {"deepgram", true},     {"anthropic", true},    {"openrouter", true},
        {"custom-12", true},     {"llm-custom-3", true}, {"custom-", false},     {"custom-1a", false},
        {"Custom-1", false},     {"llm-custom-", false}, {"llm-custom-x", false}, {"local:whisper-small", false},
        {"groq\n", false},       {"openai\r", false},    {std::string(10240, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.substr(0, 20));
        Answer a = f.call("set_key", {{"provider", c.id}, {"key", "sk-1"}});
        if (c.accepted) {
            EXPECT_EQ(a.json_text, "null");
            EXPECT_EQ(f.stored(c.id), "sk-1");
        } else {
            EXPECT_EQ(a.error_text(), "Unknown provider");
        }
    }
    EXPECT_EQ(f.keys.store.entries().size(), 6u);  // the refused ids left the keyring untouched
}

TEST(ProviderKeys, SetKeyTrimsRemovesAndNeverLogsTheKey) {
    Fixture f;
    log::Capture logs;
    EXPECT_EQ(f.call("set_key", {{"provider", "groq"}, {"key", " sk-1 "}}).json_text, "null");
    EXPECT_EQ(f.stored("groq"), "sk-1");
    EXPECT_TRUE(logs.contains("groq key saved"));
    EXPECT_EQ(f.value("key_status")[4], (json::Json{{"provider", "groq"}, {"set", true}, {"header_set", false}}));
    EXPECT_EQ(f.call("set_key", {{"provider", "groq"}, {"key", "   "}}).json_text, "null");
    EXPECT_EQ(f.stored("groq"), std::nullopt);
    EXPECT_TRUE(logs.contains("groq key removed"));
    // Removing what was never stored succeeds.
    EXPECT_EQ(f.call("set_key", {{"provider", "custom-4"}, {"key", ""}}).json_text, "null");
    for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("sk-1"), std::string::npos) << l.message;
    // A refused write is the reply; what was stored stays.
    f.keys.put("openai", "old");
    f.keys.store.fail_with = "no keyring";
    EXPECT_NE(f.error("set_key", {{"provider", "openai"}, {"key", "new"}}).find("no keyring"), std::string::npos);
    f.keys.store.fail_with.reset();
    EXPECT_EQ(f.stored("openai"), "old");
    // Arguments are required strings.
    EXPECT_NE(f.error("set_key", {{"provider", "groq"}}).find("invalid args `key` for command `set_key`"),
              std::string::npos);
}

TEST(ProviderKeys, SetHeaderOnlyForCustomIds) {
    Fixture f;
    EXPECT_EQ(f.error("set_header", {{"provider", "openai"}, {"value", "v"}}), "Unknown provider");
    EXPECT_TRUE(f.keys.store.entries().empty());
    EXPECT_EQ(f.call("set_header", {{"provider", "llm-custom-3"}, {"value", " v1 "}}).json_text, "null");
    EXPECT_EQ(f.stored("llm-custom-3#header"), "v1");
    EXPECT_EQ(f.stored("llm-custom-3"), std::nullopt);
    EXPECT_EQ(f.call("set_header", {{"provider", "llm-custom-3"}, {"value", ""}}).json_text, "null");
    EXPECT_EQ(f.stored("llm-custom-3#header"), std::nullopt);
}

// ---- language-model choices ----

TEST(LlmChoices, Table) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::function<void(settings::Settings&)> change;
        std::vector<std::string> values;  // option values in order
        json::Json automatic;
        json::Json current;
    };
    const std::vector<std::string> groq3 = {"groq|openai/gpt-oss-20b", "groq|qwen/qwen3.8-27b",
                                            "groq|openai/gpt-oss-120b"};
    const std::vector<std::string> openai3 = {"openai|gpt-4.1-nano", "openai|gpt-4.1-mini", "openai|gpt-4o-mini"};
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"no keys", {}, [](settings::Settings&) {}, {}, nullptr, nullptr},
        {"groq only", {"groq"}, [](settings::Settings&) {}, groq3,
         {{"value", "groq|openai/gpt-oss-20b"}, {"label", "Groq · GPT-OSS 20B"}}, "groq|openai/gpt-oss-20b"},
        {"openai and groq", {"openai", "groq"}, [](settings::Settings&) {}, plus(openai3, groq3),
         {{"value", "openai|gpt-4.1-mini"}, {"label", "OpenAI · GPT-4.1 mini"}}, "openai|gpt-4.1-mini"},
        {"off-catalogue openai model", {"openai"},
         [](settings::Settings& s) { s.llm.providers["openai"].model = " gpt-5-tiny "; },
         plus({"openai|gpt-5-tiny"}, openai3),
         {{"value", "openai|gpt-4.1-mini"}, {"label", "OpenAI · GPT-4.1 mini"}}, "openai|gpt-4.1-mini"},
        {"catalogue model adds nothing", {"openai"},
         [](settings::Settings& s) { s.llm.providers["openai"].model = "gpt-4o-mini"; }, openai3,
         {{"value", "openai|gpt-4.1-mini"}, {"label", "OpenAI · GPT-4.1 mini"}}, "openai|gpt-4.1-mini"},
        {"groq llama adds nothing", {"groq"},
         [](settings::Settings& s) { s.llm.providers["groq"].model = "llama-3.1-8b-instant"; }, groq3,
         {{"value", "groq|openai/gpt-oss-20b"}, {"label", "Groq · GPT-OSS 20B"}}, "groq|openai/gpt-oss-20b"},
        {"notes.llm without a key", {"groq"}, [](settings::Settings& s) { s.notes.llm = "anthropic"; }, groq3,
         {{"value", "groq|openai/gpt-oss-20b"}, {"label", "Groq · GPT-OSS 20B"}}, "groq|openai/gpt-oss-20b"},
        {"notes.llm with a key and a blank model", {"groq", "anthropic"},
         [](settings::Settings& s) {
             s.notes.llm = "anthropic";
             s.notes.llm_model = "  ";
         },
         plus({"anthropic|claude-haiku-5-5", "anthropic|claude-haiku-4-5"}, groq3),
         {{"value", "anthropic|claude-haiku-5-5"}, {"label", "Anthropic · Claude Haiku 5.5"}},
         "anthropic|claude-haiku-5-5"},
        {"notes.llm with a model", {"groq"},
         [](settings::Settings& s) {
             s.notes.llm = "groq";
             s.notes.llm_model = " qwen/qwen3.8-27b ";
         },
         groq3, {{"value", "groq|openai/gpt-oss-20b"}, {"label", "Groq · GPT-OSS 20B"}}, "groq|qwen/qwen3.8-27b"},
        {"custom entries", {},
         [](settings::Settings& s) {
             s.llm.custom = {custom("llm-custom-1", "", "  ", "m0"), custom("llm-custom-2", "Box", "http://h", "q|7"),
                             custom("llm-custom-3", "  ", "http://h", "z")};
         },
         {"llm-custom-2|q|7", "llm-custom-3|z"}, {{"value", "llm-custom-2|q|7"}, {"label", "Box · q|7"}},
         "llm-custom-2|q|7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const auto& k : c.keys) f.keys.put(k, "k-" + k);
        f.set(c.change);
        Answer a = f.call("llm_choices");
        json::Json j = json::parse(a.json_text).value();
        std::vector<std::string> values;
        for (const auto& o : j["options"]) values.push_back(o["value"]);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(j["auto"], c.automatic);
        EXPECT_EQ(j["default"], c.current);
        EXPECT_EQ(a.json_text.rfind(R"({"options":)", 0), 0u) << a.json_text;
    }
}

TEST(LlmChoices, LabelsAndKeyOrderOfOneOption) {
    Fixture f;
    f.keys.put("openai", "k");
    f.set([](settings::Settings& s) { s.llm.providers["openai"].model = "gpt-5-tiny"; });
    Answer a = f.call("llm_choices");
    EXPECT_NE(a.json_text.find(R"({"value":"openai|gpt-5-tiny","label":"OpenAI · gpt-5-tiny"})"), std::string::npos)
        << a.json_text;
    EXPECT_NE(a.json_text.find(R"({"value":"openai|gpt-4.1-nano","label":"OpenAI · GPT-4.1 nano"})"),
              std::string::npos);
    EXPECT_EQ(commands_home::llm_choice_options(*f.app).options.size(), 4u);
}

// ---- model lists ----

TEST(LlmModels, CacheReadAndRefreshOncePerDay) {
    Fixture f;
    FakeServer srv;
    llmtest::Hosts hosts("http://127.0.0.1:" + std::to_string(srv.port()));
    EXPECT_EQ(f.value("llm_models")["providers"], json::Json::array());
    EXPECT_NE(f.error("llm_models_refresh", json::Json::object()).find("invalid args `force`"), std::string::npos);

    f.keys.put("openai", "sk-o");
    f.keys.put("groq", "sk-g");
    srv.set_default(Served{200, {}, R"({"data":[{"id":"gpt-4.1-mini"},{"id":"openai/gpt-oss-20b"}]})"});
    json::Json first = f.value("llm_models_refresh", {{"force", false}});
    ASSERT_EQ(first["providers"].size(), 2u);
    EXPECT_EQ(first["providers"][0]["id"], "openai");
    EXPECT_EQ(first["providers"][1]["id"], "groq");
    EXPECT_EQ(srv.requests().size(), 2u);
    json::Json again = f.value("llm_models_refresh", {{"force", false}});
    EXPECT_EQ(srv.requests().size(), 2u);  // fresh lists are not fetched again
    json::Json cached = f.value("llm_models");
    EXPECT_EQ(cached, again);
    EXPECT_EQ(cached["providers"][0]["from_cache"], true);
    EXPECT_EQ(cached["providers"][0]["count"], 1);

    f.value("llm_models_refresh", {{"force", true}});
    EXPECT_EQ(srv.requests().size(), 4u);

    // A failing endpoint: its row carries the error, the call succeeds, the cached list stays.
    srv.set_default(Served{500, {}, "down"});
    json::Json failed = f.value("llm_models_refresh", {{"force", true}});
    EXPECT_TRUE(failed["providers"][0]["error"].is_string());
    EXPECT_EQ(f.value("llm_models")["providers"][0]["count"], 1);
}

// ---- provider tests ----

struct TestFixture : Fixture {
    FakeServer srv;
    llmtest::Hosts hosts{"http://127.0.0.1:" + std::to_string(srv.port())};
    TestFixture() { start_core(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(srv.port()); }
};

TEST(ProviderTest, SpeechSendsTheClipWithTheTrimmedDraftKey) {
    TestFixture f;
    f.keys.put("groq", "stored-key");
    f.srv.set_default(Served{200, {}, R"({"text":"testing one two three"})"});
    log::Capture logs;
    json::Json r = f.value("test_provider", {{"provider", "groq"}, {"draft", {{"key", "  draft-key "}}}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["text"], "testing one two three");
    EXPECT_TRUE(r["error"].is_null());
    EXPECT_TRUE(r["ms"].is_number_unsigned());
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer draft-key");
    bool found = false;
    for (const auto& part : testnet::split_multipart(reqs[0])) {
        if (part.name != "file") continue;
        found = true;
        EXPECT_EQ(part.file_name, "audio.wav");
        EXPECT_EQ(part.content_type, "audio/wav");
        EXPECT_EQ(part.data.size(), 66446u);
        EXPECT_EQ(part.data.substr(0, 4), "RIFF");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(logs.contains("groq test: ok in "));
    for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("draft-key"), std::string::npos);
    // Key order of the reply.
    EXPECT_EQ(f.call("test_provider", {{"provider", "groq"}}).json_text.rfind(R"({"ok":true,"ms":)", 0), 0u);
    EXPECT_EQ(f.srv.requests()[1].header("Authorization"), "Bearer stored-key");
}

TEST(ProviderTest, SpeechMissingKeyAndRejectedKey) {
    TestFixture f;
    EXPECT_EQ(f.call("test_provider", {{"provider", "groq"}, {"draft", {{"key", "   "}}}}).json_text,
              R"({"ok":false,"ms":0,"text":"","error":"Groq key missing"})");
    EXPECT_TRUE(f.srv.requests().empty());
    f.keys.put("openai", "bad");
    f.srv.set_default(Served{401, {}, R"({"error":"no"})"});
    json::Json r = f.value("test_provider", {{"provider", "openai"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["text"], "");
    EXPECT_NE(r["error"].get<std::string>().find("key rejected"), std::string::npos) << r;
}

TEST(ProviderTest, SpeechDraftEndpointReplacesTheStoredOneForTheTestOnly) {
    TestFixture f;
    const auto stored = custom("custom-1", "Stored", "http://127.0.0.1:9/v1", "m-old", "X-Team");
    f.set([&](settings::Settings& s) { s.speech.custom = {stored}; });
    f.keys.put("custom-1", "stored-custom-key");
    f.keys.put("custom-1#header", "stored-header");
    const std::string before = testkit::read_text(f.tmp / "settings.json");
    f.srv.set_default(Served{200, {}, R"({"text":"hi"})"});
    auto draft = custom("custom-1", "Edited", f.base() + "/v1", "m-new", "X-Team");
    json::Json r = f.value("test_provider", {{"provider", "custom-1"},
                                             {"draft", {{"custom", custom_json(draft)}, {"model", "  "}}}});
    EXPECT_EQ(r["ok"], true) << r;
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/audio/transcriptions");
    // The draft edits this very provider: its stored key and header go along.
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer stored-custom-key");
    EXPECT_EQ(reqs[0].header("X-Team"), "stored-header");
    json::Json page = f.value("get_settings");
    ASSERT_EQ(page["speech"]["custom"].size(), 1u);
    EXPECT_EQ(page["speech"]["custom"][0]["name"], "Stored");
    EXPECT_EQ(page["speech"]["custom"][0]["base_url"], "http://127.0.0.1:9/v1");
    EXPECT_EQ(testkit::read_text(f.tmp / "settings.json"), before);
    EXPECT_EQ(f.stored("custom-1"), "stored-custom-key");
}

TEST(ProviderTest, DraftEndpointNeverGetsAnotherProvidersStoredSecrets) {
    TestFixture f;
    f.keys.put("openai", "stored-openai-key");
    f.keys.put("custom-2", "stored-custom-2");
    f.keys.put("custom-2#header", "stored-header-2");
    f.srv.set_default(Served{200, {}, R"({"text":"hi"})"});
    auto draft = custom("custom-9", "Probe", f.base() + "/v1", "m", "X-Team");
    struct Case {
        const char* provider;
        const char* service;
    };
    for (const Case& c : {Case{"openai", "test_provider"}, Case{"custom-2", "test_provider"},
                          Case{"openai", "test_llm"}, Case{"custom-2", "test_llm"}}) {
        SCOPED_TRACE(std::string(c.service) + " " + c.provider);
        const size_t n = f.srv.requests().size();
        if (std::string(c.service) == "test_llm")
            f.srv.set_default(Served{200, {}, chat_reply("So the release is on Thursday.")});
        json::Json r = f.value(c.service, {{"provider", c.provider}, {"draft", {{"custom", custom_json(draft)}}}});
        EXPECT_EQ(r["ok"], true) << r;
        auto reqs = f.srv.requests();
        ASSERT_EQ(reqs.size(), n + 1);
        const std::string auth = reqs.back().header("Authorization").value_or("");
        EXPECT_EQ(auth.find("stored"), std::string::npos) << auth;
        EXPECT_EQ(reqs.back().header("X-Team"), std::nullopt);
    }
    // The draft's own values are used.
    f.srv.set_default(Served{200, {}, R"({"text":"hi"})"});
    f.value("test_provider", {{"provider", "openai"},
                              {"draft", {{"custom", custom_json(draft)}, {"key", "dk"}, {"header_value", "dh"}}}});
    EXPECT_EQ(f.srv.requests().back().header("Authorization"), "Bearer dk");
    EXPECT_EQ(f.srv.requests().back().header("X-Team"), "dh");
}

TEST(ProviderTest, OrderOfChecksAndBadArguments) {
    Fixture f;  // no dictation core
    EXPECT_EQ(f.error("test_provider", {{"provider", "nobody"}}), "Unknown provider");
    EXPECT_EQ(f.error("test_provider", {{"provider", "groq\r\n"}}), "Unknown provider");
    EXPECT_EQ(f.error("test_provider", {{"provider", std::string(10240, 'g')}}), "Unknown provider");
    EXPECT_EQ(f.error("test_llm", {{"provider", "nobody"}}), "Unknown provider");
    EXPECT_EQ(f.call("test_provider", {{"provider", "groq"}}).json_text,
              R"({"ok":false,"ms":0,"text":"","error":"Groq key missing"})");
    EXPECT_EQ(f.call("test_llm", {{"provider", "anthropic"}}).json_text,
              R"({"ok":false,"ms":0,"text":"","error":"Anthropic key missing"})");
    f.keys.put("groq", "k");
    EXPECT_EQ(f.error("test_provider", {{"provider", "groq"}}), "Still starting; try again in a moment");
    EXPECT_EQ(f.error("test_llm", {{"provider", "groq"}}), "Still starting; try again in a moment");

    const std::string s = f.error("test_provider", {{"provider", "groq"}, {"draft", "x"}});
    EXPECT_NE(s.find("invalid args `draft` for command `test_provider`"), std::string::npos) << s;
    EXPECT_NE(s.find("struct Draft"), std::string::npos) << s;
    EXPECT_NE(f.error("test_llm", {{"provider", "groq"}, {"draft", {{"key", 5}}}}).find("invalid args `draft`"),
              std::string::npos);
    EXPECT_NE(f.error("test_llm", json::Json::object()).find("invalid args `provider`"), std::string::npos);
}

TEST(ProviderTest, LanguageModelGuardEchoAndMissingKey) {
    TestFixture f;
    f.keys.put("openai", "sk-o");
    const std::string sample = "um so uh the release is on uh Thursday you know";
    f.srv.set_default(Served{200, {}, chat_reply(std::string(400, 'x') + " a long essay about releases")});
    log::Capture logs;
    json::Json essay = f.value("test_llm", {{"provider", "openai"}});
    EXPECT_EQ(essay["ok"], true);
    EXPECT_EQ(essay["text"], sample);
    EXPECT_EQ(essay["error"], "The reply didn't look like a cleanup; raw text would be used");
    EXPECT_TRUE(logs.contains("openai language model test: guard in "));

    f.srv.set_default(Served{200, {}, chat_reply(sample)});
    json::Json echo = f.value("test_llm", {{"provider", "openai"}, {"draft", {{"model", "gpt-x"}}}});
    EXPECT_EQ(echo["ok"], true);
    EXPECT_EQ(echo["text"], sample);
    EXPECT_TRUE(echo["error"].is_null());
    auto body = json::parse(f.srv.requests().back().body).value();
    EXPECT_EQ(body["model"], "gpt-x");
    EXPECT_EQ(f.srv.requests().back().header("Authorization"), "Bearer sk-o");

    const size_t n = f.srv.requests().size();
    EXPECT_EQ(f.call("test_llm", {{"provider", "anthropic"}}).json_text,
              R"({"ok":false,"ms":0,"text":"","error":"Anthropic key missing"})");
    EXPECT_EQ(f.srv.requests().size(), n);
}

TEST(ProviderTest, LanguageModelStoredCustomGetsItsOwnKeyAndHeader) {
    TestFixture f;
    f.set([&](settings::Settings& s) {
        s.llm.custom = {custom("llm-custom-1", "Box", f.base() + "/v1", "box-model", "X-Team")};
    });
    f.keys.put("llm-custom-1", "ck");
    f.keys.put("llm-custom-1#header", "ch");
    f.srv.set_default(Served{200, {}, chat_reply("So the release is on Thursday.")});
    json::Json r = f.value("test_llm", {{"provider", "llm-custom-1"}, {"draft", {{"header_value", "  "}}}});
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["text"], "So the release is on Thursday.");
    auto req = f.srv.requests().back();
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Authorization"), "Bearer ck");
    EXPECT_EQ(req.header("X-Team"), "ch");
    EXPECT_EQ(json::parse(req.body).value()["model"], "box-model");
}

TEST(ProviderTest, LanguageModelTimeLimitIsFiveToTenSeconds) {
    TestFixture f;
    f.keys.put("groq", "k");
    f.set([](settings::Settings& s) { s.enhance.timeout_ms = 1000; });
    f.srv.set_default(Served{200, {}, chat_reply("So the release is on Thursday."), 3000ms});
    json::Json late = f.value("test_llm", {{"provider", "groq"}});
    EXPECT_EQ(late["ok"], true) << late;
    EXPECT_GE(late["ms"].get<uint64_t>(), 2900u);

    f.set([](settings::Settings& s) { s.enhance.timeout_ms = 20000; });
    f.srv.set_default(Served{200, {}, "", 0ms, true});
    const auto start = std::chrono::steady_clock::now();
    json::Json never = f.value("test_llm", {{"provider", "groq"}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(never["ok"], false);
    EXPECT_EQ(never["text"], "");
    EXPECT_TRUE(never["error"].is_string());
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 15s);
    EXPECT_EQ(f.app->settings().enhance.timeout_ms, 20000u);  // the snapshot was raised, not the settings
}

}  // namespace

namespace {

// The key commands against the real keyring (run by keyring_session.sh in a private session).
struct RealKeyringFixture {
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> app = state::AppState::create(tmp.path());
    Env env;
    std::unique_ptr<Dispatcher> d;
    RealKeyringFixture() {
        env.state_registered = true;
        env.state = app.get();
        d = std::make_unique<Dispatcher>(env);
        register_provider_commands(*d);
    }
    Answer call(std::string_view name, json::Json body = json::Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
};

TEST(ProviderKeyring, KeysAndHeadersRoundTripThroughTheKeyring) {
    if (!std::getenv("MONDREL_KEYRING_SESSION")) GTEST_SKIP() << "needs keyring_session.sh";
    RealKeyringFixture f;
    log::Capture logs;
    EXPECT_EQ(f.call("set_key", {{"provider", "groq"}, {"key", " sk-real-1 "}}).json_text, "null");
    EXPECT_EQ(keys::get("groq"), "sk-real-1");
    EXPECT_EQ(f.call("set_header", {{"provider", "llm-custom-3"}, {"value", "hv"}}).json_text, "null");
    EXPECT_EQ(keys::get("llm-custom-3#header"), "hv");
    f.app->update_settings([](settings::Settings& s) { s.llm.custom = {custom("llm-custom-3", "B", "http://h", "m")}; });
    const std::string st = f.call("key_status").json_text;
    EXPECT_NE(st.find(R"({"provider":"groq","set":true,"header_set":false})"), std::string::npos) << st;
    EXPECT_NE(st.find(R"({"provider":"llm-custom-3","set":false,"header_set":true})"), std::string::npos) << st;
    EXPECT_EQ(f.call("set_key", {{"provider", "groq"}, {"key", ""}}).json_text, "null");
    EXPECT_EQ(keys::get("groq"), std::nullopt);
    EXPECT_EQ(f.call("set_header", {{"provider", "llm-custom-3"}, {"value", " "}}).json_text, "null");
    EXPECT_EQ(keys::get("llm-custom-3#header"), std::nullopt);
    for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("sk-real-1"), std::string::npos);
}

}  // namespace
