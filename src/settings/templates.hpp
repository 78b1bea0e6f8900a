#pragma once
// Note templates: what a meeting note's summary holds, the tags a new note starts with, whether
// the computer's sound is recorded, and how exports are branded. Stored in the notes section of
// the settings (notes.templates); "Meeting Notes" is built in and is the fallback.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::settings {

template <class R>
struct Record;

// One "## " section of a summary. Also the section record of the Ask templates.
struct TemplateSection {
    std::string heading;
    std::string instruction;

    static const Record<TemplateSection>& record();
    bool operator==(const TemplateSection&) const = default;
};

inline constexpr const char* kDefaultFooterText = "Notes prepared with Quevra Voice";

// How exports of a template's notes look. Defaults apply only to missing keys: an empty
// placement or footer text given in the file stays empty.
struct Branding {
    std::string logo;
    std::string logo_dark;
    std::string placement = "left";
    uint32_t height = 48;
    std::string header;
    std::string header_line;
    std::string accent;
    bool footer = false;
    std::string footer_text = kDefaultFooterText;

    static const Record<Branding>& record();
    bool operator==(const Branding&) const = default;
};

struct Template {
    std::string id;
    std::string name;
    std::string icon;
    std::string description;
    std::vector<TemplateSection> sections;
    std::string rules;
    std::vector<std::string> tags;
    bool capture_system = false;
    bool summarize = false;
    std::string language;
    std::string instructions;
    bool builtin = false;
    Branding branding;

    static const Record<Template>& record();
    bool operator==(const Template&) const = default;
};

struct Settings;

}  // namespace mondrel::settings

namespace mondrel::notes {

using settings::Branding;
using settings::Template;
using settings::TemplateSection;

inline constexpr const char* kBuiltinTemplateId = "meeting-notes";

// The rules every built-in template carries (four lines, 373 bytes), and the earlier default
// (its first three lines, 181 bytes) that loading settings upgrades.
const std::string& default_rules();
const std::string& previous_default_rules();

// A template that ships with the program: the given texts, the default rules, capture_system,
// summarize and builtin on, the default branding.
Template builtin_template(std::string id, std::string name, std::string icon, std::string description,
                          std::vector<TemplateSection> sections, std::vector<std::string> tags);

// The built-in "Meeting Notes" template.
Template default_template();

// The template of a new note: the stored one named by notes.template, else the stored
// "meeting-notes", else the built-in one. The first match in list order wins.
Template new_note_template(const settings::Settings& snapshot);

// One template from a command's JSON text. A key given twice fails with "duplicate field `k`".
Result<Template> template_from_text(std::string_view text);

}  // namespace mondrel::notes
