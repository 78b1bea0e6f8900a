#include "stt/deepgram.hpp"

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
    DeepgramProvider deepgram;
    Fixture() { set_endpoints(Endpoints{"", "", srv.url(""), ""}); }

    SttOutcome run(const std::string& key, AudioClip clip, SttOptions o) {
        auto r = rt.block_on(deepgram.transcribe(client, key, std::move(clip), std::move(o)));
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }
};

const std::string kWav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80>\0\0\0}\0\0\x02\0\x10\0data\0\0\0\0\r\n\xff", 47);

AudioClip wav() { return AudioClip{kWav, "audio/wav", "audio.wav"}; }

std::string reply_with(const std::string& transcript_json) {
    return R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":)" + transcript_json +
           R"(,"confidence":0.9}]}]}})";
}

}  // namespace

TEST(Deepgram, TheQueryStringIsExact) {
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back(std::string("t").append(std::to_string(i)));
        if (i % 10 == 0) many.push_back("   ");
    }
    std::string first100;
    for (int i = 0; i < 100; ++i) first100 += "&keyterm=t" + std::to_string(i);

    struct Case {
        const char* label;
        std::optional<std::string> language;
        std::vector<std::string> terms;
        std::string model;
        std::string query;
    };
    const Case cases[] = {
        {"no language", std::nullopt, {}, "", "model=nova-3&smart_format=true&detect_language=true"},
        {"de", "de", {}, "", "model=nova-3&smart_format=true&language=de"},
        {"model", std::nullopt, {}, "nova-2", "model=nova-2&smart_format=true&detect_language=true"},
        {"150 terms", std::nullopt, many, "", "model=nova-3&smart_format=true&detect_language=true" + first100},
        {"all blank", "en", {" ", "", "\t"}, "", "model=nova-3&smart_format=true&language=en"},
        {"encoded",
         std::nullopt,
         {" a & b ", "x+y=z", "#1 100%", "é", "Ok*-._~/?"},
         "",
         "model=nova-3&smart_format=true&detect_language=true&keyterm=a+%26+b&keyterm=x%2By%3Dz&keyterm=%231+100%25"
         "&keyterm=%C3%A9&keyterm=Ok*-._%7E%2F%3F"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, reply_with("\"ok\"")});
        SttOptions o;
        o.language = c.language;
        o.terms = c.terms;
        o.model = c.model;
        auto r = f.run("k", wav(), o);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().log_form();
        EXPECT_EQ(r->model, c.model.empty() ? "nova-3" : c.model) << c.label;
        auto reqs = f.srv.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.label;
        EXPECT_EQ(reqs[0].target, "/v1/listen?" + c.query) << c.label;
    }
}

TEST(Deepgram, ListenUrlEncodesPairsInOrder) {
    set_endpoints(Endpoints{"", "", "https://dg.example", ""});
    EXPECT_EQ(deepgram::listen_url({{"model", "nova-3"}, {"a b", "c&d"}, {"model", "x"}}),
              "https://dg.example/v1/listen?model=nova-3&a+b=c%26d&model=x");
    EXPECT_EQ(deepgram::form_encode(std::string("\x00\x7f\xff", 3)), "%00%7F%FF");
    // A host that is not a URL still gives a URL text; it fails when sent.
    set_endpoints(Endpoints{"", "", "not a host", ""});
    EXPECT_EQ(deepgram::listen_url({{"model", "m"}}), "not a host/v1/listen?model=m");
}

TEST(Deepgram, ABadHostFailsAsANetworkError) {
    Fixture f;
    set_endpoints(Endpoints{"", "", "ht tp://bad host", ""});
    auto r = f.run("k", wav(), SttOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::Network) << r.error().log_form();
}

TEST(Deepgram, SendsTheRawClipWithTokenAndMime) {
    struct Case {
        std::string key;
        AudioClip clip;
    };
    const Case cases[] = {
        {"dg-key", wav()},
        {"", AudioClip{std::string("OggS\0\x02", 6), "audio/ogg", "audio.ogg"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{200, {}, reply_with("\"  Hello there. \"")});
        auto r = f.run(c.key, c.clip, SttOptions{});
        ASSERT_TRUE(r.ok()) << r.error().log_form();
        EXPECT_EQ(r->text, "Hello there.");
        EXPECT_EQ(r->provider, "deepgram");
        auto reqs = f.srv.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].body, c.clip.bytes);
        EXPECT_EQ(reqs[0].header("Content-Type"), c.clip.mime);
        EXPECT_EQ(reqs[0].count("Content-Type"), 1u);
        // "Token " goes out even with an empty key.
        EXPECT_NE(reqs[0].raw.find("\r\nAuthorization: Token " + c.key + "\r\n"), std::string::npos) << reqs[0].raw;
        EXPECT_EQ(reqs[0].header("User-Agent"), net::user_agent());
    }
}

TEST(Deepgram, RepliesMapToResultsAndErrors) {
    const SttError no_transcript = SttError::bad_response("no transcript");
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> text;  // none: `error`
        SttError error;
    };
    const Case cases[] = {
        {200, reply_with("\"\""), "", {}},
        {200, reply_with("\" \\n \""), "", {}},
        {200, reply_with("\"fine\""), "fine", {}},
        {200, R"({"results":{"channels":[]}})", std::nullopt, no_transcript},
        {200, R"({"results":{"channels":[{"alternatives":[]}]}})", std::nullopt, no_transcript},
        {200, R"({"results":{"channels":[{}]}})", std::nullopt, no_transcript},
        {200, R"({"results":{}})", std::nullopt, no_transcript},
        {200, R"({"metadata":{}})", std::nullopt, no_transcript},
        {200, R"([])", std::nullopt, no_transcript},
        {200, R"("transcript")", std::nullopt, no_transcript},
        {200, reply_with("5"), std::nullopt, no_transcript},
        {200, reply_with("null"), std::nullopt, no_transcript},
        {200, reply_with("[\"a\"]"), std::nullopt, no_transcript},
        {401, reply_with("\"x\""), std::nullopt, SttError::auth()},
        {403, "", std::nullopt, SttError::auth()},
        {429, "", std::nullopt, SttError::rate_limited()},
        {503, "busy", std::nullopt, SttError::server(503)},
        {204, "", std::nullopt, SttError::server(204)},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.srv.push(Reply{c.status, {}, c.body});
        auto r = f.run("k", wav(), SttOptions{});
        if (c.text) {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().log_form();
            EXPECT_EQ(r->text, *c.text);
        } else {
            ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
            EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body;
        }
    }
    Fixture f;
    f.srv.push(Reply{200, {}, "not json"});
    auto r = f.run("k", wav(), SttOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::Network);
    EXPECT_EQ(error_text("Deepgram", no_transcript), "Deepgram sent a bad reply");
}

TEST(Deepgram, ALineBreakInTheMimeIsRefusedBeforeSending) {
    Fixture f;
    auto r = f.run("k", AudioClip{"x", "audio/wav\r\nX-Evil: 1", "audio.wav"}, SttOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::BadResponse);
    EXPECT_FALSE(f.srv.wait_requests(1, 100ms));
    EXPECT_EQ(f.srv.connections(), 0);
}

TEST(Deepgram, WarmIsATokenGetOnAuthToken) {
    Fixture f;
    log::Capture cap;
    ASSERT_TRUE(f.rt.block_on(f.deepgram.warm(f.client, "dg")).ok());
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/auth/token");
    EXPECT_EQ(reqs[0].header("Authorization"), "Token dg");
    EXPECT_TRUE(cap.contains("deepgram warm: Ok(200)"));

    set_endpoints(Endpoints{"", "", "http://127.0.0.1:1", ""});
    ASSERT_TRUE(f.rt.block_on(f.deepgram.warm(f.client, "dg")).ok());
    EXPECT_TRUE(cap.contains("deepgram warm: Err(false)"));
}
