#pragma once
// The webhook outbox in notes.db and the delivery log. A note that becomes ready, a ready note
// edited and left quiet for a minute, or a delivery the user repeats puts an entry into `outbox`;
// the thread "notes-webhooks" wakes every 2 s, turns quiet edits into "note.updated" entries and
// posts the entries that are due, ten at a time in id order. A failed post is tried again after
// 10 s, 1 min and 5 min, then given up; an endpoint that can't be reached is tried every minute
// for a day from the entry's creation. Every verdict but an offline retry adds a row to
// `deliveries`. Entries survive a restart; a post the program's stop cut short stays due.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "core/thread.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"
#include "webhooks/delivery.hpp"

namespace mondrel::notes {

class NotesEngine;

inline constexpr const char* kNoteCompleted = "note.completed";
inline constexpr const char* kNoteUpdated = "note.updated";

// One waiting delivery.
struct OutboxEntry {
    int64_t id = 0;
    std::string webhook_id;
    int64_t note_id = 0;
    std::string event;
    std::string body;
    bool auto_sent = false;
    int64_t attempts = 0;
    int64_t created = 0;
    // The columns id, webhook_id, note_id, event, body, auto, attempts, created.
    static sql::DbResult<OutboxEntry> from_row(const sql::Stmt& row);
};

// The outcome of one post as the books must show it: the delivery log's row (none for an offline
// retry), then the entry removed or moved to its next try. Written in one transaction.
struct OutboxVerdict {
    int64_t entry = 0;
    std::optional<Delivery> row;
    bool remove = false;
    int64_t attempts = 0;  // with next_at, when the entry stays
    int64_t next_at = 0;
};

// Verdicts of posts already made that the database refused to take. Held by the caller between
// passes: the next pass writes them before it posts anything, and posts nothing while one still
// fails, so an entry that was delivered is not posted again while the program runs. (A stop before
// they are written leaves those entries due at the next start.)
struct OutboxBooks {
    std::vector<OutboxVerdict> unwritten;
};

struct OutboxTiming {
    std::chrono::milliseconds tick{2000};                // between passes
    std::chrono::milliseconds limit = webhooks::kTimeLimit;  // of each post
};

// Builds the body and inserts the entry, due at once. The error is the body's sentence, the
// database's text, or the poisoned lock's text.
Status queue_webhook(NotesEngine& engine, const Note& note, const settings::Webhook& webhook, std::string_view event,
                     bool auto_sent);
// For a recorded note that has just become ready: "note.completed" (auto) for every webhook with
// `auto` on whose filters accept the note; a failure is logged and the others still queued.
void queue_note_completed(NotesEngine& engine, const Note& note);
// Rebuilds the bodies of the note's waiting entries after it changed; an entry whose body can't
// be built any more is removed.
void refresh_outbox(NotesEngine& engine, int64_t note_id);

// Queues "note.updated" for every ready note last written at least 60 s ago (the written-notes
// map), to each webhook that takes updates and whose filters accept the note.
void queue_quiet_edits(NotesEngine& engine);
// Writes the verdicts `books` still holds, then posts up to ten due entries and keeps the books.
// Stops between entries once `stop` is asked. The error is the database's text when a verdict
// could not be written (logged; it stays in `books` and nothing more is posted in this pass), or
// the poisoned lock's text.
Status deliver_due_outbox(NotesEngine& engine, OutboxBooks& books, std::chrono::milliseconds limit = webhooks::kTimeLimit,
                          std::stop_token stop = {});
// One pass of the thread: queue_quiet_edits, then deliver_due_outbox.
Status outbox_pass(NotesEngine& engine, OutboxBooks& books, std::chrono::milliseconds limit = webhooks::kTimeLimit,
                   std::stop_token stop = {});
// The body of "notes-webhooks": a pass every tick (on the core's clock) until `stop`.
void run_webhook_outbox(const std::shared_ptr<NotesEngine>& engine, std::stop_token stop, OutboxTiming timing = {});
// Starts "notes-webhooks" on `threads`; false (logged) when it didn't start.
bool start_webhook_outbox(const std::shared_ptr<NotesEngine>& engine, OwnedThreads& threads, OutboxTiming timing = {});

// The log: every read selects the same columns with the note's title; rows in statement order.
sql::DbResult<std::vector<Delivery>> load_deliveries(sql::Stmt& stmt);
// The latest 50 rows of one webhook, newest first.
sql::DbResult<std::vector<Delivery>> webhook_log(sql::Db& db, const std::string& webhook_id, int64_t limit = 50);
// The latest row of each webhook for one note, by webhook id.
sql::DbResult<std::vector<Delivery>> note_deliveries(sql::Db& db, int64_t note_id);
// The latest row of every webhook.
sql::DbResult<std::vector<Delivery>> latest_deliveries(sql::Db& db);
// The number of waiting entries per webhook.
sql::DbResult<std::vector<std::pair<std::string, int64_t>>> waiting_counts(sql::Db& db);

}  // namespace mondrel::notes
