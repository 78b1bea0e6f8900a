#include "history/rows.hpp"

#include "core/log.hpp"
#include "core/try.hpp"

namespace mondrel::history {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";

sql::DbStatus insert(sql::Db& db, const HistoryRow& row, Clock& clock, int64_t& id) {
    TRY(auto st, db.prepare(
        "INSERT INTO dictations (created_at, text, raw_text, duration_ms, start_lag_ms, stop_ms, encode_ms, "
        "request_ms, insert_ms, total_ms, provider, model, fallback_from, target_app, inserted_via, audio_path, "
        "status, unenhanced_text, enhance_ms, enhance_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)"));
    const std::string status = row.status.empty() ? "ok" : row.status;
    st.bind(1, row.created_at)
        .bind(2, row.text)
        .bind(3, row.raw_text)
        .bind(4, row.duration_ms)
        .bind(5, row.start_lag_ms)
        .bind(6, row.stop_ms)
        .bind(7, row.encode_ms)
        .bind(8, row.request_ms)
        .bind(9, row.insert_ms)
        .bind(10, row.total_ms)
        .bind(11, row.provider)
        .bind(12, row.model)
        .bind(13, row.fallback_from)
        .bind(14, row.target_app)
        .bind(15, row.inserted_via)
        .bind(16, row.audio_path)
        .bind(17, status)
        .bind(18, row.unenhanced_text)
        .bind(19, row.enhance_ms)
        .bind(20, row.enhance_status);
    if (auto r = st.run(); !r) return r;
    id = db.last_insert_rowid();
    if (status != "ok") return {};
    return add_daily_totals(db, day_key(row.created_at, clock), word_count(row.text), 1,
                            row.duration_ms < 0 ? 0 : row.duration_ms);
}

}  // namespace

sql::DbResult<int64_t> add_row(sql::Db& db, const HistoryRow& row, uint32_t limit, Clock& clock) {
    int64_t id = 0;
    TRY_OK(db.begin());
    if (auto s = insert(db, row, clock, id); !s) {
        db.rollback();
        return s.error();
    }
    if (auto c = db.commit(); !c) {
        db.rollback();
        return c.error();
    }
    const int64_t keep = limit == 0 ? 1 : static_cast<int64_t>(limit);
    if (auto p = db.run("DELETE FROM dictations WHERE id NOT IN (SELECT id FROM dictations ORDER BY id DESC LIMIT ?1)",
                        {sql::Value(keep)});
        !p)
        log::warn(kTarget, "history prune failed: " + p.error().message);
    return id;
}

sql::DbResult<std::optional<HistoryRow>> last_ok(sql::Db& db) {
    TRY(auto st, db.prepare(std::string("SELECT ") + kColumns + " FROM dictations WHERE status = 'ok' ORDER BY id DESC LIMIT 1"));
    TRY(auto more, st.step());
    if (!more) return std::optional<HistoryRow>();
    auto row = map_row(st);
    if (!row) return row.error();
    return std::optional<HistoryRow>(std::move(row).value());
}

json::OJson serialize(const HistoryRow& r) {
    auto opt = [](const auto& v) { return v ? json::OJson(*v) : json::OJson(nullptr); };
    json::OJson o = json::OJson::object();
    o["id"] = r.id;
    o["created_at"] = r.created_at;
    o["text"] = r.text;
    o["raw_text"] = r.raw_text;
    o["duration_ms"] = r.duration_ms;
    o["start_lag_ms"] = opt(r.start_lag_ms);
    o["stop_ms"] = opt(r.stop_ms);
    o["encode_ms"] = opt(r.encode_ms);
    o["request_ms"] = opt(r.request_ms);
    o["insert_ms"] = opt(r.insert_ms);
    o["total_ms"] = opt(r.total_ms);
    o["provider"] = r.provider;
    o["model"] = r.model;
    o["fallback_from"] = opt(r.fallback_from);
    o["target_app"] = opt(r.target_app);
    o["inserted_via"] = r.inserted_via;
    o["audio_path"] = opt(r.audio_path);
    o["status"] = r.status;
    o["unenhanced_text"] = opt(r.unenhanced_text);
    o["enhance_ms"] = opt(r.enhance_ms);
    o["enhance_status"] = opt(r.enhance_status);
    o["has_audio"] = r.has_audio;
    return o;
}

}  // namespace mondrel::history
