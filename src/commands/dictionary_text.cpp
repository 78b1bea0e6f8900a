#include "commands/dictionary_text.hpp"

#include "core/text.hpp"

namespace mondrel::commands {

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
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = text::trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t sep = line.find("=>");
        size_t sep_len = 2;
        if (sep == std::string::npos) {
            sep = line.find("\u2192");
            sep_len = std::string_view("\u2192").size();
        }
        if (sep == std::string::npos) {
            bool known = false;
            for (const auto& term : vocabulary) known = known || text::ascii_iequals(term, line);
            if (known) continue;
            vocabulary.push_back(line);
            ++m.count;
            continue;
        }
        std::string heard = text::trim(std::string_view(line).substr(0, sep));
        std::string write = text::trim(std::string_view(line).substr(sep + sep_len));
        if (heard.empty() || write.empty()) continue;
        settings::Replacement* found = nullptr;
        for (auto& r : replacements)
            if (!found && text::ascii_iequals(r.heard, heard)) found = &r;
        if (!found) {
            replacements.push_back({std::move(heard), std::move(write)});
            ++m.count;
        } else if (found->write != write) {
            found->write = std::move(write);
            ++m.count;
        }
    }
    return m;
}

}  // namespace mondrel::commands
