#pragma once
// Questions about one meeting: a stored note (its summary, image captions and transcript) or the
// meeting being recorded (its live transcript and the sections its notes will have), answered by
// the question model chain. Both block the calling thread until a model answers.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/live/live.hpp"
#include "notes/model_chain.hpp"

namespace mondrel::notes {

inline constexpr const char* kNothingTranscribed = "Nothing has been transcribed yet";

// The system and user texts of a question about a stored note.
struct AskTexts {
    std::string system;
    std::string user;
};
AskTexts note_question(const Note& note, const std::string& own_label, const std::string& question);
// One line "[clock] label: text" per live line, joined by "\n".
std::string live_transcript_text(const live::LiveFields& f);

// "Note not found", the candidates' error, or the first failure's sentence.
Result<Answer, std::string> ask_note(NotesEngine& engine, int64_t id, const std::string& question,
                                     const std::optional<std::string>& llm, const std::string& model);
// "Not recording", "Note not found", "Nothing has been transcribed yet", the poisoned-lock text,
// the candidates' error, or the first failure's sentence.
Result<Answer, std::string> ask_live(NotesEngine& engine, const std::string& question,
                                     const std::optional<std::string>& llm, const std::string& model);

// {"text", "by", "after"}.
json::OJson answer_json(const Answer& a);

}  // namespace mondrel::notes
