#include "commands/dictionary_text.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace mondrel::commands {

namespace {

// text::trim, without its decoding for the usual all-ASCII line: the only ASCII white space
// is tab to carriage return and the space.
std::string trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return text::trim(s);
    size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::string dictionary_text(const settings::Dictionary& d) {
    std::string out = "# Quevra Voice dictionary\n# Vocabulary: one term per line\n";
    for (const auto& term : d.vocabulary) out += term + "\n";
    out += "\n# Replacements: heard => write\n";
    for (const auto& r : d.replacements) out += r.heard + " => " + r.write + "\n";
    return out;
}

MergedDictionary parse_dictionary_text(const settings::Dictionary& current, std::string_view text) {
    MergedDictionary m{current, 0};
    auto& vocabulary = m.dictionary.vocabulary;
    auto& replacements = m.dictionary.replacements;
    // The terms known so far, and where each heard text stands (its first entry, should the stored
    // list hold it twice), so that each line costs one lookup however long the dictionary is.
    std::unordered_set<std::string> terms;
    terms.reserve(vocabulary.size());
    for (const auto& term : vocabulary) terms.insert(text::ascii_lower(term));
    std::unordered_map<std::string, size_t> heard_at;
    heard_at.reserve(replacements.size());
    for (size_t i = 0; i < replacements.size(); ++i) heard_at.try_emplace(text::ascii_lower(replacements[i].heard), i);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t sep = line.find("=>");
        size_t sep_len = 2;
        if (sep == std::string::npos) {
            sep = line.find("\u2192");
            sep_len = std::string_view("\u2192").size();
        }
        if (sep == std::string::npos) {
            if (!terms.insert(text::ascii_lower(line)).second) continue;
            vocabulary.push_back(line);
            ++m.count;
            continue;
        }
        std::string heard = trim(std::string_view(line).substr(0, sep));
        std::string write = trim(std::string_view(line).substr(sep + sep_len));
        if (heard.empty() || write.empty()) continue;
        const auto [at, added] = heard_at.try_emplace(text::ascii_lower(heard), replacements.size());
        if (added) {
            replacements.push_back({std::move(heard), std::move(write)});
            ++m.count;
        } else if (auto& found = replacements[at->second]; found.write != write) {
            found.write = std::move(write);
            ++m.count;
        }
    }
    return m;
}

}  // namespace mondrel::commands
