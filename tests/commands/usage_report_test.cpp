// The monthly usage report over a history.db and a notes.db made with raw SQL.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/screens_fixture.hpp"
#include "settings/settings.hpp"

namespace mondrel::commands {
namespace {

using json::Json;
using testing::ScreensFixture;

// Equal JSON, numbers within a millionth of a cent (the report does not round).
::testing::AssertionResult same(const Json& got, const Json& want, const std::string& at = "") {
    if (got.is_number() && want.is_number()) {
        if (std::fabs(got.get<double>() - want.get<double>()) <= 1e-9) return ::testing::AssertionSuccess();
    } else if (got.type() != want.type() || got.size() != want.size()) {
    } else if (got.is_object()) {
        for (auto it = want.begin(); it != want.end(); ++it) {
            if (!got.contains(it.key())) return ::testing::AssertionFailure() << at << "." << it.key() << " missing";
            if (auto r = same(got[it.key()], it.value(), at + "." + it.key()); !r) return r;
        }
        return ::testing::AssertionSuccess();
    } else if (got.is_array()) {
        for (size_t i = 0; i < want.size(); ++i)
            if (auto r = same(got[i], want[i], at + "[" + std::to_string(i) + "]"); !r) return r;
        return ::testing::AssertionSuccess();
    } else if (got == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << at << ": got " << got.dump() << ", want " << want.dump();
}

const std::string kDot = " \xC2\xB7 ";

struct Report : ::testing::Test {
    ScreensFixture f;
    void SetUp() override {
        f.app->update_settings([](settings::Settings& s) {
            s.usage.prices = {{"groq", {0.04, 0.05, 0.08}},
                              {"openai", {0.36, 2.5, 10.0}},
                              {"anthropic", {std::nullopt, 3.0, 15.0}}};
        });
        f.start_dictation();
        f.start_notes();
    }
    std::string keys_in_order(const std::string& text) {
        std::string out;
        auto parsed = json::parse_ordered(text);
        if (!parsed || !parsed->is_object()) return out;
        for (const auto& [key, value] : parsed->items()) out += key + ",";
        return out;
    }
};

TEST_F(Report, OneMonthOfNotesAndDictations) {
    // Notes (newest id first in the report's query).
    const std::string seg100 = R"([{"start_ms":0,"end_ms":1,"speaker":"A","text":"hello"}])";  // 5 + 12
    f.add_note({1, "2026-11-03T10:00:00+01:00", "Standup", 1'800'000, "both", "Groq" + kDot + "whisper", "OpenAI",
                "[]", ""});
    f.add_note({2, "2026-11-05T09:00:00+01:00", "Review", 3'600'000, "mic", "OpenAI" + kDot + "whisper-1",
                " OpenAI " + kDot + "gpt", seg100, std::string(100, 's')});
    f.add_note({3, "2026-11-05T18:00:00+01:00", "Local chat", 600'000, "both", "On this PC" + kDot + "tiny", "", "[]",
                std::nullopt});
    f.add_note({4, "2026-10-30T10:00:00+01:00", "Last month", 3'600'000, "both", "Groq", "", "[]", std::nullopt});
    f.add_note({5, "2026-11-06T10:00:00+01:00", "Still processing", 3'600'000, "both", "Groq", "", "[]",
                std::nullopt, "processing"});
    f.add_note({6, "2026-11-07T10:00:00+01:00", "Priced gone", 3'600'000, "mic", "Deepgram" + kDot + "nova", "",
                "[]", std::nullopt});
    // Unreadable transcript, negative length, a date too short to show; an unknown model.
    f.add_note({7, "2026-11", "Odd", -5, "both", "Groq", "Mystery", "not json", std::string("abc")});
    f.add_note({8, "2026-11-08T10:00:00+01:00", "Claude sums", 0, "mic", "Nobody", "Anthropic" + kDot + "opus",
                "{\"text\":1}", std::string(400, 'x')});
    // Dictations: three on one day through Groq and a local model, one whose day is split inside
    // a character, one failed, one of last month.
    f.add_dictation("2026-11-05T08:00:00+01:00", "groq", 1'800'000);
    f.add_dictation("2026-11-05T08:30:00+01:00", "local:whisper-base.en", 600'000);
    f.add_dictation("2026-11-05T08:45:00+01:00", "groq", 900'000);
    f.add_dictation("2026-11-05T09:00:00+01:00", "groq", 900'000, "error");
    f.add_dictation("2026-11-1\xC3\xA9T09:00:00", "groq", 3'600'000);
    f.add_dictation("2026-10-01T09:00:00+01:00", "groq", 3'600'000);
    // The price of Deepgram is gone.
    f.app->update_settings([](settings::Settings& s) { s.usage.prices.erase("deepgram"); });

    const double review_model = (17 + 3000) * 0.25 / 1e6 * 2.5 + (100 + 400) * 0.25 / 1e6 * 10.0;
    const double claude = 3000 * 0.25 / 1e6 * 3.0 + 800 * 0.25 / 1e6 * 15.0;
    const double meeting = 0.04 + 0.36 + review_model + claude;
    const std::string local = "Whisper Base (English)";
    const Json want = {
        {"month", "2026-11"},
        {"total_usd", meeting + 0.07},
        {"meeting_usd", meeting},
        {"meeting_ms", 9'600'000},
        {"meetings", 6},
        {"per_meeting_hour", meeting / (9'600'000 / 3'600'000.0)},
        {"dictation_usd", 0.07},
        {"dictation_ms", 6'900'000},
        {"dictations", 4},
        {"by_provider", Json::array({Json::array({"OpenAI", 0.36 + review_model}), Json::array({"Groq", 0.11}),
                                     Json::array({"Anthropic", claude})})},
        {"rows", Json::array({
                     {{"date", "2026-11-08"}, {"note_id", 8}, {"label", "Claude sums"}, {"providers", "Anthropic"},
                      {"length_ms", 0}, {"usd", claude}},
                     {{"date", "2026-11-07"}, {"note_id", 6}, {"label", "Priced gone"}, {"providers", "Deepgram"},
                      {"length_ms", 3'600'000}, {"usd", 0}},
                     {{"date", "2026-11-05"}, {"note_id", 3}, {"label", "Local chat"}, {"providers", "On this PC"},
                      {"length_ms", 600'000}, {"usd", 0}},
                     {{"date", "2026-11-05"}, {"note_id", 2}, {"label", "Review"}, {"providers", "OpenAI"},
                      {"length_ms", 3'600'000}, {"usd", 0.36 + review_model}},
                     {{"date", "2026-11-05"}, {"note_id", nullptr}, {"label", "Dictation (3)"},
                      {"providers", "Groq" + kDot + local}, {"length_ms", 3'300'000}, {"usd", 0.03}},
                     {{"date", "2026-11-03"}, {"note_id", 1}, {"label", "Standup"}, {"providers", "Groq"},
                      {"length_ms", 1'800'000}, {"usd", 0.04}},
                     {{"date", ""}, {"note_id", 7}, {"label", "Odd"}, {"providers", "Groq"}, {"length_ms", 0},
                      {"usd", 0}},
                     {{"date", ""}, {"note_id", nullptr}, {"label", "Dictation (1)"}, {"providers", "Groq"},
                      {"length_ms", 3'600'000}, {"usd", 0.04}},
                 })},
    };
    const std::string text = f.text("usage_report", Json{{"month", "2026-11"}});
    EXPECT_TRUE(same(json::parse(text).value(), want)) << text;
    EXPECT_EQ(keys_in_order(text),
              "month,total_usd,meeting_usd,meeting_ms,meetings,per_meeting_hour,dictation_usd,dictation_ms,"
              "dictations,by_provider,rows,");
    EXPECT_NE(text.find(R"({"date":"2026-11-03","note_id":1,"label":"Standup","providers":"Groq","length_ms":1800000,"usd":0.04})"),
              std::string::npos)
        << text;
}

TEST_F(Report, TheMonthArgument) {
    f.add_dictation("2027-01-10T08:00:00+01:00", "groq", 3'600'000);
    // The fake clock stands in mid-January 2027.
    for (const char* month : {"", "2027", "2027-01-15"}) {
        const Json r = json::parse(f.text("usage_report", Json{{"month", month}})).value();
        EXPECT_EQ(r["month"], "2027-01") << month;
        EXPECT_EQ(r["dictations"], 1) << month;
    }
    EXPECT_EQ(f.text("usage_report", Json{{"month", "abcdefg"}}),
              R"({"month":"abcdefg","total_usd":0.0,"meeting_usd":0.0,"meeting_ms":0,"meetings":0,)"
              R"("per_meeting_hour":null,"dictation_usd":0.0,"dictation_ms":0,"dictations":0,"by_provider":[],"rows":[]})");
    EXPECT_EQ(f.error("usage_report", Json{{"month", 202701}}),
              "invalid args `month` for command `usage_report`: invalid type: integer `202701`, expected a string");
    EXPECT_EQ(f.error("usage_report", Json::object()),
              "invalid args `month` for command `usage_report`: command usage_report missing required key month");
}

TEST_F(Report, UnreadableNotesLeaveTheDictations) {
    f.add_note({1, "2027-01-03T10:00:00+01:00", "Standup", 1'800'000, "both", "Groq", "", "[]", std::nullopt});
    f.add_dictation("2027-01-10T08:00:00+01:00", "groq", 3'600'000);
    {
        auto g = f.notes_core->db_lock.lock_or_die();
        ASSERT_TRUE((*g)->exec("ALTER TABLE notes RENAME TO old_notes"));
    }
    const Json r = json::parse(f.text("usage_report", Json{{"month", "2027-01"}})).value();
    EXPECT_EQ(r["meetings"], 0);
    EXPECT_EQ(r["dictations"], 1);
    f.notes_core->db_lock.poison();
    EXPECT_EQ(json::parse(f.text("usage_report", Json{{"month", "2027-01"}})).value()["dictations"], 1);
}

TEST(ReportGuards, StillStartingAndAPoisonedHistory) {
    ScreensFixture f;
    EXPECT_EQ(f.error("usage_report", Json{{"month", ""}}), "Still starting; try again in a moment");
    f.start_dictation();
    f.history->poison();
    EXPECT_EQ(f.error("usage_report", Json{{"month", ""}}), "poisoned lock: another task failed inside");
}

TEST(ReportParts, TranscriptSizeOfBadColumns) {
    EXPECT_EQ(transcript_size(std::nullopt), 0u);
    EXPECT_EQ(transcript_size(std::string("not json")), 0u);
    EXPECT_EQ(transcript_size(std::string(R"({"text":"a"})")), 0u);
    EXPECT_EQ(transcript_size(std::string(
                  R"([{"start_ms":0,"end_ms":1,"speaker":"A","text":"h\u00e9"},{"start_ms":1,"end_ms":2,"speaker":"B","text":""}])")),
              3u + 12 + 12);
}

}  // namespace
}  // namespace mondrel::commands
