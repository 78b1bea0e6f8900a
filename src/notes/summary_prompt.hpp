#pragma once
// The two texts of a summary request: the system prompt (the reply's JSON form and every
// writing rule, from the note's template) and the user message (existing tags, pictures, typed
// notes and the transcript). The template editor previews both, joined.
#include <string>
#include <vector>

#include "notes/note.hpp"
#include "settings/templates.hpp"

namespace mondrel::notes {

// What the system prompt takes besides the template.
struct SummaryPromptInput {
    std::string user_label;               // how the user's own lines are labelled
    std::vector<std::string> vocabulary;  // spellings, as stored
    std::vector<std::string> existing_tags;
    bool summarize = true;                // the template asks for a written summary
};

// The sentence every prompt carries once, added unless the template's rules already hold it.
extern const char* const kProfessionalRule;

std::string summary_system_prompt(const Template& t, const SummaryPromptInput& in);
std::string summary_user_message(const Note& note, const std::vector<std::string>& existing_tags);
// "SYSTEM\n{system}\n\nUSER\n{user}", the user message with the input's existing tags.
std::string prompt_preview(const Template& t, const Note& note, const SummaryPromptInput& in);

// Splits at "\n" as the model's texts are read line by line: a "\r" before the break goes with
// it, and a break at the very end gives no empty last line.
std::vector<std::string> text_lines(const std::string& s);

}  // namespace mondrel::notes
