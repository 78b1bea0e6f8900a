#include "core/installed.hpp"
#include "stt/openai_compat.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "keys/keys.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "platform/secrets.hpp"
#include "settings/settings.hpp"
#include "testkit/fakes/secret_store.hpp"

using namespace mondrel;
using namespace mondrel::stt;
using namespace std::chrono_literals;
using testnet::FakeServer;
using testnet::Reply;

namespace {

struct Fixture {
    FakeServer srv;
    net::Runtime rt{"mondrel-net", 2};
    net::Client client;
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    Fixture() { set_endpoints(Endpoints{srv.url(""), "http://127.0.0.1:1", "", ""}); }

    SttOutcome run(const SpeechProvider& p, const std::string& key, AudioClip clip, SttOptions o) {
        auto r = rt.block_on(p.transcribe(client, key, std::move(clip), std::move(o)));
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
};

AudioClip ogg() { return AudioClip{std::string("OggS\0\x01\xff", 7), "audio/ogg", "audio.ogg"}; }

ProviderPtr groq() { return provider_for("groq", {}); }

}  // namespace

TEST(OpenAiCompat, SendsTheFormPartsInOrderAndReadsTheText) {
    Fixture f;
    f.srv.push(Reply{200, {}, R"({"text":"  hello ","x":1})"});
    SttOptions o;
    o.language = "de";
    o.terms = {" Quevra ", "  ", "MCP"};
    o.model = "whisper-large-v3";
    auto r = f.run(*groq(), "gsk-1", ogg(), o);
    ASSERT_TRUE(r.ok()) << r.error().log_form();
    EXPECT_EQ(r->text, "hello");
    EXPECT_EQ(r->provider, "groq");
    EXPECT_EQ(r->model, "whisper-large-v3");

    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer gsk-1");
    EXPECT_EQ(reqs[0].header("User-Agent"), net::user_agent());
    EXPECT_NE(reqs[0].header("Content-Type").value_or("").find("multipart/form-data; boundary="), std::string::npos);
    auto parts = testnet::split_multipart(reqs[0]);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "audio.ogg");
    EXPECT_EQ(parts[0].content_type, "audio/ogg");
    EXPECT_EQ(parts[0].data, std::string("OggS\0\x01\xff", 7));
    const std::pair<const char*, const char*> rest[] = {
        {"model", "whisper-large-v3"}, {"temperature", "0"}, {"response_format", "json"}, {"language", "de"}, {"prompt", "Quevra, MCP"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i + 1].name, rest[i].first);
        EXPECT_EQ(parts[i + 1].data, rest[i].second);
        EXPECT_FALSE(parts[i + 1].file_name);
    }
}

TEST(OpenAiCompat, OptionalPartsAndHeadersAreLeftOut) {
    Fixture f;
    f.srv.set_default(Reply{200, {}, R"({"text":""})"});
    ASSERT_TRUE(keys::set("custom-x#header", "secret-v").ok());
    // A blank base URL around several slashes still posts to .../v1/audio/transcriptions.
    settings::CustomProvider with_header{"custom-x", "X", " " + f.srv.url("/v1//") + " ", "m-x", "X-Tenant"};
    settings::CustomProvider no_secret{"custom-y", "Y", f.srv.url("/v1"), "m-y", "X-Tenant"};
    auto px = provider_for("custom-x", {with_header, no_secret});
    auto py = provider_for("custom-y", {with_header, no_secret});
    SttOptions o;
    o.terms = {" ", ""};
    auto rx = f.run(*px, "", AudioClip{"RIFF", "audio/wav", "audio.wav"}, o);
    ASSERT_TRUE(rx.ok()) << rx.error().log_form();
    EXPECT_EQ(rx->text, "");
    EXPECT_EQ(rx->model, "m-x");
    ASSERT_TRUE(f.run(*py, "", AudioClip{"RIFF", "audio/wav", "audio.wav"}, o).ok());

    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.target, "/v1/audio/transcriptions");
        EXPECT_EQ(r.count("Authorization"), 0u);
        auto parts = testnet::split_multipart(r);
        ASSERT_EQ(parts.size(), 4u);
        EXPECT_EQ(parts[0].file_name, "audio.wav");
        EXPECT_EQ(parts[0].content_type, "audio/wav");
        EXPECT_EQ(parts[3].name, "response_format");
    }
    EXPECT_EQ(reqs[0].header("X-Tenant"), "secret-v");
    EXPECT_EQ(reqs[1].count("X-Tenant"), 0u);
}

TEST(OpenAiCompat, TermsPromptKeepsWholeTermsWithin600Bytes) {
    using openai_compat::terms_prompt;
    std::string t300(300, 'a'), t299(299, 'b');
    EXPECT_EQ(terms_prompt({t300, t299}), t300);
    EXPECT_EQ(terms_prompt({t300, t299, "c"}), t300);
    EXPECT_EQ(terms_prompt({t300, std::string(298, 'b'), "c"}), t300 + ", " + std::string(298, 'b'));
    EXPECT_EQ(terms_prompt({" ", "", "\t"}), "");
    EXPECT_EQ(terms_prompt({" a ", "", "b"}), "a, b");
    // Bytes, not characters, decide; a multi-byte term is never cut.
    std::string e150;
    for (int i = 0; i < 150; ++i) e150 += "é";  // 300 bytes
    std::string u149;
    for (int i = 0; i < 149; ++i) u149 += "ü";  // 298 bytes
    EXPECT_EQ(terms_prompt({e150, u149}), e150 + ", " + u149);  // exactly 600
    EXPECT_EQ(terms_prompt({e150, u149 + "ü"}), e150);
    EXPECT_EQ(terms_prompt({std::string(601, 'x'), "short"}), "");
}

TEST(OpenAiCompat, RepliesMapToResultsAndErrors) {
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> text;  // none: error
        SttError error;
        const char* user_text;
    };
    const Case cases[] = {
        {200, R"({"text":"  hello "})", "hello", {}, ""},
        {200, R"({"text":null})", std::nullopt, SttError::bad_response("no text field"), "Groq sent a bad reply"},
        {200, R"({"other":"x"})", std::nullopt, SttError::bad_response("no text field"), "Groq sent a bad reply"},
        {200, R"({"text":5})", std::nullopt, SttError::bad_response("no text field"), "Groq sent a bad reply"},
        {200, R"(["text"])", std::nullopt, SttError::bad_response("no text field"), "Groq sent a bad reply"},
        {201, R"({"text":"hello"})", std::nullopt, SttError::server(201), "Groq error 201"},
        {401, R"({"text":"hello"})", std::nullopt, SttError::auth(), "Groq key rejected"},
        {403, "", std::nullopt, SttError::auth(), "Groq key rejected"},
        {429, "", std::nullopt, SttError::rate_limited(), "Groq rate limit hit"},
        {500, "oops", std::nullopt, SttError::server(500), "Groq error 500"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{c.status, {}, c.body});
        auto r = f.run(*groq(), "k", ogg(), SttOptions{});
        if (c.text) {
            ASSERT_TRUE(r.ok()) << c.body;
            EXPECT_EQ(r->text, *c.text);
        } else {
            ASSERT_FALSE(r.ok()) << c.status << c.body;
            EXPECT_EQ(r.error(), c.error) << c.status << c.body;
            EXPECT_EQ(error_text(provider_name("groq", {}), r.error()), c.user_text);
        }
    }
    // A 200 whose body is not JSON is a network failure with the decoding text.
    Fixture f;
    f.srv.push(Reply{200, {}, "<html>busy</html>"});
    auto r = f.run(*groq(), "k", ogg(), SttOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::Network);
    EXPECT_EQ(r.error().message.rfind("error decoding response body", 0), 0u) << r.error().message;
    EXPECT_EQ(error_text("Groq", r.error()), "No internet");
}

TEST(OpenAiCompat, ARequestPastItsTimeLimitTimesOut) {
    Fixture f;
    f.srv.push(Reply{.headers = {}, .delay = 5000ms});
    SttOptions o;
    o.timeout = 1000ms;
    auto r = f.run(*groq(), "k", ogg(), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), SttError::timeout());
}

TEST(OpenAiCompat, LineBreaksInTheMimeOrAHeaderAreABadReplyAndNothingIsSent) {
    Fixture f;
    auto r1 = f.run(*groq(), "k", AudioClip{"x", "audio/ogg\r\nX: 1", "audio.ogg"}, SttOptions{});
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().kind, SttError::Kind::BadResponse);
    EXPECT_NE(r1.error().message.find("MIME"), std::string::npos) << r1.error().message;

    ASSERT_TRUE(keys::set("custom-z#header", "v\r\nX-Evil: 1").ok());
    auto pz = provider_for("custom-z", {settings::CustomProvider{"custom-z", "Z", f.srv.url("/v1"), "m", "X-Tenant"}});
    auto r2 = f.run(*pz, "", ogg(), SttOptions{});
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind, SttError::Kind::BadResponse);
    EXPECT_EQ(r2.error().message.find("X-Evil"), std::string::npos);

    auto r3 = f.run(*groq(), "k\n", ogg(), SttOptions{});
    ASSERT_FALSE(r3.ok());
    EXPECT_EQ(r3.error().kind, SttError::Kind::BadResponse);

    EXPECT_FALSE(f.srv.wait_requests(1, 100ms));
    EXPECT_EQ(f.srv.connections(), 0);
}

TEST(OpenAiCompat, WarmIsAnAuthorisedGetOnlyWhenAModelsUrlIsKnown) {
    Fixture f;
    log::Capture cap;
    auto r = f.rt.block_on(groq()->warm(f.client, ""));
    ASSERT_TRUE(r.ok());
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/openai/v1/models");
    EXPECT_NE(reqs[0].raw.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << reqs[0].raw;
    EXPECT_TRUE(cap.contains("groq warm: Ok(200)"));

    // Custom endpoints have no models URL: nothing is sent.
    auto pc = provider_for("custom-w", {settings::CustomProvider{"custom-w", "W", f.srv.url("/v1"), "m", ""}});
    ASSERT_TRUE(f.rt.block_on(pc->warm(f.client, "key")).ok());
    EXPECT_EQ(f.srv.requests().size(), 1u);

    // OpenAI points at a closed port here: the failure is only logged.
    ASSERT_TRUE(f.rt.block_on(provider_for("openai", {})->warm(f.client, "sk")).ok());
    EXPECT_TRUE(cap.contains("openai warm: Err(false)"));
}

TEST(OpenAiCompat, TranscribeIsLazyUntilDriven) {
    Fixture f;
    {
        auto op = groq()->transcribe(f.client, "k", ogg(), SttOptions{});
        EXPECT_FALSE(f.srv.wait_requests(1, 100ms));
    }
    EXPECT_EQ(f.srv.connections(), 0);
}
