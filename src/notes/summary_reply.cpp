#include "notes/summary_reply.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "notes/summary_prompt.hpp"

namespace mondrel::notes {

namespace summary {

namespace {

using json::Json;

constexpr std::string_view kFence = "```";
constexpr std::string_view kDot = " \u00b7 ";

// Reads the cut-out object; none when it isn't exactly one object of the Reply's fields.
std::optional<Reply> read_object(std::string_view text) {
    auto parsed = json::parse(text);  // a key given twice is refused
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& o = *parsed;
    Reply r;
    auto text_field = [&](const char* key, std::string& out) {
        auto it = o.find(key);
        if (it == o.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text_field("title", r.title) || !text_field("summary_md", r.summary_md)) return std::nullopt;
    if (auto it = o.find("action_items"); it != o.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& e : *it) {
            if (!e.is_object()) return std::nullopt;
            ActionItem item;
            for (auto [key, out] : {std::pair<const char*, std::string*>{"task", &item.task},
                                    {"owner", &item.owner}, {"due", &item.due}}) {
                auto f = e.find(key);
                if (f == e.end()) continue;
                if (!f->is_string()) return std::nullopt;
                *out = f->get<std::string>();
            }
            if (auto f = e.find("mine"); f != e.end()) {
                if (!f->is_boolean()) return std::nullopt;
                item.mine = f->get<bool>();
            }
            r.action_items.push_back(std::move(item));
        }
    }
    if (auto it = o.find("tags"); it != o.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& t : *it) {
            if (!t.is_string()) return std::nullopt;
            r.tags.push_back(t.get<std::string>());
        }
    }
    if (auto it = o.find("suggested_tag"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        r.suggested_tag = it->get<std::string>();
    }
    return r;
}

std::string_view strip_prefixes(std::string_view s, std::string_view p) {
    while (!p.empty() && s.substr(0, p.size()) == p) s.remove_prefix(p.size());
    return s;
}

bool is_title_mark(char c) { return c == '"' || c == '#' || c == '\'' || c == '*'; }

}  // namespace

Reply parse_reply(std::string_view answer) {
    const std::string whole = text::trim(text::to_utf8_lossy(answer));
    size_t open = whole.find('{');
    size_t close = whole.rfind('}');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        if (auto r = read_object(std::string_view(whole).substr(open, close - open + 1))) return tidy_reply(std::move(*r));
    }
    std::string_view rest = strip_prefixes(whole, "```markdown");
    rest = strip_prefixes(rest, kFence);
    while (rest.size() >= kFence.size() && rest.substr(rest.size() - kFence.size()) == kFence)
        rest.remove_suffix(kFence.size());
    Reply r;
    r.summary_md = text::trim(rest);
    return tidy_reply(std::move(r));
}

Reply tidy_reply(Reply r) {
    std::string title = text::trim(r.title);
    std::string_view t = title;
    while (!t.empty() && is_title_mark(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_title_mark(t.back())) t.remove_suffix(1);
    r.title = text::trim(t);
    r.summary_md = text::trim(r.summary_md);
    std::vector<ActionItem> kept;
    for (auto& item : r.action_items)
        if (!text::trim(item.task).empty()) kept.push_back(std::move(item));
    r.action_items = std::move(kept);
    return r;
}

}  // namespace summary

std::string stored_summary(const std::string& summary_md, const std::vector<ActionItem>& items,
                           std::string_view own_label) {
    std::string out = "## Your action items\n";
    bool any = false;
    for (const auto& item : items) {
        if (!item.mine) continue;
        any = true;
        std::string task = text::trim(item.task);
        std::string due = text::trim(item.due);
        out += due.empty() ? "- [ ] " + task + "\n" : "- [ ] " + task + " (due " + due + ")\n";
    }
    if (!any) out += "None.\n";
    out += "\n";
    out += render_action_items(summary_md, items, own_label);
    return out;
}

}  // namespace mondrel::notes
