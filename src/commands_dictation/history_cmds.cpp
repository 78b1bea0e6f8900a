#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/contract.hpp"
#include "commands_dictation/dictation_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/lock.hpp"
#include "core/try.hpp"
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
    TRY_OK(c.guard());
    TRY(auto st, c.state());
    auto e = st->dictation_engine();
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
    TRY(auto row, load_dictation(engine, id));
    return std::move(row.text);
}

void refresh(const Links& l) {
    if (l->ports) l->ports->tray->refresh_tray();
}

// The row's recording path, or "No recording".
Result<std::string> audio_path_of(const EnginePtr& engine, int64_t id) {
    TRY(auto row, load_dictation(engine, id));
    if (!row.audio_path) return Error(kNoRecording);
    return *row.audio_path;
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
    TRY(auto engine, engine_of(c));
    auto done = with_db<bool>(engine, [&](sql::Db& db) -> Result<bool> {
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

namespace {

// The list, its figures and removing rows.
void register_list_commands(Dispatcher& d, const Links& links) {
    d.set_handler("history_list", [](Call& c, const args::HistoryList& a) -> Answer {
        TRY(auto engine, engine_of(c));
        TRY(auto rows, with_db<std::vector<history::HistoryRow>>(
            engine, [&](sql::Db& db) -> Result<std::vector<history::HistoryRow>> {
                auto r = history::search(db, a.query, a.limit, a.offset);
                if (!r) return Error(r.error().message);
                return std::move(*r);
            }));
        json::OJson out = json::OJson::array();
        for (const auto& r : rows) out.push_back(history::serialize(r));
        return Answer::value_text(json::write(out));
    });

    d.set_handler("history_stats", [](Call& c) -> Answer {
        TRY(auto engine, engine_of(c));
        EnginePtr e = engine;
        TRY(auto s, with_db<Stats>(e, [&](sql::Db& db) { return stats(db, e->clock()); }));
        json::OJson out = json::OJson::object();
        out["today"] = s.today;
        out["typical_ms"] = s.typical_ms ? json::OJson(*s.typical_ms) : json::OJson(nullptr);
        out["words_this_week"] = s.words_this_week;
        return Answer::value_text(json::write(out));
    });

    d.set_handler("history_delete", [links](Call& c, const args::HistoryDelete& a) -> Answer {
        const auto& [id] = a;
        return delete_rows(c, links, "DELETE FROM dictations WHERE id = ?1", id);
    });

    d.set_handler("history_clear",
                  [links](Call& c) -> Answer { return delete_rows(c, links, "DELETE FROM dictations", std::nullopt); });
}

// What one row offers: copy, insert again, its recording, and a retry of a failed one.
void register_row_commands(Dispatcher& d, const Links& links) {
    d.set_handler("history_copy", [](Call& c, const args::HistoryCopy& a) -> Answer {
        const auto& [id] = a;
        TRY(auto engine, engine_of(c));
        TRY(auto text, find_dictation(engine, id));
        std::shared_ptr<insert::clipboard::ClipboardWorker> worker;
        if (auto g = engine->clipboard.lock()) worker = **g;
        if (!worker) return Answer::error(kClipboardBusy);
        // An ordinary copy: the user wants it in the clipboard history like any other.
        if (!insert::clipboard::set_text(*worker, text, false).ok) return Answer::error(kClipboardBusy);
        return Answer::null();
    });

    d.set_handler("history_reinsert", [links](Call& c, const args::HistoryReinsert& a) -> Answer {
        const auto& [id] = a;
        TRY(auto engine, engine_of(c));
        TRY(auto text, find_dictation(engine, id));
        links->hide_main();
        settings::Settings snapshot = engine->settings->snapshot();
        links->reinsert(std::move(text), std::move(snapshot));
        return Answer::null();
    });

    d.set_handler("history_audio", [](Call& c, const args::HistoryAudio& a) -> Answer {
        const auto& [id] = a;
        TRY(auto engine, engine_of(c));
        TRY(auto path, audio_path_of(engine, id));
        // A recording runs to megabytes: it is read on a thread of its own, which answers the
        // call, never where the call arrives (the window's thread).
        return Dispatcher::blocking(c, [path = std::move(path)]() -> Answer {
            // A link put where the recording was would hand the page whatever it points at: it
            // answers as a missing recording does.
            auto bytes = fs::read_file_nofollow(path);
            if (!bytes) return Answer::error(kRecordingGone);
            return Answer::raw(Bytes(bytes->begin(), bytes->end()));
        });
    });

    d.set_handler("history_reveal", [links](Call& c, const args::HistoryReveal& a) -> Answer {
        const auto& [id] = a;
        TRY(auto engine, engine_of(c));
        TRY(auto path, audio_path_of(engine, id));
        std::error_code ec;
        const stdfs::path p(path);
        if (!stdfs::exists(p, ec)) return Answer::error("The file is gone");
        const stdfs::path abs = stdfs::absolute(p, ec);
        TRY_OK(links->reveal((ec ? p : abs).string()));
        return Answer::null();
    });

    d.set_handler("history_retry", [links](Call& c, const args::HistoryRetry& a) -> Answer {
        const auto& [id] = a;
        TRY(auto engine, engine_of(c));
        dictation::RetryDeps deps = links->retry_deps(engine);
        // The transcription takes seconds: it runs on its own thread, which answers the call.
        const int64_t row_id = id;
        return Dispatcher::blocking(c, [links, deps = std::move(deps), row_id]() mutable -> Answer {
            auto got = dictation::retry(deps, row_id);
            refresh(links);
            if (!got) return Answer::error(got.error().message);
            return row_answer(*got);
        });
    });
}

}  // namespace

void register_history_commands(Dispatcher& d, Links links) {
    register_list_commands(d, links);
    register_row_commands(d, links);
}

}  // namespace mondrel::commands
