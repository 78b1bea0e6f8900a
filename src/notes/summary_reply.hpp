#pragma once
// Reading a model's summary answer, and the stored summary's layout: "## Your action items"
// first, then the model's Markdown with its action-items section written from the structured
// items. None of these fail: an answer that isn't the asked-for JSON becomes the summary text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/action_items.hpp"
#include "notes/note.hpp"

namespace mondrel::notes {

namespace summary {

// The answer as asked for; every field is empty when absent.
struct Reply {
    std::string title;
    std::string summary_md;
    std::vector<ActionItem> action_items;
    std::vector<std::string> tags;
    std::optional<std::string> suggested_tag;
    bool operator==(const Reply&) const = default;
};

// The one JSON object between the first "{" and the last "}", else the whole answer (code
// fences taken off) as the summary; then tidied.
Reply parse_reply(std::string_view answer);
// Title without white space, quotes, '#', apostrophes or '*' around it; summary trimmed; items
// with a blank task dropped.
Reply tidy_reply(Reply r);

}  // namespace summary

// The stored summary: the user's own items ("None." without any), an empty line, the model's
// Markdown rewritten.
std::string stored_summary(const std::string& summary_md, const std::vector<ActionItem>& items,
                           std::string_view own_label);

}  // namespace mondrel::notes
