#pragma once
// Reading a question: the date window it names ("last week", "since the 3rd", "2025-03-12") and
// the known people it names. Works on words and calendar arithmetic; keeps no state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mondrel::search::understand {

using Date = std::chrono::year_month_day;

// The window a question names.
struct DateWindow {
    std::string from;   // YYYY-MM-DD, first day
    std::string to;     // YYYY-MM-DD, last day (may lie after today)
    std::string label;  // short wording for display
    std::string words;  // the question's words that gave the window, as typed
    size_t start = 0;   // byte offset of the words
    size_t end = 0;     // byte offset just after them
    bool operator==(const DateWindow&) const = default;
};

// first_weekday: 0 for Monday up to 6 for Sunday.
std::optional<DateWindow> understand(std::string_view question, Date today, unsigned first_weekday);

Date week_start(Date date, unsigned first_weekday);
Date month_end(int year, unsigned month);
std::optional<Date> last_occurrence(Date today, unsigned month, unsigned day);
// "Mar 9", or "Mar 20, 2024" when the year is not today's.
std::string date_label(Date date, Date today);
// "a", "an", "one" → 1, "two".."ten", or ASCII digits; none otherwise.
std::optional<unsigned> number_value(std::string_view word);
// 1..12 ("sept" counts as September); none otherwise.
std::optional<unsigned> month_number(std::string_view name);

// A known person a question names.
struct QuestionPerson {
    std::string key;                 // the question's word(s), lower-cased
    std::vector<std::string> names;  // matching display names, trimmed, never empty
    bool operator==(const QuestionPerson&) const = default;
};

std::vector<QuestionPerson> people_in_question(std::string_view question, const std::vector<std::string>& known);

}  // namespace mondrel::search::understand
