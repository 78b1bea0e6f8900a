#pragma once
// The dictionary as a plain text file: the writer the export commands (and the settings archive)
// use, and the lenient reader that merges such a text into a dictionary.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace mondrel::commands {

// Two comment lines, one term per line, an empty line, a comment line and one "heard => write"
// line per replacement; LF line ends, the last line included. Nothing is escaped.
std::string dictionary_text(const settings::Dictionary& d);

struct MergedDictionary {
    settings::Dictionary dictionary;
    uint64_t count = 0;  // entries added or changed
};

// Merges the text into a copy of `current`: comments ("#") and blank lines are skipped; a line
// with "=>" (else "→") is a replacement, any other line a term. Terms and heard texts already
// there (ignoring ASCII case) are kept as stored; a known heard text with another write text
// takes the new write text. Nothing is removed.
MergedDictionary parse_dictionary_text(const settings::Dictionary& current, std::string_view text);

}  // namespace mondrel::commands
