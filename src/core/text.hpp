#pragma once
// Small text helpers shared by every module (UTF-8 throughout).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mondrel::text {

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s);
// Replaces ill-formed sequences with U+FFFD.
std::string to_utf8_lossy(std::string_view s);
// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);
// A letter or number in Unicode's sense: the Alphabetic property or a numeric category (decimal
// digit, letter number, other number). In ASCII: the letters and the digits.
bool is_alphanumeric(char32_t c);
// Removes leading and trailing Unicode white space.
std::string trim(std::string_view s);
// Splits at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_whitespace(std::string_view s);
// Lower-cases by the Unicode rules (full case mapping, root locale).
std::string to_lower(std::string_view s);
// Decodes the code points of a UTF-8 string (ill-formed bytes become U+FFFD).
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Equal when ASCII letters are compared without case (other bytes exactly).
bool ascii_iequals(std::string_view a, std::string_view b);
// A text as a quoted literal for log lines: quotes, backslashes and control characters escaped
// ("\n", "\u{1b}").
std::string debug_quoted(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
// An unsigned decimal number of ASCII digits, with one leading "+" when `plus` allows it; none
// for empty text, any other character, or a value above `max`.
std::optional<uint64_t> parse_decimal(std::string_view s, bool plus, uint64_t max = UINT64_MAX);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace mondrel::text
