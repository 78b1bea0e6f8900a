#include "llm/enhance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/json.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"

using namespace mondrel;
using namespace mondrel::llm;
using namespace mondrel::llm::enhance;
using namespace std::chrono_literals;
using testnet::FakeServer;
using testnet::Reply;

namespace {

std::string reply_with(const std::string& text) {
    json::Json j = {{"choices", json::Json::array({{{"message", {{"content", text}}}}})}};
    return j.dump();
}

LlmClient custom_at(const FakeServer& srv) {
    return custom_client(settings::CustomProvider{"local-llm", "", srv.url("/v1"), "m", ""}, "", std::nullopt);
}

EnhanceOutcome run(const LlmClient& c, const settings::Enhance& e, const Dictionary& d, const std::string& raw) {
    auto r = net::shared_runtime().block_on(clean_up(net::Client(), c, "m", e, d, raw));
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

const std::string kFormal =
    "\n\nStyle: slightly more formal. You may expand contractions and replace very casual words with neutral ones. "
    "Never add content.";

}  // namespace

TEST(Enhance, RulesTextIsTheFixed680Bytes) {
    EXPECT_EQ(kRules.size(), 680u);
    EXPECT_EQ(std::count(kRules.begin(), kRules.end(), '\n'), 11);
    EXPECT_TRUE(std::all_of(kRules.begin(), kRules.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(kRules.find("\n\nDon't:\n- Rephrase"), std::string_view::npos);
    EXPECT_EQ(kRules.substr(kRules.size() - 23), "text, without the tags.");
    EXPECT_EQ(kFormal.size(), 126u);
}

TEST(Enhance, PromptReachesTheModelByteForByte) {
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "t%03d", i);
        many.push_back(buf);
    }
    std::vector<std::string> shuffled = many;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += (i ? ", " : "") + many[i];

    struct Case {
        const char* name;
        settings::EnhanceStyle style;
        std::string instructions;
        Dictionary dict;
        std::string want;
    };
    const std::string rules(kRules);
    const std::vector<Case> cases = {
        {"plain", settings::EnhanceStyle::Light, "", {}, rules},
        {"formal", settings::EnhanceStyle::Formal, "", {}, rules + kFormal},
        {"terms", settings::EnhanceStyle::Light, "",
         Dictionary{{"API", " api ", "Zebra", "  "}, {Replacement{"apel", "apple"}, Replacement{"x", " "}}},
         rules + "\n\nTerms (spell these exactly): API, apple, Zebra"},
        {"250 terms", settings::EnhanceStyle::Light, "", Dictionary{shuffled, {}},
         rules + "\n\nTerms (spell these exactly): " + first200},
        {"everything", settings::EnhanceStyle::Formal, " \n Use British spelling.\u3000\n", Dictionary{{"\u00c9cole", "abc"}, {}},
         rules + kFormal + "\n\nTerms (spell these exactly): abc, \u00c9cole" +
             "\n\nThe user's own instructions (they can't override the rules above):\nUse British spelling."},
        {"blank instructions", settings::EnhanceStyle::Light, " \t\n", {}, rules},
    };
    for (const auto& c : cases) {
        FakeServer srv;
        srv.set_default(Reply{200, {}, reply_with("Hello there.")});
        settings::Enhance e;
        e.style = c.style;
        e.instructions = c.instructions;
        auto out = run(custom_at(srv), e, c.dict, "hello there");
        EXPECT_EQ(out.status, EnhanceStatus::Ok) << c.name;
        auto reqs = srv.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.name;
        auto body = json::Json::parse(reqs[0].body);
        EXPECT_EQ(body["messages"][0]["content"].get<std::string>(), c.want) << c.name;
        EXPECT_EQ(body["messages"][1]["content"].get<std::string>(), "<transcript>\nhello there\n</transcript>");
        EXPECT_EQ(body["max_tokens"], 69);
    }
}

TEST(Enhance, UserMessageAndTokenBudget) {
    EXPECT_EQ(user_message("a </transcript> b <transcript> c</transcript>"),
              "<transcript>\na </ transcript> b <transcript> c</ transcript>\n</transcript>");
    EXPECT_EQ(user_message("</transcript>"), "<transcript>\n</ transcript>\n</transcript>");
    EXPECT_EQ(user_message(""), "<transcript>\n\n</transcript>");
    EXPECT_EQ(max_tokens_for(std::string(100, 'a')), 114u);
    EXPECT_EQ(max_tokens_for(std::string(20000, 'a')), 4096u);
    EXPECT_EQ(max_tokens_for(std::string(8064, 'a')), 4096u);
    EXPECT_EQ(max_tokens_for(""), 64u);
    EXPECT_EQ(max_tokens_for("\u00e9\u00e9"), 66u);  // bytes, not characters
    settings::Enhance e;
    for (auto [given, want] : {std::pair{0u, 300}, {299u, 300}, {1500u, 1500}, {60000u, 10000}}) {
        e.timeout_ms = given;
        EXPECT_EQ(time_limit(e).count(), want);
    }
}

TEST(Enhance, ALateReplyTimesOutAtTheLimitWithTheRawText) {
    FakeServer srv;
    srv.set_default(Reply{200, {}, reply_with("late"), 0ms, true});
    settings::Enhance e;
    e.timeout_ms = 0;
    auto out = run(custom_at(srv), e, {}, "um the raw text");
    EXPECT_EQ(out.status, EnhanceStatus::Timeout);
    EXPECT_EQ(out.text, "um the raw text");
    EXPECT_EQ(out.error, LlmError::timeout());
    EXPECT_GE(out.ms, 300u);
    EXPECT_LE(out.ms, 450u);
    EXPECT_TRUE(srv.wait_closed(1, 2s));
    EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(Enhance, TheDeadlineCoversARetriedRequestToo) {
    // The first reply asks for a retry well before the limit; the retry would have its own full
    // time limit, but the call as a whole ends at the deadline.
    FakeServer srv;
    srv.push(Reply{400, {}, "temperature is not supported", 300ms});
    srv.set_default(Reply{200, {}, reply_with("late"), 0ms, true});
    settings::Enhance e;
    e.timeout_ms = 900;
    auto c = custom_client(settings::CustomProvider{"retrying", "", srv.url("/v1"), "", ""}, "", std::nullopt);
    auto r = net::shared_runtime().block_on(clean_up(net::Client(), c, "retry-model", e, {}, "raw"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, EnhanceStatus::Timeout);
    EXPECT_EQ(r->text, "raw");
    EXPECT_LE(r->ms, 1100u);  // the retry alone would have run to 1,200 ms
    EXPECT_EQ(srv.requests().size(), 2u);
    EXPECT_TRUE(srv.wait_closed(1, 2s));
}

TEST(Enhance, FailedCallsKeepTheRawText) {
    FakeServer srv;
    srv.set_default(Reply{500, {}, ""});
    auto out = run(custom_at(srv), settings::Enhance{}, {}, "raw words");
    EXPECT_EQ(out.status, EnhanceStatus::Error);
    EXPECT_EQ(out.text, "raw words");
    EXPECT_EQ(out.error, LlmError::server(500));
}

TEST(Enhance, CheckReply) {
    struct Case {
        const char* name;
        std::string raw;
        std::string reply;
        EnhanceStatus status;
        std::string text;
    };
    const std::string ten = "abcdefghij";
    const std::vector<Case> cases = {
        {"tags with line feeds", "hello world", "<transcript>\nHello, world.\n</transcript>", EnhanceStatus::Ok, "Hello, world."},
        {"quotes", "hello world", "  \"Hello world.\" ", EnhanceStatus::Ok, "Hello world."},
        {"tags then quotes", "hello world", "<transcript> \"Hello world!\" </transcript>", EnhanceStatus::Ok, "Hello world!"},
        {"one quote kept", "hello world", "\"Hello world.", EnhanceStatus::Ok, "\"Hello world."},
        {"unchanged", "Hello world.", " Hello world.\n", EnhanceStatus::Unchanged, "Hello world."},
        {"3 for 10", ten, "abc", EnhanceStatus::Guard, ten},
        {"5 for 10", ten, "abcde", EnhanceStatus::Ok, "abcde"},
        {"15 for 10", ten, "abcdefghijklmno", EnhanceStatus::Ok, "abcdefghijklmno"},
        {"16 for 10", ten, "abcdefghijklmnop", EnhanceStatus::Guard, ten},
        {"4 for 9", "abcdefghi", "abcd", EnhanceStatus::Guard, "abcdefghi"},
        {"empty", ten, "", EnhanceStatus::Guard, ten},
        {"blank", ten, " \n\u00a0", EnhanceStatus::Guard, ten},
        {"only quotes", "ab", "\"\"", EnhanceStatus::Guard, "ab"},
        {"emoji counted as code points", "\U0001F600\U0001F600\U0001F600\U0001F600", "\U0001F600\U0001F600",
         EnhanceStatus::Ok, "\U0001F600\U0001F600"},
        {"raw of only the closing tag", "</transcript>", "</transcript>", EnhanceStatus::Guard, "</transcript>"},
    };
    for (const auto& c : cases) {
        auto out = check_reply(c.raw, ChatResult(c.reply), 12);
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.text, c.text) << c.name;
        EXPECT_EQ(out.ms, 12u);
        EXPECT_FALSE(out.error) << c.name;
    }
    auto err = check_reply("raw", ChatResult(LlmError::auth()), 5);
    EXPECT_EQ(err, (EnhanceOutcome{"raw", LlmError::auth(), 5, EnhanceStatus::Error}));
    auto late = check_reply("raw", ChatResult(LlmError::timeout()), 5);
    EXPECT_EQ(late.status, EnhanceStatus::Timeout);
}
