#include "core/installed.hpp"
#include "stt/health.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::llm;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    FakeClock clock;
    Installed<HealthList> health{&clock};
};

std::vector<std::string> providers(const std::vector<ProviderHealth>& list) {
    std::vector<std::string> out;
    for (const auto& h : list) out.push_back(std::string(kind_name(h.kind)) + ":" + h.provider);
    return out;
}

}  // namespace

TEST(ProviderHealth, EntriesExpireAfterTenMinutes) {
    Fixture f;
    record_provider_failure(HealthKind::Speech, "groq", "Groq rate limit hit");
    struct Step {
        std::chrono::milliseconds advance;
        std::optional<uint64_t> ago;  // none: gone
    };
    const Step steps[] = {{0ms, 0}, {599'999ms, 599}, {1ms, std::nullopt}, {100s, std::nullopt}};
    for (const auto& s : steps) {
        f.clock.advance(s.advance);
        auto list = recent_provider_health();
        if (s.ago) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].ago_s, *s.ago);
        } else {
            EXPECT_TRUE(list.empty());
        }
    }
    // Expired entries are gone for good, even when the clock is read earlier again.
    f.clock.advance(-f.clock.elapsed());
    EXPECT_TRUE(recent_provider_health().empty());
}

TEST(ProviderHealth, OneEntryPerKindAndProviderNewestFirst) {
    Fixture f;
    record_provider_failure(HealthKind::Speech, "groq", "Groq error 503");
    f.clock.advance(10s);
    record_provider_failure(HealthKind::Ai, "groq", "Groq took too long");
    f.clock.advance(10s);
    record_provider_failure(HealthKind::Speech, "deepgram", "Deepgram key rejected");
    f.clock.advance(10s);
    record_provider_failure(HealthKind::Speech, "groq", "Groq rate limit hit");
    auto list = recent_provider_health();
    EXPECT_EQ(providers(list), (std::vector<std::string>{"speech:groq", "speech:deepgram", "ai:groq"}));
    EXPECT_EQ(list[0].what, "Groq rate limit hit");
    EXPECT_EQ(list[0].ago_s, 0u);
    EXPECT_EQ(list[2].ago_s, 20u);

    // A write drops expired entries too, and a replaced entry loses its answered_by.
    set_answered_by(HealthKind::Speech, {"groq"}, "Deepgram · Nova-3");
    f.clock.advance(581s);  // ai:groq is now 601 s old, speech:deepgram 591 s
    record_provider_failure(HealthKind::Speech, "groq", "No internet");
    list = recent_provider_health();
    EXPECT_EQ(providers(list), (std::vector<std::string>{"speech:groq", "speech:deepgram"}));
    EXPECT_EQ(list[0].answered_by, std::nullopt);
}

TEST(ProviderHealth, AnsweredByTouchesOnlyTheGivenKindAndProviders) {
    Fixture f;
    record_provider_failure(HealthKind::Speech, "openai", "OpenAI timed out");
    record_provider_failure(HealthKind::Ai, "openai", "OpenAI took too long");
    record_provider_failure(HealthKind::Ai, "anthropic", "Anthropic key rejected");
    set_answered_by(HealthKind::Ai, {"openai", "anthropic", "nobody"}, "Groq · GPT OSS 20B");
    set_answered_by(HealthKind::Ai, {"anthropic"}, "");
    auto list = recent_provider_health();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].answered_by, "");
    EXPECT_EQ(list[1].answered_by, "Groq · GPT OSS 20B");
    EXPECT_EQ(list[2].kind, HealthKind::Speech);
    EXPECT_EQ(list[2].answered_by, std::nullopt);
}

TEST(ProviderHealth, JsonKeysInOrder) {
    Fixture f;
    EXPECT_EQ(json::write(to_json(recent_provider_health())), "[]");
    record_provider_failure(HealthKind::Ai, "openrouter", "OpenRouter rate limit (429)");
    f.clock.advance(5s);
    record_provider_failure(HealthKind::Speech, "groq", "No internet");
    set_answered_by(HealthKind::Speech, {"groq"}, "Parakeet V2 · Parakeet V2");
    f.clock.advance(2s);
    EXPECT_EQ(json::write(to_json(recent_provider_health())),
              R"j([{"kind":"speech","provider":"groq","what":"No internet","answered_by":"Parakeet V2 · Parakeet V2","ago_s":2},)j"
              R"j({"kind":"ai","provider":"openrouter","what":"OpenRouter rate limit (429)","answered_by":null,"ago_s":7}])j");
}
