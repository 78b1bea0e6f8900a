#pragma once
// The summary step of the notes worker: a note's template, the request, one walk down the model
// chain, and the answer stored in the note, its folder and notes.db. Also the step that makes a
// processed note ready and the queueing of a new summary on the user's request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "notes/engine.hpp"
#include "notes/summary_reply.hpp"
#include "settings/templates.hpp"

namespace mondrel::notes {

// How a summary step that did not fail ended.
enum class SummaryEnd {
    Stored,   // the answer is in the note
    Skipped,  // a redo overtaken, no model set up (the note says so), or the note went away
    Stopped,  // the program's stop cut the request off: leave the note for the next start
};

// Runs on the notes-process thread, one job at a time: the summary of a finished recording
// (`Finish`) or a summary job. The error is the sentence to mark the note failed with: "Note
// not found", the first model's failure, or a save that failed. Never holds the notes-db lock
// across the model call.
Result<SummaryEnd> summarize_note(NotesEngine& engine, const NoteJob& job);

// Status "ready", no stage (the error is left as it is). "Note not found", or the failed
// save's sentence.
Status mark_ready(NotesEngine& engine, int64_t id);

// The note shows "processing"/"summarizing" at once and a summary job with the user's choices
// goes on the processing queue. A missing note is "Note not found" and a note still being
// recorded "Wait until the note is ready."; neither queues anything.
Status queue_summary_redo(NotesEngine& engine, int64_t id, const std::optional<std::string>& template_id,
                          const std::optional<std::string>& provider, const std::string& model);

// The template a summary uses: the note's, else the default one named in the settings, else
// the built-in one (first match in list order).
Template summary_template(const settings::Settings& s, const std::string& note_template);

// Speaker key to name (trimmed, else "Speaker {number}").
NamesMap summary_names(const std::vector<Speaker>& speakers);

// What storing an answer needs besides the note.
struct SummaryToStore {
    Template templ;
    summary::Reply reply;
    std::string label;  // which model wrote it
    std::string own_label;
    bool auto_tag = true;
    std::vector<std::string> existing_tags;  // as given to the model
};
// The answer written into the note (template, summary, names, items, title or topic, tags,
// label; error, edit marks and the exclusion notices cleared).
void store_summary(Note& note, const SummaryToStore& s);

}  // namespace mondrel::notes
