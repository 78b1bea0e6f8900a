#include "core/installed.hpp"
#include "llm/providers.hpp"

#include <gtest/gtest.h>

#include "llm_testing.hpp"
#include "settings/settings.hpp"

using namespace mondrel;
using namespace mondrel::llm;
using llmtest::DataDir;
using llmtest::FakeKeys;
using settings::CustomProvider;

namespace {

std::string anthropic_list(const std::vector<std::string>& ids) {
    std::string models;
    for (const auto& id : ids) {
        if (!models.empty()) models += ",";
        models += R"({"provider":"anthropic","id":")" + id + R"(","name":"x","good_for_deep":false})";
    }
    return R"({"lists":{"anthropic":{"at":1,"models":[)" + models + R"(]}},"caps":{},"deep":[]})";
}

}  // namespace

TEST(LlmCatalogue, NamesLabelsAndReadiness) {
    FakeKeys k;
    k.put("anthropic", "sk-a");
    k.put("cu-2", "k2");
    CustomList custom = {CustomProvider{"cu-1", "   ", " https://h/v1// ", "m1", " X-Org "},
                         CustomProvider{"cu-2", " Bee ", "  ", "", ""}};
    EXPECT_EQ(provider_name("groq", custom), "Groq");
    EXPECT_EQ(provider_name("cu-1", custom), "cu-1");
    EXPECT_EQ(provider_name("cu-2", custom), " Bee ");
    EXPECT_EQ(provider_name("nobody", custom), "nobody");
    EXPECT_EQ(model_display("groq", "openai/gpt-oss-120b", custom), "Groq \u00b7 GPT-OSS 120B");
    EXPECT_EQ(model_display("groq", "mystery-1", custom), "Groq \u00b7 mystery-1");
    EXPECT_EQ(model_display("anthropic", "claude-haiku-4-5", custom), "Anthropic \u00b7 Claude Haiku 4.5");
    EXPECT_EQ(model_display("cu-2", "m", custom), " Bee  \u00b7 m");
    EXPECT_TRUE(is_ready("anthropic", custom));
    EXPECT_FALSE(is_ready("groq", custom));
    EXPECT_TRUE(is_ready("cu-1", custom));   // no key needed
    EXPECT_FALSE(is_ready("cu-2", custom));  // blank base_url
    EXPECT_FALSE(is_ready("Anthropic", custom));
}

TEST(LlmCatalogue, ClientsForBuiltInAndCustomProviders) {
    FakeKeys k;
    llmtest::Hosts hosts("http://h");
    k.put("anthropic", "sk-a");
    k.put("cu-1#header", "hv");
    k.put("cu-3", "k3");
    CustomList custom = {CustomProvider{"cu-1", "", " https://h/v1// ", "m1", " X-Org "},
                         CustomProvider{"cu-3", "", "https://x/v1", "", "   "}};
    auto a = client_for("anthropic", custom);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (LlmClient{"anthropic", "http://h/v1/messages", "sk-a", std::nullopt, true}));
    EXPECT_EQ(client_for("groq", custom).error(), LlmError::no_key());
    EXPECT_EQ(client_for("nobody", custom).error(), LlmError::unknown_provider());
    EXPECT_EQ(builtin_client("cu-1", "x").error(), LlmError::unknown_provider());
    auto c1 = client_for("cu-1", custom);
    ASSERT_TRUE(c1);
    EXPECT_EQ(*c1, (LlmClient{"cu-1", "https://h/v1/chat/completions", "", std::make_pair(std::string("X-Org"), std::string("hv")), false}));
    auto c3 = client_for("cu-3", custom);
    EXPECT_EQ(*c3, (LlmClient{"cu-3", "https://x/v1/chat/completions", "k3", std::nullopt, false}));
    // A header name without a stored value sends no extra header.
    EXPECT_FALSE(custom_client(CustomProvider{"z", "", "https://z", "", "X-A"}, "", std::nullopt).header);
    struct Path {
        const char* id;
        const char* url;
    };
    for (const Path& p : {Path{"groq", "http://h/openai/v1/chat/completions"}, Path{"openai", "http://h/v1/chat/completions"},
                          Path{"google", "http://h/v1beta/openai/chat/completions"},
                          Path{"openrouter", "http://h/api/v1/chat/completions"}}) {
        auto c = builtin_client(p.id, "k");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->url, p.url);
        EXPECT_FALSE(c->messages_api);
    }
}

TEST(LlmCatalogue, JoinUrl) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {" https://h/v1// ", "/chat/completions", "https://h/v1/chat/completions"},
        {"https://h/v1", "chat/completions", "https://h/v1/chat/completions"},
        {"https://h/v1/", "//chat/completions", "https://h/v1/chat/completions"},
        {"", "chat/completions", "/chat/completions"},
        {"   ", "/x", "/x"},
    };
    for (const auto& [base, path, want] : cases) EXPECT_EQ(join_url(base, path), want) << base;
}

TEST(LlmCatalogue, DefaultModels) {
    settings::Llm llm;
    llm.providers["groq"] = {" llama-3.1-8b-instant "};
    llm.providers["openai"] = {"   "};
    llm.providers["google"] = {" gemini-x "};
    llm.custom = {CustomProvider{"cu", "", "https://c", "", ""}, CustomProvider{"cu", "", "https://d", "m2", ""}};
    {
        Installed<models::ModelCache> cache;
        EXPECT_EQ(default_model("groq", llm), "openai/gpt-oss-20b");
        EXPECT_EQ(default_model("openai", llm), "gpt-4.1-nano");
        EXPECT_EQ(default_model("google", llm), "gemini-x");
        EXPECT_EQ(default_model("cu", llm), "");
        EXPECT_EQ(default_model("anthropic", llm), "claude-haiku-5-5");
        EXPECT_EQ(default_model("openrouter", llm), "anthropic/claude-haiku-5.5");
        EXPECT_EQ(default_model("nobody", llm), "");
    }
    {
        DataDir d(anthropic_list({"claude-haiku-4-5-20251001", "claude-haiku-5-5", "claude-sonnet-9", "claude-haiku-7-0:batch",
                                  "~claude-haiku-8"}));
        EXPECT_EQ(default_model("anthropic", llm), "claude-haiku-5-5");
        EXPECT_EQ(default_model("openrouter", llm), "anthropic/claude-haiku-5.5");
    }
}

TEST(LlmCatalogue, CandidateLists) {
    struct Case {
        const char* name;
        std::vector<const char*> keyed;
        std::optional<std::string> notes_llm;
        std::optional<std::string> explicit_provider;
        std::string explicit_model;
        std::vector<Candidate> want;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"groq and google", {"groq", "google"}, {}, {}, "", {{"groq", "openai/gpt-oss-20b"}, {"google", "gemini-2.5-flash-lite"}}, ""},
        {"openai alone uses the fixed model", {"openai"}, {}, {}, "", {{"openai", "gpt-4.1-mini"}}, ""},
        {"openai first choice uses the setting", {"openai"}, std::string("openai"), {}, "", {{"openai", "gpt-4o-mini"}}, ""},
        {"explicit provider without key", {"groq"}, {}, std::string("openai"), "x", {{"groq", "openai/gpt-oss-20b"}}, ""},
        {"explicit model trimmed", {"groq", "anthropic"}, {}, std::string("groq"), " qwen/q ",
         {{"groq", "qwen/q"}, {"anthropic", "claude-haiku-5-5"}}, ""},
        {"empty explicit counts as none", {"groq", "anthropic"}, std::string("groq"), std::string(""), "",
         {{"groq", "openai/gpt-oss-20b"}, {"anthropic", "claude-haiku-5-5"}}, ""},
        {"custom last", {"google"}, {}, {}, "", {{"google", "gemini-2.5-flash-lite"}, {"cu", ""}}, ""},
        {"no keys", {}, {}, {}, "", {}, "Add your OpenRouter key in Settings \u203a Language models to get summaries"},
        {"no keys, explicit", {}, {}, std::string("openai"), "", {},
         "Add your OpenAI key in Settings \u203a Language models to get summaries"},
    };
    for (const auto& c : cases) {
        FakeKeys k;
        Installed<models::ModelCache> cache;
        for (const char* id : c.keyed) k.put(id, "key");
        settings::Settings s;
        s.llm.providers["openai"] = {"gpt-4o-mini"};
        if (std::string(c.name) == "custom last") s.llm.custom = {CustomProvider{"cu", "", "https://c", "", ""}};
        s.notes.llm = c.notes_llm;
        auto r = candidates(s, c.explicit_provider, c.explicit_model);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(LlmCatalogue, FamiliesVersionsAndContexts) {
    EXPECT_EQ(claude_family("claude-haiku-4-5"), 4u);
    EXPECT_EQ(claude_family("Claude-Sonnet-5.2"), 5u);
    EXPECT_EQ(claude_family("claude-3-5-haiku-20241022"), 20241022u);
    EXPECT_EQ(claude_family("claude-opus-x"), std::nullopt);
    EXPECT_EQ(claude_family("claude-haiku-99999999999"), std::nullopt);
    EXPECT_EQ(claude_family("gpt-4o"), std::nullopt);

    using V = std::optional<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(models::haiku_version("claude-haiku-4-5-20251001"), V(std::make_pair(4u, 5u)));
    EXPECT_EQ(models::haiku_version("anthropic/claude-haiku-4.5"), V(std::make_pair(4u, 5u)));
    EXPECT_EQ(models::haiku_version("claude-haiku-5"), V(std::make_pair(5u, 0u)));
    EXPECT_EQ(models::haiku_version("claude-haiku-5-20251001"), V(std::make_pair(5u, 0u)));
    EXPECT_EQ(models::haiku_version("claude-3-haiku-20240307"), std::nullopt);
    EXPECT_EQ(models::haiku_version("claude-sonnet-4"), std::nullopt);

    std::vector<models::ModelEntry> entries = {{"a", "claude-haiku-5-5", "", {}, {}, {}, false},
                                               {"a", "claude-haiku-5.5-b", "", {}, {}, {}, false},
                                               {"a", "claude-haiku-9:batch", "", {}, {}, {}, false},
                                               {"a", "~claude-haiku-9", "", {}, {}, {}, false},
                                               {"a", "claude-haiku-4-5", "", {}, {}, {}, false}};
    EXPECT_EQ(models::newest_haiku(entries), "claude-haiku-5.5-b");  // a tie goes to the later entry
    EXPECT_EQ(models::newest_haiku({}), std::nullopt);

    const std::vector<std::tuple<const char*, const char*, KnownContext>> ctx = {
        {"openrouter", "anthropic/claude-haiku-4.5", {false, 0}},
        {"anthropic", "claude-haiku-4-5", {true, 200000}},
        {"anthropic", "claude-haiku-5-5", {true, 1000000}},
        {"anthropic", "x/Claude-3", {true, 200000}},
        {"anthropic", "haiku", {false, 0}},
        {"openai", "o3-mini", {true, 200000}},
        {"openai", "gpt-3.5-turbo", {false, 0}},
        {"openai", "GPT-4.1-mini", {true, 1047576}},
        {"openai", "gpt-5-nano", {true, 400000}},
        {"openai", "gpt-4o-mini", {true, 128000}},
        {"google", "models/gemini-2.5-flash", {true, 1000000}},
        {"google", "gemma-3", {false, 0}},
        {"groq", "gemini", {false, 0}},
    };
    for (const auto& [p, m, want] : ctx) EXPECT_EQ(known_context(p, m), want) << p << " " << m;
}

TEST(LlmCatalogue, SizeCheck) {
    Installed<models::ModelCache> cache;
    EXPECT_EQ(models::check_fit("groq", "openai/gpt-oss-20b", 9000), Fit::Fits);  // cache not loaded
    EXPECT_EQ(models::check_fit("openai", "gpt-4o", 500000), Fit::Fits);

    DataDir d(R"({"lists":{"groq":{"at":1,"models":[{"provider":"groq","id":"small-ctx","name":"s","context":1000,"good_for_deep":false}]}},"caps":{},"deep":[]})");
    struct Case {
        const char* provider;
        const char* model;
        uint32_t tokens;
        Fit want;
    };
    const Case cases[] = {
        {"groq", "openai/gpt-oss-20b", 9000, Fit::TooBigForMinuteCap},
        {"groq", "openai/gpt-oss-20b", 8000, Fit::Fits},
        {"groq", "qwen/qwen3-32b", 6001, Fit::TooBigForMinuteCap},
        {"groq", "llama-3.3-70b-versatile", 12001, Fit::TooBigForMinuteCap},
        {"groq", "llama-3.1-8b-instant", 6001, Fit::TooBigForMinuteCap},
        {"groq", "moonshot", 4000000000u, Fit::Fits},
        {"groq", "small-ctx", 1001, Fit::TooBigForContext},
        {"openai", "gpt-4o", 128001, Fit::TooBigForContext},
        {"openai", "gpt-4o", 128000, Fit::Fits},
        {"anthropic", "claude-haiku-4-5", 300000, Fit::TooBigForContext},
    };
    for (const auto& c : cases) EXPECT_EQ(models::check_fit(c.provider, c.model, c.tokens), c.want) << c.model << " " << c.tokens;

    models::raise_ok("groq|openai/gpt-oss-20b", 9500);
    EXPECT_EQ(models::check_fit("groq", "openai/gpt-oss-20b", 9000), Fit::Fits);
    EXPECT_EQ(models::check_fit("groq", "openai/gpt-oss-20b", 9501), Fit::TooBigForMinuteCap);
    set_tpm_cap("openai/gpt-oss-20b", 250000);
    EXPECT_EQ(models::check_fit("groq", "openai/gpt-oss-20b", 200000), Fit::Fits);
}
