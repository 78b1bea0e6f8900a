#include "core/installed.hpp"
#include "llm/refresh.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "llm_testing.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::llm;
using namespace mondrel::llm::models;
using namespace std::chrono_literals;
using json::Json;
using llmtest::DataDir;
using llmtest::FakeKeys;
using testnet::FakeServer;
using testnet::Reply;

namespace {

constexpr int64_t kNow = 1'800'000'000;  // FakeClock's start

std::string host(const FakeServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

std::vector<ProviderRow> run(const FakeServer& srv, bool force, Clock& clock) {
    llmtest::Hosts h(host(srv));
    auto r = net::shared_runtime().block_on(refresh(net::Client(), {}, force, clock));
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

std::string groq_listing(int64_t at) {
    return R"({"lists":{"groq":{"at":)" + std::to_string(at) +
           R"(,"models":[{"provider":"groq","id":"old-1","name":"old-1","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false},)"
           R"({"provider":"groq","id":"old-2","name":"old-2","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false}]}},"caps":{},"deep":[]})";
}

ModelEntry entry(std::string provider, std::string id, std::string name, std::optional<uint32_t> ctx,
                 std::optional<double> in, std::optional<double> out, bool deep) {
    return ModelEntry{std::move(provider), std::move(id), std::move(name), ctx, in, out, deep};
}

}  // namespace

TEST(ModelRefresh, AFreshListingIsNotAskedForUnlessForced) {
    FakeKeys k;
    k.put("groq", "gk");
    FakeClock clock;
    DataDir data(groq_listing(kNow - 23 * 3600));
    FakeServer srv;
    srv.set_default(Reply{200, {}, R"({"data":[{"id":"openai/gpt-oss-20b","context_window":131072},{"id":"whisper-large-v3"}]})"});
    auto rows = run(srv, false, clock);
    EXPECT_TRUE(srv.requests().empty());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (ProviderRow{"groq", "Groq", 2, true, kNow - 23 * 3600, std::nullopt}));

    clock.advance(5s);
    rows = run(srv, true, clock);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/openai/v1/models");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer gk");
    EXPECT_EQ(rows[0], (ProviderRow{"groq", "Groq", 1, false, kNow + 5, std::nullopt}));
    EXPECT_EQ(testkit::read_text(data.file()),
              R"({"lists":{"groq":{"at":1800000005,"models":[{"provider":"groq","id":"openai/gpt-oss-20b",)"
              R"("name":"openai/gpt-oss-20b","context":131072,"in_per_m":0.075,"out_per_m":0.3,"good_for_deep":false}]}},)"
              R"("caps":{},"deep":[]})");
}

TEST(ModelRefresh, StaleFutureAndMissingListings) {
    FakeKeys k;
    k.put("groq", "gk");
    FakeServer srv;
    srv.set_default(Reply{200, {}, R"({"data":[{"id":"m1"}]})"});
    FakeClock clock;
    struct Case {
        const char* name;
        std::optional<int64_t> at;
        size_t requests;
    };
    const Case cases[] = {
        {"exactly a day old", kNow - 86400, 1}, {"a second under a day", kNow - 86399, 0},
        {"in the future", kNow + 999999, 0},   {"very old", std::numeric_limits<int64_t>::min(), 1},
        {"no listing", std::nullopt, 1},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        DataDir data(c.at ? groq_listing(*c.at) : R"({"lists":{},"caps":{},"deep":[]})");
        run(srv, false, clock);
        EXPECT_EQ(srv.requests().size() - seen, c.requests) << c.name;
        seen = srv.requests().size();
    }
}

TEST(ModelRefresh, FailuresKeepTheCachedListAndNameTheProvider) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
        std::string log_end;
    };
    const std::vector<Case> cases = {
        {"empty data", Reply{200, {}, R"({"data":[]})"}, "Groq sent a bad reply", "an empty list\")"},
        {"no data", Reply{200, {}, R"({"models":[]})"}, "Groq sent a bad reply", "an empty list\")"},
        {"data not an array", Reply{200, {}, R"({"data":{"id":"x"}})"}, "Groq sent a bad reply", "an empty list\")"},
        {"nothing usable", Reply{200, {}, R"({"data":[1,"x",{"id":5},{"id":"whisper-1"}]})"}, "Groq sent a bad reply",
         "an empty list\")"},
        {"not JSON", Reply{200, {}, "<html>"}, "Groq sent a bad reply", "\")"},
        {"401", Reply{401, {}, ""}, "Groq key rejected", "Auth"},
        {"429", Reply{429, {}, ""}, "Groq rate limit (429)", "RateLimited"},
        {"503", Reply{503, {}, ""}, "Groq error 503", "Server(503)"},
    };
    for (const auto& c : cases) {
        FakeKeys k;
        k.put("groq", "gk");
        FakeClock clock;
        DataDir data(groq_listing(5));
        const std::string before = testkit::read_text(data.file());
        FakeServer srv;
        srv.set_default(c.reply);
        log::Capture cap;
        auto rows = run(srv, false, clock);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0], (ProviderRow{"groq", "Groq", 2, true, 5, c.error})) << c.name;
        EXPECT_EQ(testkit::read_text(data.file()), before) << c.name;
        bool logged = false;
        for (const auto& l : cap.lines()) {
            if (l.target == kLogTarget && l.level == log::Level::Warn && l.message.rfind("models: groq list: ", 0) == 0 &&
                l.message.size() >= c.log_end.size() &&
                l.message.compare(l.message.size() - c.log_end.size(), c.log_end.size(), c.log_end) == 0) {
                logged = true;
            }
        }
        EXPECT_TRUE(logged) << c.name;
    }
}

TEST(ModelRefresh, AsksKeyedProvidersInOrderWithTheirHeaders) {
    FakeKeys k;
    k.put("anthropic", "ak");
    k.put("google", "gg");
    k.put("openrouter", "ok");
    FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(-50)));
    DataDir data;
    FakeServer srv;
    srv.push(Reply{200, {}, R"({"data":[{"id":"openai/gpt-4.1","name":"OpenAI: GPT-4.1"}]})"});
    srv.push(Reply{200, {}, R"({"data":[{"id":"claude-haiku-4-5","max_input_tokens":200000}]})"});
    srv.push(Reply{500, {}, ""});
    auto rows = run(srv, false, clock);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/api/v1/models");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer ok");
    EXPECT_EQ(reqs[1].target, "/v1/models?limit=1000");
    EXPECT_EQ(reqs[1].header("x-api-key"), "ak");
    EXPECT_EQ(reqs[1].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(reqs[1].header("Authorization"));
    EXPECT_EQ(reqs[2].target, "/v1beta/openai/models");
    EXPECT_EQ(reqs[2].header("Authorization"), "Bearer gg");
    for (const auto& r : reqs) EXPECT_TRUE(r.body.empty());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ProviderRow{"openrouter", "OpenRouter", 1, false, 0, std::nullopt}));  // clock before 1970
    EXPECT_EQ(rows[1], (ProviderRow{"anthropic", "Anthropic", 1, false, 0, std::nullopt}));
    EXPECT_EQ(rows[2], (ProviderRow{"google", "Google", 2, false, std::nullopt, "Google error 500"}));
}

TEST(ModelRefresh, EntryRules) {
    struct Case {
        const char* name;
        std::vector<ModelEntry> (*parse)(const Json&);
        std::string data;
        std::vector<ModelEntry> want;
    };
    const std::vector<Case> cases = {
        {"openai", parse_openai,
         R"([{"id":"gpt-4o-mini"},{"id":"o3"},{"id":"gpt-4o-mini-tts"},{"id":"gpt-4o-realtime-preview"},)"
         R"({"id":"gpt-4o-audio-preview"},{"id":"text-embedding-3"},{"id":"davinci-gpt-"},{"id":"O4-mini"},{"id":"chatgpt-4o-latest"}])",
         {entry("openai", "gpt-4o-mini", "gpt-4o-mini", 128000, 0.15, 0.6, false),
          entry("openai", "o3", "o3", 200000, {}, {}, true), entry("openai", "O4-mini", "O4-mini", 200000, {}, {}, false),
          entry("openai", "chatgpt-4o-latest", "chatgpt-4o-latest", {}, {}, {}, false)}},
        {"anthropic", parse_anthropic,
         R"([{"id":"claude-haiku-4-5","display_name":"Claude Haiku 4.5","max_input_tokens":200000},)"
         R"({"id":"claude-sonnet-5","display_name":7,"max_input_tokens":-1},{"id":"claude-opus-4-1","max_input_tokens":1.5}])",
         {entry("anthropic", "claude-haiku-4-5", "Claude Haiku 4.5", 200000, 1.0, 5.0, false),
          entry("anthropic", "claude-sonnet-5", "claude-sonnet-5", 1000000, 2.0, 10.0, true),
          entry("anthropic", "claude-opus-4-1", "claude-opus-4-1", 200000, 15.0, 75.0, true)}},
        {"groq", parse_groq,
         R"([{"id":"llama-3.3-70b-versatile","active":false},{"id":"openai/gpt-oss-120b","context_window":131072},)"
         R"({"id":"qwen/qwen3-32b","active":"false"},{"id":"meta-llama/llama-guard-4"},{"id":"playai-tts"},{"id":"x","active":true}])",
         {entry("groq", "openai/gpt-oss-120b", "openai/gpt-oss-120b", 131072, 0.15, 0.6, true),
          entry("groq", "qwen/qwen3-32b", "qwen/qwen3-32b", {}, 0.29, 0.59, false), entry("groq", "x", "x", {}, {}, {}, false)}},
        {"google", parse_google,
         R"([{"id":"models/models/gemini-2.5-flash"},{"id":"models/gemini-2.5-flash-preview-tts"},)"
         R"({"id":"models/gemini-embedding-001"},{"id":"models/gemma-3-27b-it"},{"id":"models/learnlm-2"},{"id":"imagen-4"}])",
         {entry("google", "gemini-2.5-flash", "gemini-2.5-flash", 1000000, 0.3, 2.5, true),
          entry("google", "gemma-3-27b-it", "gemma-3-27b-it", {}, {}, {}, false)}},
        {"openrouter", parse_openrouter,
         R"([{"id":"anthropic/claude-haiku-4.5","name":"Anthropic: Claude Haiku 4.5","context_length":200000,)"
         R"("pricing":{"prompt":"0.000003","completion":0.000015},"architecture":{"output_modalities":["text"]}},)"
         R"({"id":"x/plain","name":"Plain Name","pricing":{"prompt":"-1","completion":"abc"}},)"
         R"({"id":"x/huge","pricing":{"prompt":"1e400","completion":"0.00000000005"}},)"
         R"({"id":"x/y:batch"},{"id":"~x/y"},{"id":"x/img","architecture":{"output_modalities":["image"]}},)"
         R"({"id":"x/odd","architecture":{"output_modalities":"image"}}])",
         {entry("openrouter", "anthropic/claude-haiku-4.5", "Claude Haiku 4.5", 200000, 3.0, 15.0, false),
          entry("openrouter", "x/plain", "Plain Name", {}, {}, {}, false),
          entry("openrouter", "x/huge", "x/huge", {}, {}, 0.0001, false), entry("openrouter", "x/odd", "x/odd", {}, {}, {}, false)}},
    };
    for (const auto& c : cases) {
        auto got = c.parse(Json::parse(c.data));
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(entry_object(got[i]), entry_object(c.want[i])) << c.name << " #" << i;
        }
    }
}

TEST(ModelRefresh, PricesPerMillionAndTablePrices) {
    const std::vector<std::pair<Json, std::optional<double>>> per_token = {
        {"0.000003", 3.0}, {0.000003, 3.0}, {"0.00000000005", 0.0001}, {"0.000000000049", 0.0}, {"0", 0.0},
        {"-1", std::nullopt}, {-1, std::nullopt}, {"abc", std::nullopt}, {"1e400", std::nullopt}, {"", std::nullopt},
        {"3 ", std::nullopt}, {nullptr, std::nullopt}, {true, std::nullopt},
    };
    for (const auto& [v, want] : per_token) EXPECT_EQ(per_million(&v), want) << v.dump();
    EXPECT_EQ(per_million(nullptr), std::nullopt);

    using P = std::optional<std::pair<double, double>>;
    const std::vector<std::tuple<const char*, const char*, P>> prices = {
        {"openai", "gpt-4o-mini-2024-07-18", P({0.15, 0.6})}, {"openai", "GPT-4O", P({2.5, 10.0})},
        {"openai", "gpt-4.1-nano", P({0.1, 0.4})},              {"openai", "o3", std::nullopt},
        {"anthropic", "claude-opus-4-1-2025", P({15.0, 75.0})}, {"anthropic", "claude-opus-4-20250514", P({5.0, 25.0})},
        {"anthropic", "claude-opus-4-5", P({5.0, 25.0})},       {"anthropic", "claude-haiku-5-5", P({0.1, 0.5})},
        {"groq", "llama-3.3-70b-versatile", P({0.59, 0.79})},   {"google", "gemini-2.5-flash-lite", P({0.1, 0.4})},
        {"openrouter", "openai/gpt-4o", std::nullopt},          {"mine", "gpt-4o", std::nullopt},
    };
    for (const auto& [p, m, want] : prices) EXPECT_EQ(price_for(p, m), want) << p << " " << m;

    const std::vector<std::tuple<const char*, std::optional<uint32_t>, bool>> deep = {
        {"gpt-4.1", 99999, false},         {"gpt-4.1-mini", {}, false},          {"o3", {}, true},
        {"openai/gpt-oss-120b", {}, true}, {"openai/gpt-oss-20b", {}, false},    {"gemini-2.5-pro", {}, true},
        {"gemini-2.5-flash-lite", {}, false}, {"gemini-9-flash-x", {}, true},    {"Claude-Sonnet-4", {}, true},
        {"claude-haiku-4-5", {}, false},   {"gemini-3", {}, true},               {"gpt-4o", {}, false},
        {"gemini-mini-3", {}, false},      {"gemini-2.5-flash", 100000, true},
    };
    for (const auto& [id, ctx, want] : deep) EXPECT_EQ(good_for_deep(id, ctx), want) << id;
}

TEST(ModelRefresh, DeepMedians) {
    struct Case {
        std::string deep;
        uint32_t in, out;
        bool history;
    };
    const Case cases[] = {
        {"[[1000,200],[3000,100],[2000,300]]", 2000, 200, true},
        {"[[1000,100],[3000,300]]", 3000, 300, true},
        {"[]", 20000, 1500, false},
    };
    for (const auto& c : cases) {
        DataDir d(R"({"lists":{},"caps":{},"deep":)" + c.deep + "}");
        auto v = summary(settings::Settings{}, {});
        EXPECT_EQ(v.deep_in, c.in) << c.deep;
        EXPECT_EQ(v.deep_out, c.out) << c.deep;
        EXPECT_EQ(v.deep_from_history, c.history) << c.deep;
    }
    Installed<models::ModelCache> cache;
    auto v = summary(settings::Settings{}, {});
    EXPECT_EQ(v.deep_in, 20000u);
    EXPECT_FALSE(v.deep_from_history);
}

TEST(ModelRefresh, SummaryMergesListsSettingsAndCustomProvidersIntoTheView) {
    FakeKeys k;
    k.put("anthropic", "ak");
    k.put("groq", "gk");
    DataDir d(R"({"lists":{"anthropic":{"at":77,"models":[)"
              R"({"provider":"anthropic","id":"claude-haiku-4-5","name":"Claude Haiku 4.5","context":200000,"in_per_m":1.0,"out_per_m":5.0,"good_for_deep":false},)"
              R"({"provider":"anthropic","id":"claude-haiku-6-0","name":"Claude Haiku 6","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false}]},)"
              R"("openai":{"at":1,"models":[]}},"caps":{},"deep":[[10,20]]})");
    settings::Settings s;
    s.notes.llm = "anthropic";
    s.notes.llm_model = " claude-haiku-4-5 ";
    s.llm.providers["groq"] = {" moonshotai/kimi-k2 "};
    s.llm.providers["anthropic"] = {"claude-haiku-4-5"};
    s.llm.custom = {settings::CustomProvider{"mine", "My Box", "http://box/v1", "", ""},
                    settings::CustomProvider{"off", "Off", "  ", "x", ""},
                    settings::CustomProvider{"two", "Two", "http://two", "two-m", ""}};
    std::vector<ProviderRow> rows = {from_cache("anthropic", "Anthropic", std::nullopt, true),
                                     from_cache("groq", "Groq", std::string("Groq key rejected"), true)};
    EXPECT_EQ(rows[1], (ProviderRow{"groq", "Groq", 3, false, std::nullopt, "Groq key rejected"}));
    auto view = summary(s, rows);
    const std::string want =
        R"({"models":[)"
        R"({"provider":"anthropic","id":"claude-haiku-4-5","name":"Claude Haiku 4.5","context":200000,"in_per_m":1.0,"out_per_m":5.0,"good_for_deep":false},)"
        R"({"provider":"anthropic","id":"claude-haiku-6-0","name":"Claude Haiku 6","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false},)"
        R"({"provider":"groq","id":"openai/gpt-oss-20b","name":"GPT-OSS 20B","context":null,"in_per_m":0.075,"out_per_m":0.3,"good_for_deep":false},)"
        R"({"provider":"groq","id":"qwen/qwen3.8-27b","name":"Qwen 3.8 27B","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false},)"
        R"({"provider":"groq","id":"openai/gpt-oss-120b","name":"GPT-OSS 120B","context":null,"in_per_m":0.15,"out_per_m":0.6,"good_for_deep":true},)"
        R"({"provider":"groq","id":"moonshotai/kimi-k2","name":"moonshotai/kimi-k2","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false},)"
        R"({"provider":"mine","id":"","name":"My Box","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false},)"
        R"({"provider":"two","id":"two-m","name":"two-m","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false}],)"
        R"("providers":[{"id":"anthropic","name":"Anthropic","count":2,"from_cache":true,"at":77,"error":null},)"
        R"({"id":"groq","name":"Groq","count":3,"from_cache":false,"at":null,"error":"Groq key rejected"}],)"
        R"("deep_in":10,"deep_out":20,"deep_from_history":true,)"
        R"("newer":{"provider":"anthropic","current":"claude-haiku-4-5","entry":)"
        R"({"provider":"anthropic","id":"claude-haiku-6-0","name":"Claude Haiku 6","context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":false}}})";
    EXPECT_EQ(serialize_listing(view), want);

    // No suggestion when the model in use is already the newest, or when no summary provider is set.
    s.notes.llm_model = "claude-haiku-6-0";
    EXPECT_FALSE(summary(s, {}).newer);
    s.notes.llm.reset();
    EXPECT_FALSE(summary(s, {}).newer);
    EXPECT_EQ(from_cache("openai", "OpenAI", std::nullopt, true), (ProviderRow{"openai", "OpenAI", 3, true, 1, std::nullopt}));
}
