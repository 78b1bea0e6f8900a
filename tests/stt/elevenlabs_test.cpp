#include "stt/elevenlabs.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"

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
    ElevenLabsProvider eleven;
    Fixture() { set_endpoints(Endpoints{"", "", "", srv.url("")}); }

    SttOutcome run(const std::string& key, AudioClip clip, SttOptions o) {
        auto r = rt.block_on(eleven.transcribe(client, key, std::move(clip), std::move(o)));
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
};

AudioClip ogg() { return AudioClip{std::string("OggS\0\x01\r\n\xff", 9), "audio/ogg", "audio.ogg"}; }

}  // namespace

TEST(ElevenLabs, SendsTheFormPartsAndTheKey) {
    struct Case {
        std::string key;
        std::string model;
        std::optional<std::string> language;
        std::vector<std::pair<std::string, std::string>> text_parts;  // after "file"
    };
    const Case cases[] = {
        {"xi-1", "", std::nullopt, {{"model_id", "scribe_v2"}, {"tag_audio_events", "false"}}},
        {"", "scribe_v1", "de", {{"model_id", "scribe_v1"}, {"tag_audio_events", "false"}, {"language_code", "de"}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, R"({"language_code":"en","text":"  Hi there "})"});
        SttOptions o;
        o.model = c.model;
        o.language = c.language;
        o.terms = {"Zyxwordterm", "MCP"};
        auto r = f.run(c.key, ogg(), o);
        ASSERT_TRUE(r.ok()) << r.error().log_form();
        EXPECT_EQ(r->text, "Hi there");
        EXPECT_EQ(r->provider, "elevenlabs");
        EXPECT_EQ(r->model, c.model.empty() ? "scribe_v2" : c.model);

        auto reqs = f.srv.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, "/v1/speech-to-text");
        // Sent also when empty (as "xi-api-key:").
        EXPECT_EQ(reqs[0].count("xi-api-key"), 1u) << reqs[0].raw;
        EXPECT_EQ(reqs[0].header("xi-api-key"), c.key) << reqs[0].raw;
        EXPECT_EQ(reqs[0].count("Authorization"), 0u);
        EXPECT_EQ(reqs[0].raw.find("Zyxwordterm"), std::string::npos);
        auto parts = testnet::split_multipart(reqs[0]);
        ASSERT_EQ(parts.size(), 1 + c.text_parts.size());
        EXPECT_EQ(parts[0].name, "file");
        EXPECT_EQ(parts[0].file_name, "audio.ogg");
        EXPECT_EQ(parts[0].content_type, "audio/ogg");
        EXPECT_EQ(parts[0].data, ogg().bytes);
        for (size_t i = 0; i < c.text_parts.size(); ++i) {
            EXPECT_EQ(parts[i + 1].name, c.text_parts[i].first);
            EXPECT_EQ(parts[i + 1].data, c.text_parts[i].second);
            EXPECT_FALSE(parts[i + 1].file_name);
        }
    }
}

TEST(ElevenLabs, RepliesMapToResultsAndErrors) {
    const SttError no_text = SttError::bad_response("no text field");
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> text;
        SttError error;
    };
    const Case cases[] = {
        {200, R"({"text":""})", "", {}},
        {200, R"({"text":"\tok\n"})", "ok", {}},
        {200, R"({"words":[]})", std::nullopt, no_text},
        {200, R"({"text":null})", std::nullopt, no_text},
        {200, R"({"text":1})", std::nullopt, no_text},
        {200, R"([{"text":"x"}])", std::nullopt, no_text},
        {401, "", std::nullopt, SttError::auth()},
        {403, "", std::nullopt, SttError::auth()},
        {429, "", std::nullopt, SttError::rate_limited()},
        {422, R"({"text":"x"})", std::nullopt, SttError::server(422)},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{c.status, {}, c.body});
        auto r = f.run("k", ogg(), SttOptions{});
        if (c.text) {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().log_form();
            EXPECT_EQ(r->text, *c.text);
        } else {
            ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
            EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body;
        }
    }
}

TEST(ElevenLabs, ARefusedMimeEndsAtOnceAsABadReply) {
    Fixture f;
    auto r = f.run("k", AudioClip{"x", "audio/ogg\nX: 1", "audio.ogg"}, SttOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::BadResponse);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_FALSE(f.srv.wait_requests(1, 100ms));
    EXPECT_EQ(f.srv.connections(), 0);
}

TEST(ElevenLabs, WarmIsAKeyedGetOnModels) {
    Fixture f;
    log::Capture cap;
    ASSERT_TRUE(f.rt.block_on(f.eleven.warm(f.client, "xi")).ok());
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/models");
    EXPECT_EQ(reqs[0].header("xi-api-key"), "xi");
    EXPECT_TRUE(cap.contains("elevenlabs warm: Ok(200)"));
}
