#include "dictation/replacements.hpp"

#include <gtest/gtest.h>

using mondrel::dictation::apply_replacements;
using mondrel::dictation::Replacement;

TEST(Replacements, RewriteTextAsWholeWordCaseInsensitivePhrases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Replacement> list;
        std::string want;
    };
    const std::vector<Replacement> gonna = {{"gonna", "going to"}};
    const std::vector<Replacement> york = {{"new york", "New York"}};
    const Case cases[] = {
        {"every case of a word", "Gonna go, GONNA stay", gonna, "going to go, going to stay"},
        {"not inside a longer word", "Gonnabe", gonna, "Gonnabe"},
        {"two blanks between words", "new  york", york, "New York"},
        {"other case", "NEW York", york, "New York"},
        {"line break between words", "new\nyork", york, "New York"},
        {"no-break space between words", "new\u00a0york", york, "New York"},
        {"no boundary after a final dot", "etc.x", {{"etc.", "et cetera"}}, "et ceterax"},
        {"boundary before a first letter", "xetc. etc.", {{"etc.", "et cetera"}}, "xetc. et cetera"},
        {"brackets match literally, no boundaries", "so (um) yes, a(um)b, um", {{"(um)", ""}}, "so  yes, ab, um"},
        {"write taken literally", "pay dollar now", {{"dollar", "$1"}}, "pay $1 now"},
        {"write with group syntax", "x", {{"x", "${0}\\1$$&"}}, "${0}\\1$$&"},
        {"longer phrase first", "open ai and ai", {{"ai", "AI"}, {"open ai", "OpenAI"}}, "OpenAI and AI"},
        {"equal lengths keep list order", "ab", {{"ab", "ba"}, {"ba", "zz"}}, "zz"},
        {"equal lengths keep list order, reversed", "ab", {{"ba", "zz"}, {"ab", "ba"}}, "ba"},
        {"later shorter entry sees earlier output", "x", {{"x", "yy z"}, {"z", "!"}}, "yy !"},
        {"blank heard has no effect", "keep me", {{"", "X"}, {"  \t", "Y"}}, "keep me"},
        {"heard is trimmed, write is not", "say gonna", {{"  gonna \n", " going to "}}, "say  going to "},
        {"empty list", "as it was", {}, "as it was"},
        {"empty text", "", gonna, ""},
        {"metacharacters in heard", "I like c++ and a.b but not axb", {{"c++", "C plus plus"}, {"a.b", "Z"}},
         "I like C plus plus and Z but not axb"},
        {"more metacharacters", "[x]* ^$ | ? {2}", {{"[x]*", "1"}, {"^$", "2"}, {"|", "3"}, {"?", "4"}, {"{2}", "5"}},
         "1 2 3 4 5"},
        {"backslash-letter in heard is literal", "a \\d b 7", {{"\\d", "digit"}}, "a digit b 7"},
        {"unicode case folding", "École and ÉCOLE", {{"école", "school"}}, "school and school"},
        {"unicode word boundary", "Xüber über", {{"über", "over"}}, "Xüber over"},
        {"greek caseless", "ΣΟΦΊΑ", {{"σοφία", "wisdom"}}, "wisdom"},
        {"digits are alphanumeric", "route 66 and 666", {{"66", "sixty-six"}}, "route sixty-six and 666"},
        {"invalid UTF-8 text unchanged", std::string("gonna \xff go"), gonna, std::string("gonna \xff go")},
        {"invalid UTF-8 heard skipped", "gonna go", {{std::string("go\xff"), "X"}, {"gonna", "going to"}},
         "going to go"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_replacements(c.text, c.list), c.want) << c.name;
}
