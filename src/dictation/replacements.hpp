#pragma once
// The user's dictionary replacements: a phrase as the recogniser tends to hear it and the text
// to write instead, applied to dictated text as whole-word, case-insensitive patterns.
#include <string>
#include <string_view>
#include <vector>

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::dictation {

// One entry of the dictionary's replacement list.
struct Replacement {
    std::string heard;
    std::string write;
    bool operator==(const Replacement&) const = default;
};

// Rewrites `text` with the entries whose `heard` is not blank, longest `heard` (in bytes, trimmed)
// first, entries of equal length in list order, each on the result of the one before. The words
// of `heard` match literally with any run of white space between them, ignoring case by the
// Unicode rules, with a word boundary at each end that is a letter or number; every match is
// replaced by `write` exactly as stored. An entry whose pattern can't be built is skipped; text
// that isn't well-formed UTF-8 comes back unchanged. Never fails.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements);

// The dictionary section's replacement list.
std::vector<Replacement> replacements_of(const settings::Settings& s);

}  // namespace mondrel::dictation
