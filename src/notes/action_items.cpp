#include "notes/action_items.hpp"

#include <initializer_list>

#include "core/text.hpp"

namespace mondrel::notes {

namespace {

constexpr std::string_view kOldFalse = " \u00b7 false";
constexpr std::string_view kOldTrue = " \u00b7 true";

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t from = 0;
    while (true) {
        const size_t end = text.find('\n', from);
        std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return lines;
}

bool is_heading(std::string_view line) { return text::starts_with(line, "## "); }

std::string item_line(const ActionItem& item, std::string_view own_label) {
    const std::string owner = text::trim(item.owner);
    std::string task = text::trim(item.task);
    if (text::starts_with(task, owner + ":")) task = text::trim(std::string_view(task).substr(owner.size() + 1));
    std::string shown = owner;
    const std::string own = text::trim(own_label);
    const bool yours = item.mine || text::ascii_iequals(owner, "you") || text::ascii_iequals(owner, "me");
    if (yours && !own.empty() && !text::ascii_iequals(own, "me")) shown = own;
    const std::string due = text::trim(item.due);
    std::string line = "- [ ] ";
    bool first = true;
    for (const std::string* part : std::initializer_list<const std::string*>{&task, &shown, &due}) {
        if (part->empty()) continue;
        if (!first) line += " \u00b7 ";
        line += *part;
        first = false;
    }
    return line;
}

}  // namespace

bool is_action_items_heading(std::string_view line) {
    if (!is_heading(line)) return false;
    size_t i = 0;
    while (i < line.size() && line[i] == '#') ++i;
    const std::string heading = text::to_lower(text::trim(line.substr(i)));
    return heading.find("action item") != std::string::npos && !text::starts_with(heading, "your ");
}

bool has_old_action_lines(std::string_view summary) {
    bool inside = false;
    for (std::string_view line : split_lines(summary)) {
        if (is_heading(line)) {
            inside = is_action_items_heading(line);
            continue;
        }
        if (!inside) continue;
        const std::string trimmed = text::trim(line);
        if (text::ends_with(trimmed, kOldFalse) || text::ends_with(trimmed, kOldTrue)) return true;
    }
    return false;
}

std::string render_action_items(std::string_view summary, const std::vector<ActionItem>& items,
                                std::string_view own_label) {
    std::vector<std::string> out;
    bool inside = false;
    for (std::string_view line : split_lines(summary)) {
        if (is_heading(line)) {
            if (!items.empty() && inside) out.emplace_back();
            out.emplace_back(line);
            inside = is_action_items_heading(line);
            if (inside)
                for (const ActionItem& item : items) out.push_back(item_line(item, own_label));
            continue;
        }
        if (!inside) {
            out.emplace_back(line);
        } else if (items.empty()) {
            if (text::ends_with(line, kOldFalse)) line.remove_suffix(kOldFalse.size());
            else if (text::ends_with(line, kOldTrue)) line.remove_suffix(kOldTrue.size());
            out.emplace_back(line);
        }
    }
    // Joined with every run of blank lines made one blank line, in one pass: taking one break at a
    // time out of the joined text moved the whole rest of it for each.
    std::string joined;
    size_t breaks = 0;  // line breaks in a row at the end of `joined`
    auto put = [&](std::string_view piece) {
        for (char c : piece) {
            if (c != '\n') breaks = 0;
            else if (++breaks > 2) continue;
            joined.push_back(c);
        }
    };
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) put("\n");
        put(out[i]);
    }
    return text::trim(joined);
}

}  // namespace mondrel::notes
