#include "dictation/replacements.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {

namespace {

bool is_ascii_alnum(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Makes a word match literally: every ASCII character that isn't a letter or digit gets a
// backslash, which in this syntax always stands for the character itself.
void append_escaped(std::string& out, std::string_view word) {
    for (char ch : word) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 && !is_ascii_alnum(b)) out.push_back('\\');
        out.push_back(ch);
    }
}

// The pattern of one trimmed, non-empty `heard`.
std::string pattern_for(const std::string& heard) {
    std::u32string cps = text::decode(heard);
    std::string pat;
    if (text::is_alphanumeric(cps.front())) pat += "\\b";
    bool first = true;
    for (const auto& word : text::split_whitespace(heard)) {
        if (!first) pat += "\\s+";
        first = false;
        append_escaped(pat, word);
    }
    if (text::is_alphanumeric(cps.back())) pat += "\\b";
    return pat;
}

// Replaces every match of the pattern in `subject` with `write` taken literally. nullopt when
// the pattern doesn't compile or the substitution fails.
std::optional<std::string> substitute(const std::string& pattern, const std::string& subject, const std::string& write) {
    auto replaced = Regex(pattern, RegexOptions{.caseless = true}).replace_all(subject, write);
    if (!replaced) return std::nullopt;
    return std::move(replaced->text);
}

}  // namespace

std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements) {
    std::string result(text);
    if (replacements.empty() || result.empty() || !text::is_utf8(result)) return result;

    struct Entry {
        std::string heard;  // trimmed
        const std::string* write;
    };
    std::vector<Entry> entries;
    for (const auto& r : replacements) {
        if (!text::is_utf8(r.heard)) continue;  // no pattern can be built from it
        std::string heard = text::trim(r.heard);
        if (!heard.empty()) entries.push_back({std::move(heard), &r.write});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.heard.size() > b.heard.size(); });

    for (const auto& e : entries) {
        if (auto next = substitute(pattern_for(e.heard), result, *e.write)) result = std::move(*next);
    }
    return result;
}

std::vector<Replacement> replacements_of(const settings::Settings& s) {
    std::vector<Replacement> out;
    for (const auto& r : s.dictionary.replacements) out.push_back({r.heard, r.write});
    return out;
}

}  // namespace mondrel::dictation
