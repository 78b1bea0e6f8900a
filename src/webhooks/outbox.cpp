#include "webhooks/outbox.hpp"

#include <optional>
#include <system_error>
#include <tuple>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "notes/store.hpp"
#include "webhooks/kinds.hpp"
#include "webhooks/payload.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes::webhooks";
constexpr int64_t kOfflineWait = 60;
constexpr int64_t kOfflineSpan = 86'400;
constexpr std::chrono::seconds kQuiet{60};
constexpr const char* kColumns =
    "SELECT d.note_id, d.webhook_id, d.at, d.ok, d.auto, d.detail, d.event, d.status, d.bytes, COALESCE(n.title, '') "
    "FROM deliveries d LEFT JOIN notes n ON n.id = d.note_id ";

int64_t unix_now(Clock& clock) {
    const int64_t s = timefmt::unix_seconds(clock.system_now());
    return s < 0 ? 0 : s;
}

const settings::Webhook* find_webhook(const settings::Settings& s, std::string_view id) {
    for (const auto& w : s.integrations.webhooks)
        if (w.id == id) return &w;
    return nullptr;
}

// Runs `f(db)` under the notes-db lock; false when the lock is poisoned or holds no connection.
template <class F>
bool with_db(NotesEngine& engine, F&& f) {
    auto g = engine.core->db_lock.lock();
    if (!g || !**g) return false;
    f(***g);
    return true;
}

Status insert_entry(NotesEngine& engine, const settings::Webhook& webhook, const Note& note, std::string_view event,
                    bool auto_sent, const std::string& body) {
    const int64_t now = unix_now(*engine.core->clock);
    auto g = engine.core->db_lock.lock();
    if (!g || !**g) return Error(kPoisonedText);
    sql::Db& db = ***g;
    auto st = db.prepare("INSERT INTO outbox (webhook_id, note_id, event, body, auto, attempts, next_at, created) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st) return Error(st.error().message);
    st->bind(1, webhook.id).bind(2, note.id).bind(3, event).bind(4, body).bind(5, auto_sent).bind(6, int64_t{0});
    st->bind(7, now).bind(8, now);
    if (auto r = st->run(); !r) return Error(r.error().message);
    return {};
}

// "10 s" for the first retry, whole minutes for the others.
std::string wait_text(int64_t secs) { return secs < 60 ? std::to_string(secs) + " s" : std::to_string(secs / 60) + " min"; }

sql::DbStatus remove_entry(sql::Db& db, int64_t id) { return db.run("DELETE FROM outbox WHERE id = ?1", {id}); }

// The log row and the entry's removal or next try, all or nothing: a row without the removal
// would let the entry be posted again.
sql::DbStatus write_verdict(sql::Db& db, const OutboxVerdict& v) {
    sql::Tx tx(db);
    TRY_OK(tx.begin());
    if (v.row) TRY_OK(record_delivery(db, *v.row));
    if (v.remove) TRY_OK(remove_entry(db, v.entry));
    else TRY_OK(db.run("UPDATE outbox SET attempts = ?2, next_at = ?3 WHERE id = ?1", {v.entry, v.attempts, v.next_at}));
    return tx.commit();
}

// A verdict whose note was deleted meanwhile (and with it the entry) can never be written: its
// log row has no note to belong to. Keeping it would hold back every later post.
bool never_written(sql::Db& db, const OutboxVerdict& v) {
    if (!v.row) return false;
    auto found = db.scalar("SELECT 1 FROM notes WHERE id = ?1", {v.row->note_id});
    return found && !*found;
}

// Writes the verdict; one that can never be written is dropped with a log line naming `what`.
// The failure's text when it stays unwritten.
std::optional<std::string> write_or_drop(sql::Db& db, const OutboxVerdict& v, const std::string& what) {
    auto r = write_verdict(db, v);
    if (r) return std::nullopt;
    if (!never_written(db, v)) return r.error().message;
    log::warn(kTarget, what + ": the outcome was dropped, the note is gone: " + r.error().message);
    return std::nullopt;
}

// Writes what `books` still holds; the first failure's text when any verdict stays unwritten.
Status write_unwritten(NotesEngine& engine, OutboxBooks& books) {
    if (books.unwritten.empty()) return {};
    auto g = engine.core->db_lock.lock();
    if (!g || !**g) return Error(kPoisonedText);
    std::optional<std::string> failed;
    std::erase_if(books.unwritten, [&](const OutboxVerdict& v) {
        auto error = write_or_drop(***g, v, "a kept delivery outcome");
        if (!error) return true;
        if (!failed) failed = std::move(error);
        return false;
    });
    if (!failed) return {};
    log::warn(kTarget, std::to_string(books.unwritten.size()) +
                           " delivery outcome(s) still not written, nothing more is posted for now: " + *failed);
    return Error(*failed);
}

}  // namespace

sql::DbResult<OutboxEntry> OutboxEntry::from_row(const sql::Stmt& row) {
    OutboxEntry e;
    e.id = row.i64(0);
    e.webhook_id = row.text(1);
    e.note_id = row.i64(2);
    e.event = row.text(3);
    e.body = row.text(4);
    e.auto_sent = row.i64(5) != 0;
    e.attempts = row.i64(6);
    e.created = row.i64(7);
    return e;
}

Status queue_webhook(NotesEngine& engine, const Note& note, const settings::Webhook& webhook, std::string_view event,
                     bool auto_sent) {
    TRY(auto body, webhook_body(engine, webhook, note, event));
    TRY_OK(insert_entry(engine, webhook, note, event, auto_sent, body));
    log::info(kTarget, "note " + std::to_string(note.id) + ": " + std::string(event) + " queued for webhook " + webhook.id);
    return {};
}

void queue_note_completed(NotesEngine& engine, const Note& note) {
    const settings::Settings s = engine.settings();
    for (const auto& w : s.integrations.webhooks) {
        if (!w.auto_send || !webhooks::matches_note(w.tags, w.templates, note)) continue;
        if (auto r = queue_webhook(engine, note, w, kNoteCompleted, true); !r)
            log::warn(kTarget, "note " + std::to_string(note.id) + ": webhook " + w.id + " not queued: " + r.error().message);
    }
}

void refresh_outbox(NotesEngine& engine, int64_t note_id) {
    std::vector<std::tuple<int64_t, std::string, std::string>> entries;
    const bool read = with_db(engine, [&](sql::Db& db) {
        auto st = db.prepare("SELECT id, webhook_id, event FROM outbox WHERE note_id = ?1");
        if (!st) return;
        st->bind(1, note_id);
        (void)st->each([&](const sql::Stmt& row) { entries.emplace_back(row.i64(0), row.text(1), row.text(2)); });
    });
    if (!read || entries.empty()) return;
    auto note = get_note(*engine.core, note_id);
    if (!note) return;
    const settings::Settings s = engine.settings();
    const std::string sent_at = webhooks::sent_at_now(*engine.core->clock);
    for (const auto& [id, webhook_id, event] : entries) {
        const settings::Webhook* w = find_webhook(s, webhook_id);
        if (!w) continue;  // the delivery pass drops it
        auto body = webhooks::body_for(s, *w, *note, event, sent_at);
        with_db(engine, [&](sql::Db& db) {
            auto r = body ? db.run("UPDATE outbox SET body = ?2 WHERE id = ?1", {id, *body}) : remove_entry(db, id);
            if (!r)
                log::warn(kTarget, "note " + std::to_string(note_id) + ": the waiting " + event + " for " + webhook_id +
                                       (body ? " keeps its old body: " : " could not be removed: ") + r.error().message);
        });
    }
}

void queue_quiet_edits(NotesEngine& engine) {
    std::vector<int64_t> quiet;
    {
        auto g = engine.core->written_at.lock();
        if (!g) return;
        const auto now = engine.core->clock->now();
        auto& map = **g;
        for (auto it = map.begin(); it != map.end();) {
            if (it->second <= now && std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= kQuiet) {
                quiet.push_back(it->first);
                it = map.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (quiet.empty()) return;
    const settings::Settings s = engine.settings();
    for (int64_t id : quiet) {
        auto note = get_note(*engine.core, id);
        if (!note || note->status != "ready") continue;
        for (const auto& w : s.integrations.webhooks) {
            auto kind = webhooks::parse_kind(w.kind);
            if (!w.on_update || !kind || webhooks::is_message_kind(*kind)) continue;
            if (!webhooks::matches_note(w.tags, w.templates, *note)) continue;
            (void)queue_webhook(engine, *note, w, kNoteUpdated, true);
        }
    }
}

Status deliver_due_outbox(NotesEngine& engine, OutboxBooks& books, std::chrono::milliseconds limit, std::stop_token stop) {
    TRY_OK(write_unwritten(engine, books));
    Clock& clock = *engine.core->clock;
    std::vector<OutboxEntry> due;
    std::optional<std::string> read_error;
    if (!with_db(engine, [&](sql::Db& db) {
            auto st = db.prepare("SELECT id, webhook_id, note_id, event, body, auto, attempts, created FROM outbox "
                                 "WHERE next_at <= ?1 ORDER BY id LIMIT 10");
            if (!st) {
                read_error = st.error().message;
                return;
            }
            st->bind(1, unix_now(clock));
            auto r = st->each([&](const sql::Stmt& row) -> sql::DbStatus {
                TRY(auto e, OutboxEntry::from_row(row));
                due.push_back(std::move(e));
                return {};
            });
            if (!r) read_error = r.error().message;
        }))
        return Error(kPoisonedText);
    if (read_error) {
        log::warn(kTarget, "the outbox could not be read: " + *read_error);
        return Error(*read_error);
    }
    const settings::Settings s = engine.settings();
    for (const OutboxEntry& e : due) {
        if (stop.stop_requested()) return {};
        const std::string note_text = "note " + std::to_string(e.note_id) + ": " + e.event;
        const settings::Webhook* w = find_webhook(s, e.webhook_id);
        if (!w) {
            with_db(engine, [&](sql::Db& db) {
                if (auto r = remove_entry(db, e.id); !r)
                    log::warn(kTarget, note_text + " for the removed webhook " + e.webhook_id +
                                           " stays waiting: " + r.error().message);
            });
            continue;
        }
        const Outcome o = deliver_webhook(engine, *w, e.body, e.event, limit);
        // Cut short by the program's stop: the entry stays as it was, due again after a restart.
        if (o.cut) return {};
        const int64_t now = unix_now(clock);
        Delivery d;
        d.note_id = e.note_id;
        d.webhook_id = e.webhook_id;
        d.at = delivery_time(clock);
        d.ok = o.delivered();
        d.auto_sent = e.auto_sent;
        d.event = e.event;
        d.status = o.status;
        d.bytes = static_cast<int64_t>(e.body.size());
        OutboxVerdict v;
        v.entry = e.id;
        v.remove = true;
        if (o.delivered()) {
            d.detail = "Delivered";
            log::info(kTarget, note_text + " delivered to " + e.webhook_id + " (" + std::to_string(*o.status) + ")");
        } else {
            log::warn(kTarget, note_text + " to " + e.webhook_id + " failed: " + o.message);
            const int64_t n = e.attempts + 1;
            int64_t wait = 0;
            if (o.form == Outcome::Form::Offline) {
                if (now - e.created < kOfflineSpan) wait = kOfflineWait;
            } else if (n <= 3) {
                wait = n == 1 ? 10 : n == 2 ? 60 : 300;
            }
            if (wait > 0) {
                v.remove = false;
                v.attempts = n;
                v.next_at = now + wait;
                d.detail = o.message + " \u00b7 trying again in " + wait_text(wait);
            } else {
                d.detail = o.message + " \u00b7 gave up";
            }
        }
        // An offline retry adds no row to the log.
        if (v.remove || o.form != Outcome::Form::Offline) v.row = std::move(d);
        std::optional<std::string> failed;
        if (!with_db(engine, [&](sql::Db& db) { failed = write_or_drop(db, v, note_text + " to " + e.webhook_id); }))
            failed = kPoisonedText;
        if (engine.services.ui) emit_note_changed(*engine.services.ui, e.note_id);
        if (failed) {
            log::warn(kTarget, note_text + " to " + e.webhook_id + ": the outcome could not be written (" + *failed +
                                   "); it is kept and written before anything more is posted");
            books.unwritten.push_back(std::move(v));
            return Error(*failed);
        }
    }
    return {};
}

Status outbox_pass(NotesEngine& engine, OutboxBooks& books, std::chrono::milliseconds limit, std::stop_token stop) {
    queue_quiet_edits(engine);
    return deliver_due_outbox(engine, books, limit, std::move(stop));
}

void run_webhook_outbox(const std::shared_ptr<NotesEngine>& engine, std::stop_token stop, OutboxTiming timing) {
    Clock& clock = *engine->core->clock;
    OutboxBooks books;
    // A failed pass is logged where it failed; the next tick tries again.
    while (!wait_unless_stopped(clock, timing.tick, stop)) (void)outbox_pass(*engine, books, timing.limit, stop);
}

bool start_webhook_outbox(const std::shared_ptr<NotesEngine>& engine, OwnedThreads& threads, OutboxTiming timing) {
    try {
        if (threads.start("notes-webhooks", [engine, timing](std::stop_token stop) { run_webhook_outbox(engine, stop, timing); }))
            return true;
    } catch (const std::system_error& e) {
        log::warn(kTarget, std::string("the webhook thread did not start: ") + e.what());
        return false;
    }
    log::warn(kTarget, "the webhook thread did not start: the program is stopping");
    return false;
}

sql::DbResult<std::vector<Delivery>> load_deliveries(sql::Stmt& stmt) {
    std::vector<Delivery> out;
    TRY_OK(stmt.each([&](const sql::Stmt& row) -> sql::DbStatus {
        TRY(auto d, Delivery::from_row(row));
        out.push_back(std::move(d));
        return {};
    }));
    return out;
}

sql::DbResult<std::vector<Delivery>> webhook_log(sql::Db& db, const std::string& webhook_id, int64_t limit) {
    TRY(auto st, db.prepare(std::string(kColumns) + "WHERE d.webhook_id = ?1 ORDER BY d.id DESC LIMIT ?2"));
    st.bind(1, webhook_id).bind(2, limit);
    return load_deliveries(st);
}

sql::DbResult<std::vector<Delivery>> note_deliveries(sql::Db& db, int64_t note_id) {
    TRY(auto st, db.prepare(std::string(kColumns) +
                            "WHERE d.note_id = ?1 AND d.id = (SELECT MAX(id) FROM deliveries e "
                            "WHERE e.note_id = d.note_id AND e.webhook_id = d.webhook_id) ORDER BY d.webhook_id"));
    st.bind(1, note_id);
    return load_deliveries(st);
}

sql::DbResult<std::vector<Delivery>> latest_deliveries(sql::Db& db) {
    TRY(auto st, db.prepare(std::string(kColumns) +
                            "WHERE d.id = (SELECT MAX(id) FROM deliveries e WHERE e.webhook_id = d.webhook_id)"));
    return load_deliveries(st);
}

sql::DbResult<std::vector<std::pair<std::string, int64_t>>> waiting_counts(sql::Db& db) {
    TRY(auto st, db.prepare("SELECT webhook_id, COUNT(*) FROM outbox GROUP BY webhook_id"));
    std::vector<std::pair<std::string, int64_t>> out;
    TRY_OK(st.each([&](const sql::Stmt& row) { out.emplace_back(row.text(0), row.i64(1)); }));
    return out;
}

}  // namespace mondrel::notes
