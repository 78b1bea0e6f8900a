#include "core/installed.hpp"
#include "local/report.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "local/gpu_state.hpp"
#include "settings/settings.hpp"

using namespace mondrel;
using namespace mondrel::local;

namespace {

using Event = std::pair<std::string, std::string>;

struct Recorder {
    std::vector<Event> events;
    Emitter emitter() {
        return [this](const std::string& e, const std::string& p) { events.emplace_back(e, p); };
    }
};

class ReportTest : public ::testing::Test {
protected:
    Installed<ReportSinks> sinks;
    Installed<gpu::CardState> card_state;
};

TEST_F(ReportTest, EachSinkStaysSilentUntilSetAndKeepsItsFirstEmitter) {
    Recorder first, second;
    emit_model_state(R"({"id":"early"})");
    emit_runtime_state(R"({"state":"early"})");

    ASSERT_TRUE(set_model_sink(first.emitter()));
    emit_model_state(R"({"id":"whisper-small"})");
    emit_runtime_state(R"({"state":"none"})");  // the runtime sink is still empty
    EXPECT_EQ(first.events, (std::vector<Event>{{"local-model", R"({"id":"whisper-small"})"}}));

    ASSERT_TRUE(set_runtime_sink(first.emitter()));
    EXPECT_FALSE(set_model_sink(second.emitter()));
    EXPECT_FALSE(set_runtime_sink(second.emitter()));
    emit_runtime_state(R"({"state":"ready"})");
    emit_model_state(R"({"id":"voice"})");
    EXPECT_EQ(first.events, (std::vector<Event>{{"local-model", R"({"id":"whisper-small"})"},
                                                {"gpu-runtime", R"({"state":"ready"})"},
                                                {"local-model", R"({"id":"voice"})"}}));
    EXPECT_TRUE(second.events.empty());
}

TEST_F(ReportTest, OnlyTheFirstCardFailureOfTheRunReachesThePages) {
    struct Case {
        std::vector<std::string> failures;
        const char* payload;
    };
    const Case cases[] = {
        {{"DXGI_ERROR_DEVICE_REMOVED", "bad result: later"}, R"("Graphics card unavailable, used the processor")"},
        {{"bad result: no end of text", "device lost"}, R"("Graphics card gave a bad result, used the processor")"},
        {{"bad result:no blank"}, R"("Graphics card unavailable, used the processor")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures.front());
        Installed<ReportSinks> fresh_sinks;
        Installed<gpu::CardState> fresh_state;
        Recorder rec;
        install_report_channels(rec.emitter());
        EXPECT_FALSE(gpu::take_failure_unseen());
        for (const auto& f : c.failures) gpu::note_failure(f);
        EXPECT_EQ(rec.events, (std::vector<Event>{{"gpu-failed", c.payload}}));
        EXPECT_EQ(gpu::failure(), c.failures.back());
        EXPECT_TRUE(gpu::take_failure_unseen());
        EXPECT_FALSE(gpu::take_failure_unseen());
        // Both sinks went to the same emitter.
        emit_model_state("1");
        emit_runtime_state("2");
        ASSERT_EQ(rec.events.size(), 3u);
        EXPECT_EQ(rec.events[1], Event("local-model", "1"));
        EXPECT_EQ(rec.events[2], Event("gpu-runtime", "2"));
    }
}

TEST_F(ReportTest, WithoutARecordedFailureTheListenerSendsTheDefaultSentence) {
    Recorder rec;
    install_report_channels(rec.emitter());
    EXPECT_EQ(gpu_failed_payload(), R"("Graphics card unavailable, used the processor")");
    EXPECT_EQ(gpu::fallback_notice(), std::nullopt);
}

TEST_F(ReportTest, TheKeptFailureTextIsCutAtWholeCharacters) {
    const std::string a299(299, 'a');
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {a299 + "\xC3\xA9" + "tail", a299 + "\xC3\xA9"},                  // two-byte character is the 300th
        {a299 + "\xF0\x9F\x98\x80" + "b", a299 + "\xF0\x9F\x98\x80"},     // four-byte character is the 300th
        {std::string(300, 'a') + "\xE2\x82\xAC", std::string(300, 'a')},  // the 301st is dropped whole
        {"short \xE2\x82\xAC", "short \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        Installed<gpu::CardState> fresh;
        gpu::note_failure(c.text);
        EXPECT_EQ(gpu::failure(), c.kept);
    }
    log::Capture cap;
    gpu::note_failure(std::string(250, 'x'));
    EXPECT_TRUE(cap.contains("graphics card: Graphics card unavailable, used the processor (" + std::string(200, 'x') +
                             ")"));
}

TEST_F(ReportTest, ANewListenerReplacesAndReleasesTheEarlierOne) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int first_calls = 0, second_calls = 0;
    ASSERT_TRUE(gpu::set_failure_listener([token = std::move(token), &first_calls] { ++first_calls; }));
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(gpu::set_failure_listener([&second_calls] { ++second_calls; }));
    EXPECT_TRUE(watch.expired());
    gpu::note_failure("one");
    gpu::note_failure("two");
    EXPECT_EQ(first_calls, 0);
    EXPECT_EQ(second_calls, 1);
}

TEST_F(ReportTest, APoisonedListenerLockCallsNothingAndKeepsTheRecord) {
    int calls = 0;
    ASSERT_TRUE(gpu::set_failure_listener([&calls] { ++calls; }));
    card_state->listener.poison();  // as a listener holder that failed inside would
    EXPECT_FALSE(gpu::set_failure_listener([&calls] { calls += 10; }));
    gpu::note_failure("device lost");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(gpu::failure(), "device lost");
    EXPECT_TRUE(gpu::take_failure_unseen());
}

}  // namespace

TEST(GpuChoice, LuidTextReadsAsHexadecimal) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"+1A2b", 0x1a2b}, {"1a2b", 0x1a2b}, {"0x1a2b", 0},         {"", 0},
        {"+", 0},          {"-1", 0},        {"ffffffffffffffff", UINT64_MAX}, {"10000000000000000", 0},
        {"12 ", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(gpu::parse_luid(text), want) << text;
    const auto c = gpu::parse_card_choice(settings::GpuCardChoice{"+1A2b", "Card A"});
    EXPECT_EQ(c.luid, 6699u);
    EXPECT_EQ(c.name, "Card A");
}

TEST(GpuChoice, AChangedChoiceOrSwitchClearsTheFailureAndTheSameOneKeepsIt) {
    Installed<gpu::CardState> card_state;
    EXPECT_TRUE(gpu::enabled());  // allowed until the settings say otherwise
    EXPECT_FALSE(gpu::card());
    const gpu::CardChoice a{"Card A", 1};
    gpu::set_card(a);
    gpu::note_failure("device lost");
    gpu::set_card(a);       // the same choice
    gpu::set_enabled(true);  // already allowed
    EXPECT_EQ(gpu::failure(), "device lost");
    gpu::set_card(gpu::CardChoice{"Card A", 2});
    EXPECT_FALSE(gpu::failure());
    EXPECT_FALSE(gpu::take_failure_unseen());
    gpu::note_failure("device lost");
    gpu::set_enabled(false);
    EXPECT_FALSE(gpu::failure());
    EXPECT_FALSE(gpu::enabled());
    gpu::set_card(std::nullopt);
    EXPECT_FALSE(gpu::card());
}
