#include "dictation/enhance.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "settings/settings.hpp"

using namespace mondrel;
using namespace mondrel::dictation;

namespace {

// Stands in for the language-model module: records what it was asked and answers as scripted.
struct FakeLlm {
    std::vector<EnhanceChoice> ready;
    Result<EnhanceOutcome, EnhanceError> answer = EnhanceOutcome{};
    std::vector<std::pair<EnhanceChoice, std::string>> calls;
    int candidate_calls = 0;

    EnhanceHooks hooks() {
        EnhanceHooks h;
        h.default_model = [](const std::string& provider, const settings::Llm& llm) {
            auto it = llm.providers.find(provider);
            return it != llm.providers.end() ? it->second.model : "default-of-" + provider;
        };
        h.candidates = [this](const settings::Settings&) {
            ++candidate_calls;
            return ready;
        };
        h.clean_up = [this](const EnhanceChoice& c, const settings::Settings&, const std::string& text) {
            calls.emplace_back(c, text);
            return answer;
        };
        return h;
    }
};

settings::Settings on(std::optional<std::string> active = std::nullopt) {
    settings::Settings s;
    s.enhance.enabled = true;
    s.llm.active = std::move(active);
    return s;
}

}  // namespace

TEST(Enhance, DoesNotRunWhenOffBlankOrNobodyIsReady) {
    FakeLlm llm;
    llm.ready = {{"groq", "llama"}};
    log::Capture cap;
    settings::Settings off = on("openai");
    off.enhance.enabled = false;
    EXPECT_FALSE(enhance(llm.hooks(), off, "some text"));
    EXPECT_FALSE(enhance(llm.hooks(), on("openai"), " \n\t\u3000"));
    EXPECT_FALSE(enhance(llm.hooks(), on("openai"), ""));
    EXPECT_TRUE(llm.calls.empty());

    llm.ready.clear();
    EXPECT_FALSE(enhance(llm.hooks(), on(), "some text"));
    EXPECT_EQ(llm.candidate_calls, 1);
    EXPECT_TRUE(llm.calls.empty());
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Enhance, ActiveProviderWithItsModelElseTheFirstReadyCandidate) {
    FakeLlm llm;
    llm.ready = {{"groq", "llama-3"}, {"openai", "gpt"}};
    llm.answer = EnhanceOutcome{"Fine.", std::nullopt, 40, EnhanceStatus::Ok};

    settings::Settings active = on("custom-llm");
    active.llm.providers["custom-llm"] = settings::ProviderConfig{"my-model"};
    ASSERT_TRUE(enhance(llm.hooks(), active, "fine"));
    ASSERT_TRUE(enhance(llm.hooks(), on(), "fine"));
    ASSERT_EQ(llm.calls.size(), 2u);
    EXPECT_EQ(llm.calls[0].first, (EnhanceChoice{"custom-llm", "my-model"}));
    EXPECT_EQ(llm.calls[0].second, "fine");
    EXPECT_EQ(llm.calls[1].first, (EnhanceChoice{"groq", "llama-3"}));
    EXPECT_EQ(llm.candidate_calls, 1);  // not asked while a provider is active
}

TEST(Enhance, ProviderNotReadyGivesAnErrorOutcomeWithoutARequest) {
    FakeLlm llm;
    llm.answer = EnhanceError{false, "NoKey"};
    log::Capture cap;
    auto out = enhance(llm.hooks(), on("openai"), "raw words");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, EnhanceStatus::Error);
    EXPECT_EQ(out->ms, 0u);
    EXPECT_EQ(out->text, "raw words");
    EXPECT_EQ(out->error, (EnhanceError{false, "NoKey"}));
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message, "enhance skipped: openai not ready (NoKey)");
}

TEST(Enhance, LogsEachOutcome) {
    struct Case {
        const char* name;
        std::string input;
        EnhanceOutcome answer;
        log::Level level;
        std::string line;
    };
    const Case cases[] = {
        {"accepted", "héllo 🎉", {"Hello 🎉.", std::nullopt, 412, EnhanceStatus::Ok}, log::Level::Info,
         "enhance: ok in 412 ms (groq llama), 7 -> 8 chars"},
        {"echoed", "same text", {"same text", std::nullopt, 90, EnhanceStatus::Unchanged}, log::Level::Info,
         "enhance: unchanged in 90 ms (groq llama), 9 -> 9 chars"},
        {"far longer reply", "short", {"short", std::nullopt, 300, EnhanceStatus::Guard}, log::Level::Info,
         "enhance: guard in 300 ms (groq llama), 5 -> 5 chars"},
        {"timed out", "slow one", {"slow one", EnhanceError{true, "Timeout"}, 1501, EnhanceStatus::Timeout},
         log::Level::Warn, "enhance: timeout after 1501 ms (Timeout); raw text used"},
        {"failed", "x", {"x", EnhanceError{false, "Server(500): oops"}, 20, EnhanceStatus::Error}, log::Level::Warn,
         "enhance: error after 20 ms (Server(500): oops); raw text used"},
    };
    for (const auto& c : cases) {
        FakeLlm llm;
        llm.ready = {{"groq", "llama"}};
        llm.answer = c.answer;
        log::Capture cap;
        auto out = enhance(llm.hooks(), on(), c.input);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(*out, c.answer) << c.name;
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, c.level) << c.name;
        EXPECT_EQ(lines[0].message, c.line) << c.name;
    }
}

TEST(Enhance, HistoryColumnsOfAnOutcome) {
    auto none = columns_for(std::nullopt, "in");
    EXPECT_FALSE(none.unenhanced_text || none.enhance_ms || none.enhance_status);

    auto ok = columns_for(EnhanceOutcome{"In.", std::nullopt, 12, EnhanceStatus::Ok}, "in");
    EXPECT_EQ(ok.unenhanced_text, "in");
    EXPECT_EQ(ok.enhance_ms, 12);
    EXPECT_EQ(ok.enhance_status, "ok");

    const std::pair<EnhanceStatus, const char*> others[] = {{EnhanceStatus::Unchanged, "unchanged"},
                                                            {EnhanceStatus::Timeout, "timeout"},
                                                            {EnhanceStatus::Error, "error"},
                                                            {EnhanceStatus::Guard, "guard"}};
    for (const auto& [status, name] : others) {
        auto c = columns_for(EnhanceOutcome{"in", std::nullopt, 0, status}, "in");
        EXPECT_FALSE(c.unenhanced_text) << name;
        EXPECT_EQ(c.enhance_ms, 0) << name;
        EXPECT_EQ(c.enhance_status, name);
    }
}
