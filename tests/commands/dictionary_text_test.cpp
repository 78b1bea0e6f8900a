#include "commands/dictionary_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/text.hpp"
#include "testkit/cpu_time.hpp"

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

// The merge rules read line by line, each line looked up in the whole list: slow, but plainly
// what the rules say.
commands::MergedDictionary plain_merge(const Dictionary& current, std::string_view text) {
    commands::MergedDictionary m{current, 0};
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text::trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t sep = line.find("=>"), len = 2;
        if (sep == std::string::npos) sep = line.find("\u2192"), len = 3;
        if (sep == std::string::npos) {
            bool known = false;
            for (const auto& t : m.dictionary.vocabulary) known = known || text::ascii_iequals(t, line);
            if (!known) m.dictionary.vocabulary.push_back(line), ++m.count;
            continue;
        }
        const std::string heard = text::trim(line.substr(0, sep)), write = text::trim(line.substr(sep + len));
        if (heard.empty() || write.empty()) continue;
        Replacement* found = nullptr;
        for (auto& r : m.dictionary.replacements)
            if (!found && text::ascii_iequals(r.heard, heard)) found = &r;
        if (!found) m.dictionary.replacements.push_back({heard, write}), ++m.count;
        else if (found->write != write) found->write = write, ++m.count;
    }
    return m;
}

// A word from a handful of spellings, so that the same word in another case, or with white
// space or a non-ASCII letter about it, comes up often.
std::string random_word(std::mt19937& rng) {
    static const char* const kStems[] = {"quevra", "Quevra", "QUEVRA", "fen", "Fen", "\u00e9clair", "\u00c9clair", "x y"};
    static const char* const kEdges[] = {"", "", "", " ", "\t", "\u00a0", "\u3000", "\r"};
    auto pick = [&](const auto& a) { return a[rng() % std::size(a)]; };
    return std::string(pick(kEdges)) + pick(kStems) + std::to_string(rng() % 6) + pick(kEdges);
}

std::string random_text(std::mt19937& rng, int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) {
        switch (rng() % 8) {
            case 0: out += "# " + random_word(rng); break;
            case 1: out += rng() % 2 ? "" : "  "; break;
            case 2: case 3: out += random_word(rng); break;
            case 4: out += random_word(rng) + "\u2192" + random_word(rng); break;
            case 5: out += (rng() % 4 ? random_word(rng) : "") + "=>" + random_word(rng); break;
            default: out += random_word(rng) + " => " + random_word(rng) + (rng() % 3 ? "" : " => z"); break;
        }
        out += rng() % 5 ? "\n" : "\r\n";
    }
    return out;
}

}  // namespace

TEST(DictionaryText, MergeMatchesThePlainRulesOnRandomText) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // The stored lists may already hold a word twice (in other cases): the first one counts.
        const Dictionary current = plain_merge(Dictionary{}, random_text(rng, static_cast<int>(rng() % 20))).dictionary;
        Dictionary doubled = current;
        for (const auto& t : current.vocabulary) doubled.vocabulary.push_back(text::to_lower(t));
        for (const auto& r : current.replacements) doubled.replacements.push_back({r.heard, r.write + "!"});
        for (const Dictionary& start : {current, doubled}) {
            const std::string text = random_text(rng, static_cast<int>(rng() % 60));
            auto got = parse_dictionary_text(start, text);
            auto want = plain_merge(start, text);
            ASSERT_EQ(got.count, want.count) << text;
            ASSERT_EQ(got.dictionary, want.dictionary) << text;
        }
    }
}

TEST(DictionaryText, LongImportTakesTimeInProportion) {
    // 200,000 new lines and as many again already known: the merge looks each line up once.
    std::string text;
    Dictionary current;
    for (int i = 0; i < 100000; ++i) {
        text += "Term" + std::to_string(i) + "\nheard" + std::to_string(i) + " => write" + std::to_string(i) + "\n";
        current.vocabulary.push_back("known" + std::to_string(i));
        current.replacements.push_back({"said" + std::to_string(i), "w"});
    }
    text += text;
    // This thread's processor time: the machine's other work slows the wall clock, not this.
    const double t0 = testkit::thread_seconds();
    auto m = parse_dictionary_text(current, text);
    const double took = testkit::thread_seconds() - t0;
    EXPECT_EQ(m.count, 200000u);
    EXPECT_EQ(m.dictionary.vocabulary.size(), 200000u);
    EXPECT_EQ(m.dictionary.replacements[150000].heard, "heard50000");
    EXPECT_LT(took, 5.0);
}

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
