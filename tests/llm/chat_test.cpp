#include "llm/chat.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "llm_testing.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "stt/provider.hpp"

using namespace mondrel;
using namespace mondrel::llm;
using namespace std::chrono_literals;
using json::Json;
using testnet::FakeServer;
using testnet::Reply;

namespace {

const std::string kOpenAiReply = R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})";
const std::string kMessagesReply = R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn"})";

std::string host(const FakeServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

LlmClient client_of(const FakeServer& s, const std::string& id, const std::string& key = "sk-test") {
    llmtest::Hosts h(host(s));
    auto c = builtin_client(id, key);
    EXPECT_TRUE(c);
    return *c;
}

ChatRequest request(const std::string& model) {
    ChatRequest r;
    r.system = "You tidy text.";
    r.user = "hello there";
    r.model = model;
    r.timeout = 5s;
    r.max_tokens = 100;
    return r;
}

ChatResult run(const LlmClient& c, ChatRequest r) {
    auto out = net::shared_runtime().block_on(chat(net::Client(), c, std::move(r)));
    EXPECT_TRUE(out.ok());
    return std::move(out).value();
}

Json body_of(const testnet::Recorded& r) { return Json::parse(r.body); }

}  // namespace

TEST(LlmChat, RequestBodiesAndHeadersPerProviderAndModel) {
    struct Case {
        std::string provider;
        std::string model;
        std::string key;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        Json expect;  // fields with exact values
    };
    const std::vector<Case> cases = {
        {"groq", "llama-3.3-70b-versatile", "k", {"max_tokens", "temperature"}, {"max_completion_tokens", "reasoning"},
         {{"model", "openai/gpt-oss-20b"}, {"reasoning_effort", "low"}, {"stream", false}}},
        {"groq", "qwen/qwen3-32b", "k", {"temperature"}, {"reasoning_effort"}, {{"model", "qwen/qwen3-32b"}}},
        {"openai", "gpt-4.1-mini", "k", {}, {"max_tokens", "reasoning_effort"}, {{"max_completion_tokens", 100}, {"temperature", 0}}},
        {"openai", "o4-mini", "k", {"max_completion_tokens"}, {"temperature", "max_tokens"}, {}},
        {"openai", "gpt-5-nano", "k", {"max_completion_tokens"}, {"temperature"}, {}},
        {"google", "gemini-2.5-flash", "k", {}, {"max_completion_tokens", "reasoning"}, {{"max_tokens", 100}, {"temperature", 0}}},
        {"anthropic", "claude-haiku-4-5", "k", {}, {"thinking", "stream"},
         {{"temperature", 0}, {"system", "You tidy text."}, {"max_tokens", 100},
          {"messages", Json::array({{{"role", "user"}, {"content", "hello there"}}})}}},
        {"anthropic", "claude-haiku-5-5", "k", {}, {"temperature"}, {{"thinking", {{"type", "disabled"}}}}},
        {"openrouter", "anthropic/claude-haiku-4.5", "k", {"temperature", "max_tokens"}, {},
         {{"reasoning", {{"enabled", false}}}}},
        {"openrouter", "meta-llama/llama-3.1-8b-instruct", "k", {}, {}, {{"reasoning", {{"effort", "low"}}}}},
    };
    for (const auto& c : cases) {
        FakeServer srv;
        srv.set_default(Reply{200, {}, c.provider == "anthropic" ? kMessagesReply : kOpenAiReply});
        auto out = run(client_of(srv, c.provider, c.key), request(c.model));
        ASSERT_TRUE(out) << c.model << ": " << out.error().log_form();
        EXPECT_EQ(*out, "hi");
        auto reqs = srv.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.model;
        Json b = body_of(reqs[0]);
        for (const auto& f : c.present) EXPECT_TRUE(b.contains(f)) << c.model << " lacks " << f;
        for (const auto& f : c.absent) EXPECT_FALSE(b.contains(f)) << c.model << " has " << f;
        for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(b[k], v) << c.model << " " << k;
        const auto& r = reqs[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        if (c.provider == "anthropic") {
            EXPECT_EQ(r.target, "/v1/messages");
            EXPECT_EQ(r.header("x-api-key"), c.key);
            EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
            EXPECT_FALSE(r.header("Authorization"));
        } else {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + c.key);
            EXPECT_FALSE(r.header("x-api-key"));
            EXPECT_EQ(b["messages"], Json::array({{{"role", "system"}, {"content", "You tidy text."}},
                                                  {{"role", "user"}, {"content", "hello there"}}}));
        }
        EXPECT_EQ(r.header("X-Title"), c.provider == "openrouter" ? std::optional<std::string>("Quevra Voice") : std::nullopt);
    }
}

TEST(LlmChat, CustomProviderSendsItsHeaderAndBearerOnlyWithAKey) {
    FakeServer srv;
    srv.set_default(Reply{200, {}, kOpenAiReply});
    settings::CustomProvider entry{"mine", "Mine", host(srv) + "/v1/", "m", " X-Org "};
    ASSERT_TRUE(run(custom_client(entry, "", std::string("org-7")), request("m")));
    ASSERT_TRUE(run(custom_client(entry, "ck", std::nullopt), request("m")));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_EQ(reqs[0].header("X-Org"), "org-7");
    EXPECT_EQ(body_of(reqs[0])["max_tokens"], 100);
    EXPECT_EQ(body_of(reqs[0])["temperature"], 0);
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer ck");
    EXPECT_FALSE(reqs[1].header("X-Org"));
}

TEST(LlmChat, TemperatureQuirkIsLearnedAndKept) {
    FakeServer srv;
    srv.push(Reply{400, {}, R"({"error":{"message":"Unsupported parameter: 'Temperature'"}})"});
    srv.set_default(Reply{200, {}, kOpenAiReply});
    auto c = client_of(srv, "google");
    ASSERT_TRUE(run(c, request("gemini-temp-test")));
    ASSERT_TRUE(run(c, request("gemini-temp-test")));
    ASSERT_TRUE(run(c, request("gemini-other")));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_TRUE(body_of(reqs[0]).contains("temperature"));
    EXPECT_FALSE(body_of(reqs[1]).contains("temperature"));
    EXPECT_FALSE(body_of(reqs[2]).contains("temperature"));
    EXPECT_TRUE(body_of(reqs[3]).contains("temperature"));
    EXPECT_TRUE(has_quirk("temp", "google", "gemini-temp-test"));
}

TEST(LlmChat, ReasoningQuirkAndAtMostThreeRequests) {
    FakeServer srv;
    srv.push(Reply{400, {}, R"({"error":"Reasoning is mandatory for this endpoint and cannot be disabled."})"});
    srv.set_default(Reply{200, {}, kOpenAiReply});
    auto c = client_of(srv, "openrouter");
    ASSERT_TRUE(run(c, request("anthropic/reason-test")));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(body_of(reqs[0])["reasoning"], Json({{"enabled", false}}));
    EXPECT_EQ(body_of(reqs[1])["reasoning"], Json({{"effort", "low"}}));
    EXPECT_TRUE(body_of(reqs[1]).contains("temperature"));

    FakeServer both;
    both.set_default(Reply{422, {}, "temperature unsupported; reasoning is mandatory"});
    auto out = run(client_of(both, "openrouter"), request("anthropic/three-test"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), LlmError::server(422));
    reqs = both.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(body_of(reqs[1]).contains("temperature"));
    EXPECT_EQ(body_of(reqs[1])["reasoning"], Json({{"enabled", false}}));
    EXPECT_EQ(body_of(reqs[2])["reasoning"], Json({{"effort", "low"}}));
}

TEST(LlmChat, StatusesMapToErrorsAndGroqCapsAreStored) {
    struct Case {
        const char* name;
        std::string provider;
        Reply reply;
        LlmError want;
        std::optional<uint32_t> tpm;  // stored for the model afterwards
    };
    const std::vector<Case> cases = {
        {"401", "openai", Reply{401, {}, "no"}, LlmError::auth(), {}},
        {"403", "openai", Reply{403, {}, "no"}, LlmError::auth(), {}},
        {"429", "openai", Reply{429, {}, "slow"}, LlmError::rate_limited(), {}},
        {"groq 413 limit", "groq",
         Reply{413, {}, R"({"error":{"message":"Request too large on tokens per minute (TPM): Limit 6000, Requested 9100"}})"},
         LlmError::too_large(true), 6000u},
        {"groq 413 lower-case", "groq", Reply{413, {}, "limit 6000"}, LlmError::too_large(true), {}},
        {"groq 413 no digits", "groq", Reply{413, {}, "Limit exceeded"}, LlmError::too_large(true), {}},
        {"groq 413 overflow", "groq", Reply{413, {}, "Limit 99999999999"}, LlmError::too_large(true), {}},
        {"openai 413", "openai", Reply{413, {}, "Limit 6000"}, LlmError::too_large(false), {}},
        {"400 context", "groq", Reply{400, {}, "This model's Maximum Context Length is 8192"}, LlmError::too_large(false), {}},
        {"422 context", "google", Reply{422, {}, "Prompt is too long"}, LlmError::too_large(false), {}},
        {"400 other", "groq", Reply{400, {}, "bad request"}, LlmError::server(400), {}},
        {"500", "openai", Reply{500, {}, "Maximum context length"}, LlmError::server(500), {}},
        {"201", "openai", Reply{201, {}, kOpenAiReply}, LlmError::server(201), {}},
        {"header on an error", "groq", Reply{500, {{"x-ratelimit-limit-tokens", " 7000 "}}, ""}, LlmError::server(500), 7000u},
        {"header not a number", "groq", Reply{500, {{"x-ratelimit-limit-tokens", "6k"}}, ""}, LlmError::server(500), {}},
        {"header for another provider", "openai", Reply{500, {{"x-ratelimit-limit-tokens", "7000"}}, ""},
         LlmError::server(500), {}},
    };
    for (const auto& c : cases) {
        llmtest::DataDir data;
        FakeServer srv;
        srv.set_default(c.reply);
        auto out = run(client_of(srv, c.provider), request("m-status"));
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error(), c.want) << c.name << ": " << out.error().log_form();
        EXPECT_EQ(srv.requests().size(), 1u) << c.name;
        auto cap = models::cap("groq|m-status");
        EXPECT_EQ(cap ? cap->tpm : std::nullopt, c.tpm) << c.name;
        if (c.tpm) {
            EXPECT_EQ(testkit::read_text(data.file()),
                      R"({"lists":{},"caps":{"groq|m-status":{"tpm":)" + std::to_string(*c.tpm) + R"(,"ok":0}},"deep":[]})");
        } else {
            EXPECT_FALSE(std::filesystem::exists(data.file())) << c.name;
        }
    }
    FakeServer srv;
    srv.set_default(Reply{400, {}, "nope"});
    auto out = run(client_of(srv, "groq"), request("m"));
    EXPECT_EQ(error_text(out.error(), "groq", "Groq"), "Groq error 400");
}

TEST(LlmChat, GroqSuccessRaisesTheAcceptedSizeAndSavesOnlyWhenItGrew) {
    llmtest::DataDir data;
    FakeServer srv;
    srv.set_default(Reply{200, {{"x-ratelimit-limit-tokens", "8000"}}, kOpenAiReply});
    auto c = client_of(srv, "groq");
    ChatRequest big = request("llama-3.1-8b-instant");
    big.system = std::string(40, 's');
    big.user = std::string(63, 'u');  // (40 + 63) / 4 = 25
    ASSERT_TRUE(run(c, big));
    const std::string expected = R"({"lists":{},"caps":{"groq|openai/gpt-oss-20b":{"tpm":8000,"ok":165}},"deep":[]})";
    EXPECT_EQ(testkit::read_text(data.file()), expected);
    auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(data.file(), old_time);
    ASSERT_TRUE(run(c, request("openai/gpt-oss-20b")));  // smaller: nothing to save
    EXPECT_EQ(std::filesystem::last_write_time(data.file()), old_time);
    EXPECT_EQ(testkit::read_text(data.file()), expected);
}

TEST(LlmChat, ReplyTextExtraction) {
    struct Case {
        const char* name;
        std::string provider;
        std::string body;
        ChatResult want;
    };
    const std::string long_message = std::string(79, 'x') + "\u00e9\u00e9\u00e9";
    const std::vector<Case> cases = {
        {"messages empty", "anthropic", R"({"content":[]})", std::string()},
        {"messages blocks", "anthropic",
         R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","text":"no"},"x",{"type":"text","text":" b"}]})",
         std::string("a b")},
        {"openai untrimmed", "openai", R"({"choices":[{"message":{"content":"  hi \n"}}]})", std::string("  hi \n")},
        {"null content", "openai",
         R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":null,"refusal":null}}]})",
         LlmError::bad_response("no text (finish stop, content null, fields content,refusal,role)")},
        {"messages reply to an OpenAI call", "openai", R"({"content":[{"type":"text","text":"x"}],"stop_reason":"end_turn"})",
         LlmError::bad_response("no text (stop end_turn, blocks text)")},
        {"OpenAI reply to a Messages call", "anthropic", kOpenAiReply,
         LlmError::bad_response("no text (finish none, content string, fields content,role)")},
        {"error message cut", "openai", R"({"error":{"message":")" + long_message + R"("},"stop_reason":"x"})",
         LlmError::bad_response("no text (finish x, content null, fields , error " + std::string(79, 'x') + "\u00e9)")},
        {"numeric content", "openai", R"({"choices":[{"finish_reason":1,"message":{"content":5}}]})",
         LlmError::bad_response("no text (finish none, content other, fields content)")},
        {"top-level array", "openai", "[1]", LlmError::bad_response("no text (finish none, content null, fields )")},
    };
    for (const auto& c : cases) {
        FakeServer srv;
        srv.set_default(Reply{200, {}, c.body});
        auto out = run(client_of(srv, c.provider), request("claude-haiku-4-5"));
        EXPECT_EQ(out.ok(), c.want.ok()) << c.name;
        if (out.ok() && c.want.ok()) {
            EXPECT_EQ(*out, *c.want) << c.name;
        }
        if (!out.ok() && !c.want.ok()) {
            EXPECT_EQ(out.error(), c.want.error()) << c.name << ": " << out.error().log_form();
        }
    }
    FakeServer srv;
    srv.set_default(Reply{200, {}, "not json"});
    auto out = run(client_of(srv, "openai"), request("m"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, LlmError::Kind::BadResponse);
    EXPECT_FALSE(out.error().text.empty());
}

TEST(LlmChat, TimeoutsAndNetworkFailures) {
    FakeServer srv;
    srv.set_default(Reply{200, {}, "{}", 0ms, true});
    auto c = client_of(srv, "openai");
    ChatRequest r = request("m");
    r.timeout = 200ms;
    auto out = run(c, r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), LlmError::timeout());

    LlmClient dead = c;
    dead.url = "http://127.0.0.1:1/v1/chat/completions";
    out = run(dead, request("m"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, LlmError::Kind::Network);
    EXPECT_EQ(out.error().text.find("127.0.0.1:1/v1"), std::string::npos);
    EXPECT_EQ(out.error().message("OpenAI"), "No internet");
}

// A reply whose head arrived and whose body broke off is not a missing connection.
TEST(LlmChat, ABodyThatBreaksOffAfterTheHead) {
    struct Case {
        int status;
        LlmError expect_kind_of;
    };
    for (const Case& k : {Case{200, LlmError::bad_response("")}, Case{400, LlmError::server(400)},
                          Case{503, LlmError::server(503)}}) {
        SCOPED_TRACE(k.status);
        FakeServer srv;
        Reply cut{k.status, {}, kOpenAiReply};
        cut.cut = kOpenAiReply.size() / 2;
        srv.set_default(cut);
        auto out = run(client_of(srv, "openai"), request("m"));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, k.expect_kind_of.kind);
        EXPECT_EQ(out.error().status, k.expect_kind_of.status);
        if (k.status == 200) {
            EXPECT_EQ(out.error().message("OpenAI"), "OpenAI sent a bad reply");
        }
    }
}

TEST(LlmChat, RateLimitAndTooLargeHooks) {
    FakeServer srv;
    srv.set_default(Reply{200, {}, kOpenAiReply});
    testkit::ScopedEnv e429("MONDREL_LLM_429", "groq, openai");
    testkit::ScopedEnv e413("MONDREL_LLM_413", "groq, openai");
    for (const char* id : {"groq", "openai"}) {
        auto out = run(client_of(srv, id), request("m"));
        ASSERT_FALSE(out) << id;
        EXPECT_EQ(out.error(), LlmError::rate_limited());
        EXPECT_EQ(out.error().message(provider_name(id, {})), std::string(id == std::string("groq") ? "Groq" : "OpenAI") + " rate limit (429)");
    }
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_EQ(too_large_hook("groq"), LlmError::too_large(true));
    EXPECT_EQ(too_large_hook("openai"), LlmError::too_large(false));
    EXPECT_EQ(too_large_hook("google"), std::nullopt);
    {
        testkit::ScopedEnv x("MONDREL_LLM_429", "openai-x");
        testkit::ScopedEnv y("MONDREL_LLM_413", "openai-x");
        EXPECT_TRUE(run(client_of(srv, "openai"), request("m")));
        EXPECT_EQ(too_large_hook("openai"), std::nullopt);
    }
    EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(LlmChat, UserTextsAndLogForms) {
    struct Case {
        LlmError e;
        const char* message;
        const char* text;
        const char* log;
    };
    const Case cases[] = {
        {LlmError::no_key(), "Groq key missing", "Groq key missing", "NoKey"},
        {LlmError::auth(), "Groq key rejected", "Groq key rejected", "Auth"},
        {LlmError::rate_limited(), "Groq rate limit (429)", "Groq rate limit (429)", "RateLimited"},
        {LlmError::too_large(false), "request too large for Groq's context window on this model",
         "request too large for Groq's context window on this model", "TooLarge(false)"},
        {LlmError::too_large(true), "request too large for Groq's context window on this model",
         "request too large for Groq's per-minute token cap on this model", "TooLarge(true)"},
        {LlmError::server(503), "Groq error 503", "Groq error 503", "Server(503)"},
        {LlmError::timeout(), "Groq took too long", "Groq took too long", "Timeout"},
        {LlmError::network("a \"b\"\\c\nd"), "No internet", "No internet", R"(Network("a \"b\"\\c\nd"))"},
        {LlmError::bad_response("x\ty"), "Groq sent a bad reply", "Groq sent a bad reply", R"(BadResponse("x\ty"))"},
        {LlmError::unknown_provider(), "Unknown provider", "Unknown provider", "UnknownProvider"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.message("Groq"), c.message);
        EXPECT_EQ(error_text(c.e, "groq", "Groq"), c.text);
        EXPECT_EQ(c.e.log_form(), c.log);
    }
    EXPECT_EQ(error_text(LlmError::too_large(true), "mine", "Mine"),
              "request too large for Mine's per-minute token cap on this model");
    EXPECT_TRUE(is_context_error("REDUCE THE LENGTH of the messages"));
    EXPECT_TRUE(is_context_error("request_too_large"));
    EXPECT_FALSE(is_context_error("too large"));
}

TEST(LlmPost, AnAddressThatDoesNotParseFailsAsNetworkWhenSent) {
    auto b = post(net::Client(), "POST", "ht tp://x");
    b.body("{}", "application/json");
    auto r = net::shared_runtime().block_on(b.send());
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(stt::from_http_error(r->error()).kind, stt::SttError::Kind::Network);

    FakeServer srv;
    auto ok = net::shared_runtime().block_on(post(net::Client(), "POST", srv.url("/v1/x")).header("A", "1").send());
    ASSERT_TRUE(ok.ok() && ok->ok());
    EXPECT_EQ(srv.requests().at(0).method, "POST");
    EXPECT_EQ(srv.requests().at(0).header("A"), "1");
}
