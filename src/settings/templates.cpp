#include "settings/templates.hpp"

#include "core/text.hpp"
#include "settings/codec.hpp"

namespace mondrel::notes {

namespace {
const char* const kRuleLines[] = {
    "If a section has nothing in the transcript, write \"Not discussed\". Never invent.",
    "Attribute statements to speakers only when the transcript labels them.",
    "Use the Dictionary spellings.",
    "Stay professional about people: say what they said, asked, decided or did. No emotional or character "
    "labels on named colleagues (\"upset\", \"emotional\", \"difficult\"); quote their words instead.",
};

std::string join_lines(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += '\n';
        out += kRuleLines[i];
    }
    return out;
}
}  // namespace

const std::string& default_rules() {
    static const std::string text = join_lines(4);
    return text;
}

const std::string& previous_default_rules() {
    static const std::string text = join_lines(3);
    return text;
}

Template builtin_template(std::string id, std::string name, std::string icon, std::string description,
                          std::vector<TemplateSection> sections, std::vector<std::string> tags) {
    Template t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.icon = std::move(icon);
    t.description = std::move(description);
    t.sections = std::move(sections);
    t.rules = default_rules();
    t.tags = std::move(tags);
    t.capture_system = true;
    t.summarize = true;
    t.builtin = true;
    return t;
}

Template default_template() {
    return builtin_template(
        kBuiltinTemplateId, "Meeting Notes", "notes", "Overview, discussion, decisions, action items and open questions.",
        {
            {"Overview", "Two or three sentences: what the meeting was for and where it landed."},
            {"Key discussion points", "The main topics, one bullet each, with who raised them."},
            {"Decisions", "Each decision made, one bullet each."},
            {"Action items", "Task \u00b7 owner \u00b7 due date. List the user's own items first under \"Yours\"."},
            {"Open questions", "Questions raised and not answered."},
        },
        {});
}

Template new_note_template(const settings::Settings& snapshot) {
    const auto& list = snapshot.notes.templates;
    for (const auto& t : list)
        if (t.id == snapshot.notes.template_id) return t;
    for (const auto& t : list)
        if (t.id == kBuiltinTemplateId) return t;
    return default_template();
}

Result<Template> template_from_text(std::string_view text) {
    return settings::deserialize_text<Template>(text);
}

}  // namespace mondrel::notes

namespace mondrel::settings {

// Built-in templates still holding the earlier default rules get the current ones. Runs on
// settings read from a file only, never on the front end's copy.
void upgrade_builtin_rules(Settings& s) {
    const std::string& previous = notes::previous_default_rules();
    for (auto& t : s.notes.templates) {
        if (!t.builtin) continue;
        std::string lf;
        lf.reserve(t.rules.size());
        for (size_t i = 0; i < t.rules.size(); ++i) {
            if (t.rules[i] == '\r' && i + 1 < t.rules.size() && t.rules[i + 1] == '\n') continue;
            lf += t.rules[i];
        }
        if (text::trim(lf) == previous) t.rules = notes::default_rules();
    }
}

}  // namespace mondrel::settings
