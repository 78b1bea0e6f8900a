#pragma once
// The action-items section of a summary: which headings open one, the lines of the older form
// (" · false" / " · true" at the end), and the section written again from a note's action items.
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"

namespace mondrel::notes {

// A "## " heading whose text, without its leading '#' characters and surrounding white space and
// lower-cased, contains "action item" and does not begin with "your ".
bool is_action_items_heading(std::string_view line);

// Whether a line of an action-items section, without its trailing white space, ends in
// " · false" or " · true".
bool has_old_action_lines(std::string_view summary);

// The summary whose action-items sections list `items` as "- [ ] task · owner · due" lines (the
// owner "you", "me" or an item of the user's shown as `own_label`). Without items the sections
// keep their lines, less a trailing " · false" or " · true". Runs of blank lines become one; the
// result is trimmed.
std::string render_action_items(std::string_view summary, const std::vector<ActionItem>& items,
                                 std::string_view own_label);

}  // namespace mondrel::notes
