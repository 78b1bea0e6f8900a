#include "commands/dictionary_text.hpp"

#include <gtest/gtest.h>

using namespace mondrel;
using commands::dictionary_text;
using commands::parse_dictionary_text;
using settings::Dictionary;
using settings::Replacement;

namespace {

Dictionary stored() {
    Dictionary d;
    d.vocabulary = {"Quevra", "Fenwarp"};
    d.replacements = {{"kwevra", "Quevra"}};
    return d;
}

}  // namespace

TEST(DictionaryText, ExportIsTheSevenLineForm) {
    EXPECT_EQ(dictionary_text(stored()),
              "# Quevra Voice dictionary\n"
              "# Vocabulary: one term per line\n"
              "Quevra\n"
              "Fenwarp\n"
              "\n"
              "# Replacements: heard => write\n"
              "kwevra => Quevra\n");
    EXPECT_EQ(dictionary_text(Dictionary{}),
              "# Quevra Voice dictionary\n# Vocabulary: one term per line\n\n# Replacements: heard => write\n");
}

TEST(DictionaryText, ReadingTheExportBackChangesNothing) {
    auto m = parse_dictionary_text(stored(), dictionary_text(stored()));
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.dictionary, stored());
    auto empty = parse_dictionary_text(stored(), "");
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.dictionary, stored());
}

TEST(DictionaryText, MergeRules) {
    struct Case {
        const char* name;
        std::string text;
        uint64_t count;
        std::vector<std::string> vocabulary;
        std::vector<Replacement> replacements;
    };
    const std::vector<std::string> v0 = {"Quevra", "Fenwarp"};
    const std::vector<Replacement> r0 = {{"kwevra", "Quevra"}};
    auto plus = [](std::vector<std::string> v, std::string t) {
        v.push_back(std::move(t));
        return v;
    };
    auto plus_r = [](std::vector<Replacement> v, Replacement r) {
        v.push_back(std::move(r));
        return v;
    };
    const std::vector<Case> cases = {
        {"new term", "Mondrel\n", 1, plus(v0, "Mondrel"), r0},
        {"term in another ASCII case keeps the stored form", "QUEVRA\nfenWARP\n", 0, v0, r0},
        {"term given twice is added once", "Zed\n  zed  \n", 1, plus(v0, "Zed"), r0},
        {"CRLF reads like LF", "Mondrel\r\nfoo => bar\r\n", 2, plus(v0, "Mondrel"), plus_r(r0, {"foo", "bar"})},
        {"=> wins over an earlier arrow", "a \u2192 b => c\n", 1, v0, plus_r(r0, {"a \u2192 b", "c"})},
        {"the arrow alone separates", "  see \u2192 sea \n", 1, v0, plus_r(r0, {"see", "sea"})},
        {"rest after => keeps the arrow", "x => y \u2192 z\n", 1, v0, plus_r(r0, {"x", "y \u2192 z"})},
        {"comment line with =>", "  # a => b\n#Zed\n", 0, v0, r0},
        {"half-empty lines are dropped", "=> b\na =>\n  =>  \n\u2192 x\n", 0, v0, r0},
        {"heard in another ASCII case, new write: stored heard kept", "KWEVRA => Quevra Voice\n", 1, v0,
         {{"kwevra", "Quevra Voice"}}},
        {"heard in another ASCII case, same write", "Kwevra=>Quevra\n", 0, v0, r0},
        {"non-ASCII case is not folded", "\u00c9clair\n\u00e9clair\n", 2, plus(plus(v0, "\u00c9clair"), "\u00e9clair"), r0},
        {"blank lines and no final LF", "\n\n   \nlast", 1, plus(v0, "last"), r0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse_dictionary_text(stored(), c.text);
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.dictionary.vocabulary, c.vocabulary);
        EXPECT_EQ(m.dictionary.replacements, c.replacements);
    }
}

TEST(DictionaryText, TermsThatLookLikeOtherLinesComeBackDifferently) {
    Dictionary d;
    d.vocabulary = {"A => B", "#hashtag"};
    const std::string text = dictionary_text(d);
    EXPECT_NE(text.find("\nA => B\n#hashtag\n"), std::string::npos);
    auto m = parse_dictionary_text(Dictionary{}, text);
    EXPECT_EQ(m.count, 1u);
    EXPECT_TRUE(m.dictionary.vocabulary.empty());
    EXPECT_EQ(m.dictionary.replacements, (std::vector<Replacement>{{"A", "B"}}));
}
