#include "search/understand.hpp"

#include <gtest/gtest.h>

using namespace mondrel::search::understand;
namespace chr = std::chrono;

namespace {

const Date kToday{chr::year(2025), chr::March, chr::day(12)};  // a Wednesday

struct WindowCase {
    const char* question;
    unsigned first_weekday;
    std::optional<DateWindow> want;
};

DateWindow win(const char* from, const char* to, const char* label, const char* words, size_t start) {
    return DateWindow{from, to, label, words, start, start + std::string_view(words).size()};
}

TEST(Understand, ThePartsTable) {
    const WindowCase cases[] = {
        {"what happened yesterday", 0, win("2025-03-11", "2025-03-11", "Tue Mar 11", "yesterday", 14)},
        {"in the last 3 days", 0, win("2025-03-09", "2025-03-12", "Mar 9 \u2013 Mar 12", "the last 3 days", 3)},
        {"the past month", 0, win("2025-02-10", "2025-03-12", "Feb 10 \u2013 Mar 12", "past month", 4)},
        {"past year", 0, win("2024-03-12", "2025-03-12", "Mar 12, 2024 \u2013 Mar 12", "past year", 0)},
        {"two weeks ago", 0, win("2025-02-24", "2025-03-02", "Feb 24 \u2013 Mar 2", "two weeks ago", 0)},
        {"last week", 0, win("2025-03-03", "2025-03-09", "Mar 3 \u2013 Mar 9", "last week", 0)},
        {"this week", 0, win("2025-03-10", "2025-03-16", "Mar 10 \u2013 Mar 16", "this week", 0)},
        {"last week", 6, win("2025-03-02", "2025-03-08", "Mar 2 \u2013 Mar 8", "last week", 0)},
        {"this week", 6, win("2025-03-09", "2025-03-15", "Mar 9 \u2013 Mar 15", "this week", 0)},
        {"Last month", 0, win("2025-02-01", "2025-02-28", "February", "Last month", 0)},
        {"3 months ago", 0, win("2024-12-01", "2024-12-31", "December 2024", "3 months ago", 0)},
        {"this year", 0, win("2025-01-01", "2025-12-31", "Jan 1 \u2013 Dec 31", "this year", 0)},
        {"Wednesday", 0, win("2025-03-12", "2025-03-12", "Wed Mar 12", "Wednesday", 0)},
        {"last Wednesday", 0, win("2025-03-05", "2025-03-05", "Wed Mar 5", "last Wednesday", 0)},
        {"this Friday", 0, win("2025-03-14", "2025-03-14", "Fri Mar 14", "this Friday", 0)},
        {"this Friday", 6, win("2025-03-14", "2025-03-14", "Fri Mar 14", "this Friday", 0)},
        {"this Sunday", 6, win("2025-03-09", "2025-03-09", "Sun Mar 9", "this Sunday", 0)},
        {"next Friday", 0, std::nullopt},
        {"since Monday", 0, win("2025-03-10", "2025-03-12", "since Mar 10", "since Monday", 0)},
        {"in May", 0, win("2024-05-01", "2024-05-31", "May 2024", "in May", 0)},
        {"may I see the notes", 0, std::nullopt},
        {"May 2024", 0, std::nullopt},
        {"March 20", 0, win("2024-03-20", "2024-03-20", "Wed Mar 20, 2024", "March 20", 0)},
        {"12th of March 2024", 0, win("2024-03-12", "2024-03-12", "Tue Mar 12, 2024", "12th of March 2024", 0)},
        {"February 29th", 0, win("2024-02-29", "2024-02-29", "Thu Feb 29, 2024", "February 29th", 0)},
        {"February 29th 2025", 0, std::nullopt},
        {"since the 20th", 0, win("2025-02-20", "2025-03-12", "since Feb 20", "since the 20th", 0)},
        {"since the 31st", 0, std::nullopt},
        {"since last week", 0, win("2025-03-03", "2025-03-12", "since Mar 3", "since last week", 0)},
        {"2025-02-30", 0, std::nullopt},
        {"notes of 2025-03-01", 0, win("2025-03-01", "2025-03-01", "Sat Mar 1", "2025-03-01", 9)},
        {"what did we say last week about the March budget", 0,
         win("2025-03-03", "2025-03-09", "Mar 3 \u2013 Mar 9", "last week", 16)},
        {"since March", 0, win("2025-03-01", "2025-03-12", "since Mar 1", "since March", 0)},
        {"Since February", 0, win("2025-02-01", "2025-03-12", "since Feb 1", "Since February", 0)},
        {"sept", 0, win("2024-09-01", "2024-09-30", "September 2024", "sept", 0)},
        {"a week ago", 0, win("2025-03-03", "2025-03-09", "Mar 3 \u2013 Mar 9", "a week ago", 0)},
        {"\u00e9t\u00e9 since \u0663 days", 0, std::nullopt},
        {"the last \u0663 days", 0, std::nullopt},
        {"in the last 3 days and yesterday", 0, win("2025-03-09", "2025-03-12", "Mar 9 \u2013 Mar 12", "the last 3 days", 3)},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = understand(c.question, kToday, c.first_weekday);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.question;
        if (!got) continue;
        EXPECT_EQ(got->from, c.want->from) << c.question;
        EXPECT_EQ(got->to, c.want->to) << c.question;
        EXPECT_EQ(got->label, c.want->label) << c.question;
        EXPECT_EQ(got->words, c.want->words) << c.question;
        EXPECT_EQ(got->start, c.want->start) << c.question;
        EXPECT_EQ(got->end, c.want->end) << c.question;
    }
}

TEST(Understand, OffsetsAreBytesOfTheQuestionAsTyped) {
    // Multi-byte text before the date: offsets count bytes, and the words keep the user's case.
    auto w = understand("Caf\u00e9 \u2014 notes from YESTERDAY please", kToday, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->words, "YESTERDAY");
    EXPECT_EQ(w->start, std::string("Caf\u00e9 \u2014 notes from ").size());
    // "since" glued to a word does not open the window.
    auto glued = understand("evensince last week", kToday, 0);
    ASSERT_TRUE(glued);
    EXPECT_EQ(glued->label, "Mar 3 \u2013 Mar 9");
}

TEST(Understand, LargeAndOddQuestionsStayCalm) {
    std::string big;
    while (big.size() < 100'000) big += "what about the 99th of smarch and 9999-99-99 since the ";
    big += "yesterday";
    auto w = understand(big, kToday, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->from, "2025-03-11");
    auto far = understand("999 months ago", kToday, 0);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->from, "1941-12-01");
    EXPECT_EQ(far->label, "December 1941");
    EXPECT_EQ(understand("since the 0th", kToday, 0), std::nullopt);
}

TEST(Understand, Helpers) {
    EXPECT_EQ(week_start(kToday, 0), (Date{chr::year(2025), chr::March, chr::day(10)}));
    EXPECT_EQ(week_start(kToday, 6), (Date{chr::year(2025), chr::March, chr::day(9)}));
    EXPECT_EQ(month_end(2024, 2), (Date{chr::year(2024), chr::February, chr::day(29)}));
    EXPECT_EQ(last_occurrence(kToday, 3, 12), kToday);
    EXPECT_EQ(last_occurrence(kToday, 4, 31), std::nullopt);
    EXPECT_EQ(date_label(kToday, kToday), "Mar 12");
    EXPECT_EQ(number_value("ten"), 10u);
    EXPECT_EQ(number_value("\u0663"), std::nullopt);
    EXPECT_EQ(month_number("sept"), 9u);
}

struct PeopleCase {
    const char* question;
    std::vector<std::string> known;
    std::vector<QuestionPerson> want;
};

TEST(PeopleInQuestion, ThePartsTable) {
    const std::vector<std::string> mdd{"Mark Jones", "Dana Lee", "Dana Park"};
    const PeopleCase cases[] = {
        {"What did Mark say?", mdd, {{"mark", {"Mark Jones"}}}},
        {"Mark the date for the review", mdd, {}},
        {"what did mark say", mdd, {}},
        {"Notes from Mark Jones's team", mdd, {{"mark jones", {"Mark Jones"}}}},
        {"What did dana say?", mdd, {{"dana", {"Dana Lee", "Dana Park"}}}},
        {"What did Dana\u2019s team decide?", mdd, {{"dana", {"Dana Lee", "Dana Park"}}}},
        {"Anything from Jones?", mdd, {{"jones", {"Mark Jones"}}}},
        {"Anything from Lee?", {"Sam Lee"}, {}},
        {"Ask Mark, then Mark again", mdd, {{"mark", {"Mark Jones"}}}},
        {"what did jo say", {"Jo Smith"}, {}},
        {"what did Jo say", {"Jo Smith"}, {{"jo", {"Jo Smith"}}}},
        {"what did Jo\u2019s team say", {"Jo Smith"}, {{"jo", {"Jo Smith"}}}},
        {"what did Dana say", {"dana lee", "Dana Lee"}, {{"dana", {"dana lee"}}}},
        {"Did Will call?", {"Will"}, {{"will", {"Will"}}}},
        {"will he call", {"Will"}, {}},
        {"Will he call?", {"Will"}, {}},
        {"What did Can say?", {"Can Demir"}, {}},
        {"", mdd, {}},
        {"123 456 !!", mdd, {}},
        {"What did Dana say?", {}, {}},
        {"Did  Zoe\u0301 agree?", {"  Zoe\u0301 Kim "}, {{"zoe\u0301", {"Zoe\u0301 Kim"}}}},
        {"did \u00c9mile and 'Dana' talk", {"\u00c9mile Zola", "Dana Lee"},
         {{"\u00e9mile", {"\u00c9mile Zola"}}, {"dana", {"Dana Lee"}}}},
        {"from Dana Lee and Dana", mdd, {{"dana lee", {"Dana Lee"}}, {"dana", {"Dana Lee", "Dana Park"}}}},
        {"what did Ed say", {"Ed"}, {{"ed", {"Ed"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(people_in_question(c.question, c.known), c.want) << c.question;
}

}  // namespace
