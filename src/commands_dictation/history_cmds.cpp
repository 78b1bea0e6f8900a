#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "commands_dictation/dictation_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/lock.hpp"
#include "core/oneshot.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "history/totals.hpp"
#include "insert/clipboard.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

namespace stdfs = std::filesystem;
using EnginePtr = std::shared_ptr<dictation::DictationEngine>;
using Links = std::shared_ptr<const DictationLinks>;

constexpr const char* kNotFound = "Not found";
constexpr const char* kNoRecording = "No recording";
constexpr const char* kRecordingGone = "The recording is gone";
constexpr const char* kClipboardBusy = "The clipboard was busy";

Answer row_answer(const history::HistoryRow& row) { return Answer::value_text(json::write(history::serialize(row))); }

// The dictation core, or the start-up sentence while it is not set.
Result<EnginePtr> engine_of(Call& c) {
    if (auto g = c.guard(); !g) return g.error();
    auto st = c.state();
    if (!st) return st.error();
    auto e = (*st)->dictation_engine();
    if (!e || !*e || !(*e)->history) return Error(kStillStarting);
    return *e;
}

// Runs `body` on the history connection under its lock and gives its result; the lock is
// released before this returns.
template <class T, class Body>
Result<T> with_db(const EnginePtr& engine, Body&& body) {
    auto g = engine->history->lock();
    if (!g) return Error(kPoisonedText);
    if (!**g) return Error(kStillStarting);
    return body(***g);
}

// One whole row, or "Not found".
Result<history::HistoryRow> load_dictation(const EnginePtr& engine, int64_t id) {
    return with_db<history::HistoryRow>(engine, [id](sql::Db& db) -> Result<history::HistoryRow> {
        auto row = history::row_by_id(db, id);
        if (!row) return Error(row.error().message);
        if (!*row) return Error(kNotFound);
        return std::move(**row);
    });
}

// The text of one row, or "Not found".
Result<std::string> find_dictation(const EnginePtr& engine, int64_t id) {
    auto row = load_dictation(engine, id);
    if (!row) return row.error();
    return std::move(row->text);
}

void refresh(const Links& l) {
    if (l->refresh_tray) l->refresh_tray();
}

// The row's recording path, or "No recording".
Result<std::string> audio_path_of(const EnginePtr& engine, int64_t id) {
    auto row = load_dictation(engine, id);
    if (!row) return row.error();
    if (!row->audio_path) return Error(kNoRecording);
    return *row->audio_path;
}

struct Stats {
    int64_t today = 0;
    std::optional<int64_t> typical_ms;
    int64_t words_this_week = 0;
};

Result<Stats> stats(sql::Db& db, Clock& clock) {
    Stats out;
    const std::string today = history::today(clock);
    auto count = db.prepare("SELECT COUNT(*) FROM dictations WHERE status = 'ok' AND substr(created_at, 1, 10) = ?1");
    if (!count) return Error(count.error().message);
    count->bind(1, today);
    auto more = count->step();
    if (!more) return Error(more.error().message);
    if (*more) out.today = count->i64(0);

    auto times = db.prepare("SELECT total_ms FROM dictations WHERE total_ms IS NOT NULL ORDER BY id DESC LIMIT 50");
    if (!times) return Error(times.error().message);
    std::vector<int64_t> values;
    for (;;) {
        auto next = times->step();
        if (!next) return Error(next.error().message);
        if (!*next) break;
        values.push_back(times->i64(0));
    }
    if (!values.empty()) {
        std::sort(values.begin(), values.end());
        out.typical_ms = values[values.size() / 2];
    }

    // Seven days, today included; no upper bound.
    const auto bounds = history::bounds_for(today, 7);
    auto totals = history::dictation_totals(db, bounds ? std::optional<std::string>(bounds->current_from) : today,
                                            std::nullopt);
    if (!totals) return Error(totals.error().message);
    out.words_this_week = totals->words;
    return out;
}

Answer delete_rows(Call& c, const Links& l, const char* sql, std::optional<int64_t> id) {
    auto engine = engine_of(c);
    if (!engine) return Answer::error(engine.error().message);
    auto done = with_db<bool>(*engine, [&](sql::Db& db) -> Result<bool> {
        auto st = db.prepare(sql);
        if (!st) return Error(st.error().message);
        if (id) st->bind(1, *id);
        if (auto r = st->run(); !r) return Error(r.error().message);
        return true;
    });
    refresh(l);  // the Recent list follows, whether or not the statement went through
    if (!done) return Answer::error(done.error().message);
    return Answer::null();
}

}  // namespace

void register_history_commands(Dispatcher& d, Links links) {
    d.set_handler("history_list", [](Call& c) {
        auto query = c.text("query");
        if (!query) return Answer::error(query.error().message);
        auto limit = c.u32("limit");
        if (!limit) return Answer::error(limit.error().message);
        auto offset = c.u32("offset");
        if (!offset) return Answer::error(offset.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        auto rows = with_db<std::vector<history::HistoryRow>>(
            *engine, [&](sql::Db& db) -> Result<std::vector<history::HistoryRow>> {
                auto r = history::search(db, *query, *limit, *offset);
                if (!r) return Error(r.error().message);
                return std::move(*r);
            });
        if (!rows) return Answer::error(rows.error().message);
        json::OJson out = json::OJson::array();
        for (const auto& r : *rows) out.push_back(history::serialize(r));
        return Answer::value_text(json::write(out));
    });

    d.set_handler("history_stats", [](Call& c) {
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        EnginePtr e = *engine;
        auto s = with_db<Stats>(e, [&](sql::Db& db) { return stats(db, e->clock()); });
        if (!s) return Answer::error(s.error().message);
        json::OJson out = json::OJson::object();
        out["today"] = s->today;
        out["typical_ms"] = s->typical_ms ? json::OJson(*s->typical_ms) : json::OJson(nullptr);
        out["words_this_week"] = s->words_this_week;
        return Answer::value_text(json::write(out));
    });

    d.set_handler("history_delete", [links](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        return delete_rows(c, links, "DELETE FROM dictations WHERE id = ?1", *id);
    });

    d.set_handler("history_clear",
                  [links](Call& c) { return delete_rows(c, links, "DELETE FROM dictations", std::nullopt); });

    d.set_handler("history_copy", [](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        auto text = find_dictation(*engine, *id);
        if (!text) return Answer::error(text.error().message);
        std::shared_ptr<insert::clipboard::ClipboardWorker> worker;
        if (auto g = (*engine)->clipboard.lock()) worker = **g;
        if (!worker) return Answer::error(kClipboardBusy);
        // An ordinary copy: the user wants it in the clipboard history like any other.
        if (!insert::clipboard::set_text(*worker, *text, false).ok) return Answer::error(kClipboardBusy);
        return Answer::null();
    });

    d.set_handler("history_reinsert", [links](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        auto text = find_dictation(*engine, *id);
        if (!text) return Answer::error(text.error().message);
        if (links->hide_main) links->hide_main();
        settings::Settings snapshot = (*engine)->settings->snapshot();
        if (links->reinsert) links->reinsert(std::move(*text), std::move(snapshot));
        return Answer::null();
    });

    d.set_handler("history_audio", [](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        auto path = audio_path_of(*engine, *id);
        if (!path) return Answer::error(path.error().message);
        auto bytes = fs::read_file(*path);
        if (!bytes) return Answer::error(kRecordingGone);
        return Answer::raw(Bytes(bytes->begin(), bytes->end()));
    });

    d.set_handler("history_reveal", [links](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        auto path = audio_path_of(*engine, *id);
        if (!path) return Answer::error(path.error().message);
        std::error_code ec;
        const stdfs::path p(*path);
        if (!stdfs::exists(p, ec)) return Answer::error("The file is gone");
        const stdfs::path abs = stdfs::absolute(p, ec);
        if (!links->reveal) return Answer::error("The system couldn't open it");
        if (auto s = links->reveal((ec ? p : abs).string()); !s) return Answer::error(s.error().message);
        return Answer::null();
    });

    d.set_handler("history_retry", [links](Call& c) {
        auto id = c.i64("id");
        if (!id) return Answer::error(id.error().message);
        auto engine = engine_of(c);
        if (!engine) return Answer::error(engine.error().message);
        if (!links->retry_deps) return Answer::error(kStillStarting);
        dictation::RetryDeps deps = links->retry_deps(*engine);
        // The transcription takes seconds: it runs on its own thread and the task waits for it.
        auto [tx, rx] = oneshot<Result<history::HistoryRow>>();
        const int64_t row_id = *id;
        try {
            std::thread([tx = std::move(tx), deps = std::move(deps), row_id]() mutable {
                try {
                    tx.send(dictation::retry(deps, row_id));
                } catch (...) {
                    // dropping the sender tells the waiter "channel closed"
                }
            }).detach();
        } catch (const std::system_error&) {
            // the thread did not start: the sender is gone with it
        }
        auto got = rx.recv();
        if (!got) return Answer::error(got.error().message);  // no tray refresh without a result
        refresh(links);
        if (!*got) return Answer::error(got->error().message);
        return row_answer(**got);
    });
}

}  // namespace mondrel::commands
