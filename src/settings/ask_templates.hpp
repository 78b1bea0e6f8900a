#pragma once
// Ask templates: how an answer of Ask is shaped (how many passages it reads, how far back it
// looks, which model writes it, extra search words, newest first, its instructions and its
// "## " sections). Eight ship with the program; the user's list lives in search.templates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "settings/templates.hpp"

namespace mondrel::settings {

struct AskTemplate {
    std::string id;
    std::string name;
    std::string description;
    std::string instructions;
    std::vector<TemplateSection> sections;
    uint32_t passages = 0;
    std::string window;
    bool recency = false;
    std::string model;
    std::string hints;
    bool builtin = false;

    // Reads a template by the settings reading rules (no repairs).
    static Result<AskTemplate> from_json(const nlohmann::json& v);

    static const Record<AskTemplate>& record();
    bool operator==(const AskTemplate&) const = default;
};

}  // namespace mondrel::settings

namespace mondrel::search::templates {

using settings::AskTemplate;

// A built-in template: copies of the given values with builtin set.
AskTemplate make_builtin(std::string id, std::string name, std::string description, std::string instructions,
                         std::vector<settings::TemplateSection> sections, uint32_t passages, std::string window,
                         bool recency, std::string model, std::string hints);

// The eight built-in templates, fresh copies, in the order quick, deep, briefing, latest, owes,
// decisions, prep, exec.
std::vector<AskTemplate> builtin();

// Whether the id is one of the built-in ids (exact).
bool is_builtin_id(std::string_view id);

// What loading settings.json does to the list: every built-in whose id is missing is put back at
// its own position (or at the end of a shorter list); then every template with a built-in id is
// marked built in, passages 0 become 10, an empty window "any" and an empty model "quick".
void complete_and_repair(std::vector<AskTemplate>& list);

// One template from a command's JSON text. A key given twice fails with "duplicate field `k`".
Result<AskTemplate> from_text(std::string_view text);

// The template for a question: the requested id (trimmed) when not empty, else "deep" for a deep
// answer or "quick"; looked up in the stored list (first match), then among the built-ins, else
// the built-in "deep" or "quick".
AskTemplate pick(const std::vector<AskTemplate>& stored, std::string_view requested_id, bool deep);

// The answer instructions given to the language model. `today` is written as given
// ("YYYY-MM-DD"); a blank user name reads "the person asking".
std::string answer_prompt(const AskTemplate& t, std::string_view user_name, std::string_view today,
                          bool newest_first);

// The fixed texts of the answer instructions.
extern const char* const kNoNameLabel;     // "the person asking"
extern const char* const kSectionsHeader;  // 146 bytes
extern const char* const kBrevity;         // 20 bytes
extern const char* const kNewestFirst;     // 258 bytes
extern const char* const kHowToAnswer;     // 439 bytes
extern const char* const kAboutPeople;     // 203 bytes
extern const char* const kNotFound;        // 35 bytes: "I couldn't find that in your notes."

}  // namespace mondrel::search::templates
