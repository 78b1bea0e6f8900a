#include "notes/summary.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "llm/providers.hpp"
#include "net/runtime.hpp"
#include "notes/edit.hpp"
#include "notes/exclude.hpp"
#include "notes/model_chain.hpp"
#include "notes/store.hpp"
#include "notes/summary_prompt.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

std::string note_text(int64_t id) { return "note " + std::to_string(id); }

// Whether a redo job is still the note's latest; a broken generation map counts as replaced.
bool redo_current(NotesEngine& engine, const NoteJob& job) {
    if (job.kind != NoteJob::Kind::RedoSummary || job.asked) return true;
    auto g = engine.core->summary_generations.lock();
    if (!g) return false;
    auto it = (*g)->find(job.note_id);
    return (it == (*g)->end() ? 0 : it->second) == job.generation;
}

std::vector<std::string> existing_tags(NotesCore& core) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return {};
    auto names = tag_names(***g);
    if (!names) return {};
    return std::move(*names);
}

bool has(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// An edit whose missing note is no failure; a failed save is.
Result<bool> update(NotesEngine& engine, int64_t id, const Change& change) {
    auto r = edit_note(engine, id, change);
    if (!r) return Error(r.error().message);
    return r->has_value();
}

uint64_t ms_since(Clock& clock, Clock::SteadyPoint start) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    return d < 0 ? 0 : static_cast<uint64_t>(d);
}

}  // namespace

Template summary_template(const settings::Settings& s, const std::string& note_template) {
    for (const auto& t : s.notes.templates)
        if (t.id == note_template) return t;
    for (const auto& t : s.notes.templates)
        if (t.id == s.notes.template_id) return t;
    return default_template();
}

NamesMap summary_names(const std::vector<Speaker>& speakers) {
    NamesMap out;
    for (const auto& sp : speakers) {
        std::string name = text::trim(sp.name);
        out[sp.key] = name.empty() ? "Speaker " + std::to_string(sp.number) : name;
    }
    return out;
}

void store_summary(Note& note, const SummaryToStore& s) {
    const summary::Reply& r = s.reply;
    note.template_id = s.templ.id;
    if (r.summary_md.empty()) note.summary.reset();
    else note.summary = stored_summary(r.summary_md, r.action_items, s.own_label);
    note.summary_names = summary_names(note.speakers);
    note.action_items = r.action_items;
    if (!r.title.empty()) {
        note.topic = r.title;
        if (note.title_source != "user" && note.title_source != "app") {
            note.title = r.title;
            note.title_source = "ai";
        }
    }
    for (const auto& t : s.templ.tags) {
        auto tag = clean_tag(t);
        if (tag && !has(note.tags, *tag)) note.tags.push_back(*tag);
    }
    if (s.auto_tag) {
        std::vector<std::string> taken;
        for (const auto& t : r.tags) {
            if (taken.size() == 3) break;
            auto tag = clean_tag(t);
            if (!tag || !has(s.existing_tags, *tag) || has(note.tags, *tag) || has(taken, *tag)) continue;
            taken.push_back(*tag);
        }
        note.tags.insert(note.tags.end(), taken.begin(), taken.end());
        std::optional<std::string> suggested = r.suggested_tag ? clean_tag(*r.suggested_tag) : std::nullopt;
        if (suggested && (has(s.existing_tags, *suggested) || has(note.tags, *suggested))) suggested.reset();
        note.suggested_tag = suggested;
    }
    note.llm = s.label;
    note.error.reset();
    note.summary_edited = false;
    note.summary_stale = false;
    note.exclusions.notice.reset();
    note.exclusions.pending.reset();
}

Result<SummaryEnd> summarize_note(NotesEngine& engine, const NoteJob& job) {
    const int64_t id = job.note_id;
    if (!redo_current(engine, job)) {
        log::info(kTarget, note_text(id) + ": summary redo dropped (undone or replaced)");
        return SummaryEnd::Skipped;
    }
    const settings::Settings s = engine.settings();
    auto note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    if (!job.template_id.empty()) note->template_id = job.template_id;
    const Template templ = summary_template(s, note->template_id);

    auto candidates = llm::candidates(s, job.llm, job.model);
    if (!candidates) {
        const std::string why = candidates.error();
        log::info(kTarget, note_text(id) + ": no summary (" + why + ")");
        TRY(auto found, update(engine, id, [&](Note& n) {
            n.template_id = templ.id;
            n.error = why;
        }));
        (void)found;
        return SummaryEnd::Skipped;
    }
    TRY(auto found, update(engine, id, [](Note& n) { n.stage = "summarizing"; }));
    if (!found) return SummaryEnd::Skipped;

    SummaryPromptInput in;
    in.user_label = own_label(s.profile.name);
    in.vocabulary = s.dictionary.vocabulary;
    in.existing_tags = existing_tags(*engine.core);
    in.summarize = templ.summarize;
    const std::string system = summary_system_prompt(templ, in);
    const std::string user = summary_user_message(*note, in.existing_tags);

    Clock& clock = *engine.core->clock;
    const auto start = clock.now();
    net::Runtime& runtime = engine.services.runtime ? *engine.services.runtime : net::shared_runtime();
    auto answer = ask_llm_for_summary(runtime, engine.services.http, s.llm.custom, *candidates, system, user);
    if (!answer) {
        if (answer.error().stopped) return SummaryEnd::Stopped;
        return Error(answer.error().text);
    }
    if (!redo_current(engine, job)) {
        log::info(kTarget, note_text(id) + ": summary redo dropped after the reply (undone or replaced)");
        return SummaryEnd::Skipped;
    }
    SummaryToStore store;
    store.reply = summary::parse_reply(answer->text);
    log::info(kTarget, note_text(id) + ": summary in " + std::to_string(ms_since(clock, start)) + " ms (" +
                           answer->provider + " " + answer->model + "), " +
                           std::to_string(store.reply.summary_md.size()) + " chars, " +
                           std::to_string(store.reply.action_items.size()) + " action items");
    store.templ = templ;
    store.label = llm::provider_name(answer->provider, s.llm.custom) + " \u00b7 " + answer->model;
    if (answer->first_failure) store.label += " (fallback: " + *answer->first_failure + ")";
    store.own_label = in.user_label;
    store.auto_tag = s.notes.auto_tag;
    store.existing_tags = in.existing_tags;
    TRY(auto stored, update(engine, id, [&](Note& n) { store_summary(n, store); }));
    if (!stored) return SummaryEnd::Skipped;
    if (engine.services.refresh_outbox) engine.services.refresh_outbox(id);
    return SummaryEnd::Stored;
}

Status mark_ready(NotesEngine& engine, int64_t id) {
    TRY(auto found, update(engine, id, [](Note& n) {
        n.status = "ready";
        n.stage.reset();
    }));
    if (!found) return Error(kNoteNotFound);
    return {};
}

Status queue_summary_redo(NotesEngine& engine, int64_t id, const std::optional<std::string>& template_id,
                          const std::optional<std::string>& provider, const std::string& model) {
    auto note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    if (note->status == "recording") return Error(exclude::kWaitUntilReady);
    TRY(auto found, update(engine, id, [](Note& n) {
        n.status = "processing";
        n.stage = "summarizing";
        n.error.reset();
    }));
    if (!found) return Error(kNoteNotFound);
    NoteJob job;
    job.kind = NoteJob::Kind::RedoSummary;
    job.note_id = id;
    job.template_id = template_id.value_or("");
    job.asked = true;
    job.llm = provider;
    job.model = model;
    if (engine.services.queue_note) engine.services.queue_note(std::move(job));
    return {};
}

}  // namespace mondrel::notes
