#pragma once
// The notes store's access layer over notes.db: read one note, write a whole note, create and
// delete rows, list with filters and count tags. Operations that take a connection expect the
// caller to hold the notes-db lock; get_note and tag_counts take it themselves.
#include <chrono>
#include <functional>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/sqlite.hpp"
#include "notes/bar_state.hpp"
#include "notes/meeting_title.hpp"
#include "notes/note.hpp"
#include "notes/session.hpp"

namespace mondrel::notes {

// The shared notes state the store reaches: the application's connection behind the notes-db
// lock, the notes worker's in-work list and the written-at map (latest marked change per note).
struct NotesCore {
    explicit NotesCore(std::unique_ptr<sql::Db> db, Clock& clock = real_clock())
        : db_lock("notes-db", std::move(db)), clock(&clock) {}

    PoisonMutex<std::unique_ptr<sql::Db>> db_lock;
    PoisonMutex<std::set<int64_t>> in_work{"in-work"};
    PoisonMutex<std::map<int64_t, Clock::SteadyPoint>> written_at{"written-at"};
    // The note as stored before its latest undoable edit (memory only, one per note).
    PoisonMutex<std::map<int64_t, Note>> undo_copies{"undo copies"};
    // Per note, raised by every change that queues or cancels a summary redo.
    PoisonMutex<std::map<int64_t, uint64_t>> summary_generations{"summary generations"};
    // The running meeting recording, none while nothing records (the recording lock). Lock order:
    // this one before every other lock of the core; "toast" is never taken while it is held.
    PoisonMutex<std::shared_ptr<RecordingSession>> recording{"recording"};
    // The same session, published with every change of the slot for readers that must never
    // wait on the recording lock (window and tray events: a starting recording holds the lock
    // while its devices open). Read it with `running_recording`.
    std::atomic<std::shared_ptr<RecordingSession>> running;
    // The recording bar's toast (its own lock, "toast", taken alone).
    ToastSlot toasts;
    // The call detector's state, and the meeting apps its last look found in a call (first first).
    PoisonMutex<DetectorState> detector{"detector"};
    PoisonMutex<std::vector<MicUser>> last_mic_users{"call apps"};
    PoisonMutex<MicSession> mic_session{"session"};
    // The lab app's line or toast of the current call has been given.
    std::atomic<bool> lab_announced{false};
    // The note to name after its meeting window, if any.
    PoisonMutex<std::optional<NameRequest>> name_request{"name request"};
    // Lists a meeting app's windows for naming its meeting (the lock "windows"; the real lister
    // unless a test puts its own).
    PoisonMutex<std::function<std::vector<AppWindow>(platform::AppKind)>> windows{"windows",
                                                                                 meeting_title::enum_windows};
    Clock* clock;
};

struct NoteListFilter {
    std::string text;               // every word must occur in the title
    std::vector<std::string> tags;  // the note must carry every tag (cleaned names)
    std::optional<std::string> source;
};

// Whether a loaded note carries its transcript lines (and left-out lines); readers that only
// want a note's other fields skip reading them.
enum class Lines { Read, Skip };

sql::DbResult<std::optional<Note>> load_note(sql::Db& db, int64_t id, Lines lines = Lines::Read);
// The statement load_note reads a note's row with (bind ?1 to the id); note_from_row maps the
// row it steps to. Readers of many notes prepare it once.
sql::DbResult<sql::Stmt> prepare_note_row(sql::Db& db);
std::optional<Note> get_note(NotesCore& core, int64_t id);
sql::DbResult<Note> note_from_row(const sql::Stmt& row, Lines lines = Lines::Read);
sql::DbResult<std::vector<std::string>> note_tags(sql::Db& db, int64_t id);
sql::DbStatus save_note(sql::Db& db, const Note& note);
sql::DbResult<int64_t> insert_note(sql::Db& db, const Note& note);
sql::DbStatus delete_note_row(sql::Db& db, int64_t id);
sql::DbResult<std::vector<NoteListItem>> list_notes(sql::Db& db, const NoteListFilter& filter);
sql::DbResult<NoteListItem> list_item_from_row(const sql::Stmt& row);
sql::DbResult<std::vector<std::pair<std::string, int64_t>>> query_tag_counts(sql::Db& db);
sql::DbResult<std::vector<std::string>> tag_names(sql::Db& db);
std::vector<std::pair<std::string, int64_t>> tag_counts(NotesCore& core);
// The notes a query typed by the user finds, newest first: words beginning with "#" are tags
// (cleaned as clean_tag does; one that cleans to nothing is ignored), the other words must all
// occur in the title; `source` keeps only notes from it. None when the database can't be read.
std::vector<NoteListItem> list_notes_filtered(NotesCore& core, std::string_view query,
                                              const std::optional<std::string>& source = std::nullopt);
void mark_note_written(NotesCore& core, int64_t id);

// True when `path` names an existing file that is not a directory (links followed).
bool audio_exists(const std::string& path);

}  // namespace mondrel::notes
