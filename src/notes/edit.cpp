#include "notes/edit.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "notes/files.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
constexpr int kSaveTries = 3;

// The note as stored, under the notes-db lock; none when missing, unreadable or the lock is broken.
std::optional<Note> load_stored(NotesCore& core, int64_t id) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return std::nullopt;
    auto r = load_note(***g, id);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

// Writes the folder; answers the folder text to take over, or none after a logged failure.
std::optional<std::string> write_folder(const Note& note, const files::Templates& templates, Clock& clock) {
    auto w = files::write_note_folder(note, templates, clock);
    if (!w) {
        log::warn(kTarget, "note " + std::to_string(note.id) + " files not written: " + w.error().message);
        return std::nullopt;
    }
    return platform::display_path(*w);
}

// After a refused or failed save the folder shows the stored note again.
void restore_folder(const Note& stored, const std::string& written_folder, const files::Templates& templates,
                    Clock& clock) {
    Note shown = stored;
    shown.folder = written_folder;
    (void)write_folder(shown, templates, clock);
}

enum class SaveOutcome { Saved, Moved, Gone, Failed };

struct SaveAttempt {
    SaveOutcome outcome = SaveOutcome::Failed;
    std::optional<Note> stored;  // Moved: the row as it is now; Failed: as it was (when read)
    std::string error;
};

SaveAttempt save_if_unchanged(NotesCore& core, const Note& base, const Note& changed) {
    SaveAttempt a;
    auto g = core.db_lock.lock();
    if (!g || !**g) {
        a.error = kPoisonedText;
        return a;
    }
    sql::Db& db = ***g;
    sql::Tx tx(db);
    if (auto s = tx.begin(); !s) {
        a.error = s.error().message;
        return a;
    }
    auto now = load_note(db, base.id);
    if (!now) {
        a.error = now.error().message;
        return a;
    }
    if (!*now) {
        a.outcome = SaveOutcome::Gone;
        return a;
    }
    if (serialize_note(**now) != serialize_note(base)) {
        a.outcome = SaveOutcome::Moved;
        a.stored = std::move(**now);
        return a;
    }
    a.stored = std::move(**now);
    if (auto s = save_note(db, changed); !s) {
        a.error = s.error().message;
        return a;
    }
    if (auto s = tx.commit(); !s) {
        a.error = s.error().message;
        return a;
    }
    a.outcome = SaveOutcome::Saved;
    return a;
}

}  // namespace

EditResult edit_note(NotesEngine& engine, int64_t id, const Change& change) {
    NotesCore& core = *engine.core;
    settings::Settings settings = engine.settings();
    files::Templates templates = templates_of(settings);

    std::optional<Note> base = load_stored(core, id);
    if (!base) return std::optional<Note>();

    for (int attempt = 1;; ++attempt) {
        Note note = *base;
        bool was_ready = note.status == "ready";
        change(note);
        if (auto folder = write_folder(note, templates, *core.clock)) note.folder = *folder;
        if (engine.services.before_save) engine.services.before_save(id);
        files::test_kill_point("save note");

        SaveAttempt a = save_if_unchanged(core, *base, note);
        switch (a.outcome) {
            case SaveOutcome::Saved: {
                files::test_kill_point("saved note");
                if (was_ready && note.status == "ready") mark_note_written(core, id);
                if (engine.services.ui) emit_note_changed(*engine.services.ui, id);
                note.has_audio = false;
                return std::optional<Note>(std::move(note));
            }
            case SaveOutcome::Gone:
                files::remove_own_files(note);  // the note went while its folder was being written
                return std::optional<Note>();
            case SaveOutcome::Moved:
                if (attempt >= kSaveTries) {
                    restore_folder(*a.stored, note.folder, templates, *core.clock);
                    log::warn(kTarget, "note " + std::to_string(id) + " changed while it was being saved");
                    return Error(kChangedWhileSaving);
                }
                base = std::move(a.stored);
                continue;
            case SaveOutcome::Failed:
                log::error(kTarget, "note " + std::to_string(id) + " not saved: " + a.error);
                restore_folder(a.stored ? *a.stored : *base, note.folder, templates, *core.clock);
                return Error("Couldn't save the note: " + a.error);
        }
    }
}

PendingUndo::PendingUndo(NotesEngine& engine, int64_t id)
    : engine_(engine), id_(id), before_(load_stored(*engine.core, id)) {}

void PendingUndo::keep() {
    if (!before_) return;
    auto g = engine_.core->undo_copies.lock();
    if (!g) return;
    (**g)[id_] = std::move(*before_);
    before_.reset();
}

void keep_undo_copy(NotesEngine& engine, int64_t id) { PendingUndo(engine, id).keep(); }

std::optional<Note> undo_copy(NotesEngine& engine, int64_t id) {
    auto g = engine.core->undo_copies.lock();
    if (!g) return std::nullopt;
    auto it = (*g)->find(id);
    if (it == (*g)->end()) return std::nullopt;
    return it->second;
}

void drop_undo_copy(NotesEngine& engine, int64_t id) {
    if (auto g = engine.core->undo_copies.lock()) (*g)->erase(id);
}

uint64_t bump_summary_generation(NotesEngine& engine, int64_t id) {
    auto g = engine.core->summary_generations.lock();
    if (!g) return 0;
    return ++(**g)[id];
}

uint64_t summary_generation(NotesEngine& engine, int64_t id) {
    auto g = engine.core->summary_generations.lock();
    if (!g) return 0;
    auto it = (*g)->find(id);
    return it == (*g)->end() ? 0 : it->second;
}

void set_line_text(Segment& line, std::string text) {
    if (!line.original) line.original = line.text;
    line.text = std::move(text);
    if (line.original == line.text) line.original.reset();
}

// ---------------------------------------------------------------- speakers

void set_speaker_name(Note& note, std::string_view key, std::string_view name) {
    for (auto& s : note.speakers) {
        if (s.key != key) continue;
        s.name = text::trim(name);
        s.suggested.clear();
        s.by_voice = false;
        return;
    }
}

bool speaker_is_left_out(const Note& note, std::string_view key) {
    const Speaker* sp = nullptr;
    for (const auto& s : note.speakers)
        if (s.key == key) {
            sp = &s;
            break;
        }
    if (!sp || sp->mic || key == "me") return false;
    auto has = [&](const std::vector<Segment>& lines) {
        for (const auto& l : lines)
            if (l.speaker == key) return true;
        return false;
    };
    return has(note.left_out) && !has(note.segments);
}

bool speaker_left_out_whole(const Note& note, std::string_view key) {
    for (const auto& x : note.exclusions.items)
        if (x.whole && x.speaker == key) return true;
    return speaker_is_left_out(note, key);
}

bool should_learn_voice(const Note& note, std::string_view key, std::string_view trimmed_name,
                        std::string_view own) {
    const Speaker* sp = nullptr;
    for (const auto& s : note.speakers)
        if (s.key == key) {
            sp = &s;
            break;
        }
    if (!sp || sp->mic || trimmed_name.empty()) return false;
    if (speaker_left_out_whole(note, key)) return false;
    return !text::ascii_iequals(trimmed_name, text::trim(own));
}

EditResult rename_speaker(NotesEngine& engine, int64_t id, const std::string& key, const std::string& name) {
    PendingUndo undo(engine, id);
    auto r = edit_note(engine, id, [&](Note& n) { set_speaker_name(n, key, name); });
    if (!r || !*r) return r;
    undo.keep();

    settings::Settings s = engine.settings();
    auto voices = engine.services.voices;
    std::string trimmed = text::trim(name);
    if (voices && voices->enabled() && voices->model_present() &&
        should_learn_voice(**r, key, trimmed, own_label(s.profile.name))) {
        std::weak_ptr<NotesCore> weak = engine.core;
        engine.spawn("qvr-voice-learn", [voices, key, trimmed, id, weak] {
            voices->learn_from_speaker(key, trimmed, id, weak);
        });
    }
    return r;
}

std::optional<std::string> merge_speakers_check(NotesEngine& engine, int64_t id, std::string_view from,
                                                std::string_view into) {
    auto note = get_note(*engine.core, id);
    if (!note) return std::nullopt;
    if (speaker_left_out_whole(*note, from) || speaker_left_out_whole(*note, into)) return std::string(kSpeakerLeftOut);
    return std::nullopt;
}

void merge_speakers(Note& note, std::string_view into, std::string_view from) {
    if (note.summary) {
        std::string summary = apply_names_to_text(*note.summary, note.summary_names, note);
        NamesMap labels;
        for (const auto& s : note.speakers) labels[s.key] = speaker_label(note.speakers, s.key);
        note.summary_names = std::move(labels);
        std::string f = speaker_label(note.speakers, from);
        std::string i = speaker_label(note.speakers, into);
        if (f != i && !i.empty()) {
            // The names rewrite turns a recorded name into a speaker's label; one stand-in speaker
            // labelled I with F recorded for it does exactly the whole-word F → I step.
            Note stand_in;
            stand_in.speakers.push_back(Speaker{"\x01", 0, i, false, "", false});
            summary = apply_names_to_text(summary, NamesMap{{"\x01", f}}, stand_in);
        }
        note.summary = std::move(summary);
    }
    note.summary_names.erase(std::string(from));
    for (auto& l : note.segments)
        if (l.speaker == from) l.speaker = std::string(into);
    std::erase_if(note.speakers, [&](const Speaker& s) { return s.key == from; });
}

EditResult merge_speaker_into(NotesEngine& engine, int64_t id, const std::string& from, const std::string& into) {
    if (from == into) return get_note(*engine.core, id);
    if (auto refusal = merge_speakers_check(engine, id, from, into)) return Error(*refusal);
    PendingUndo undo(engine, id);
    auto r = edit_note(engine, id, [&](Note& n) { merge_speakers(n, into, from); });
    if (r && *r) undo.keep();
    return r;
}

// ---------------------------------------------------------------- engine

settings::Settings NotesEngine::settings() const {
    if (services.settings) return services.settings();
    return settings::Settings::defaults();
}

bool NotesEngine::summaries_available(const settings::Settings& s) const {
    return services.summaries_available ? services.summaries_available(s) : false;
}

void NotesEngine::spawn(const std::string& name, std::function<void()> body) const {
    if (services.spawn) {
        services.spawn(name, std::move(body));
        return;
    }
    // Without a spawner of the program's (a test's engine): the background owner; a thread that
    // cannot start is skipped.
    (void)start_background(name, std::move(body));
}

void NotesEngine::spawn_stoppable(const std::string& name, std::function<void(std::stop_token)> body) const {
    if (services.spawn_stoppable) {
        services.spawn_stoppable(name, std::move(body));
        return;
    }
    (void)start_background(name, OwnedThreads::Body(std::move(body)));
}

files::Templates templates_of(const settings::Settings& s) {
    files::Templates out;
    for (const auto& t : s.notes.templates) out.push_back(files::TemplateName{t.id, t.name});
    return out;
}

}  // namespace mondrel::notes
