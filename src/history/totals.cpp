#include "history/totals.hpp"

#include <cstdio>

#include "core/time.hpp"
#include "core/try.hpp"

namespace mondrel::history {

namespace {

std::optional<int64_t> day_number(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](size_t from, size_t len) -> std::optional<unsigned> {
        unsigned v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return v;
    };
    auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    return timefmt::days_from_civil(*y, *m, *d);
}

std::string day_text(int64_t days) {
    const timefmt::Civil c = timefmt::civil_from_days(days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
    return buf;
}

json::OJson or_null(const std::optional<json::OJson>& v) { return v ? *v : json::OJson(nullptr); }

json::OJson dictation_json(const DictationTotals& t) {
    json::OJson o = json::OJson::object();
    o["words"] = t.words;
    o["dictations"] = t.dictations;
    o["spoken_ms"] = t.spoken_ms;
    return o;
}

json::OJson note_json(const NoteTotals& t) {
    json::OJson o = json::OJson::object();
    o["count"] = t.count;
    o["ms"] = t.ms;
    return o;
}

}  // namespace

std::optional<Bounds> bounds_for(std::string_view today, uint32_t n) {
    auto t = day_number(today);
    if (!t) return std::nullopt;
    const int64_t days = n == 0 ? 1 : n;
    return Bounds{day_text(*t - (days - 1)), day_text(*t - (2 * days - 1)), day_text(*t - days)};
}

sql::DbResult<DictationTotals> dictation_totals(sql::Db& db, const std::optional<std::string>& first,
                                                const std::optional<std::string>& last) {
    TRY(auto st, db.prepare(
        "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(dictations), 0), COALESCE(SUM(spoken_ms), 0) FROM daily_totals "
        "WHERE (?1 IS NULL OR day >= ?1) AND (?2 IS NULL OR day <= ?2)"));
    st.bind(1, first).bind(2, last);
    TRY(auto row, st.step());
    if (!row) return DictationTotals{};
    return DictationTotals{st.i64(0), st.i64(1), st.i64(2)};
}

sql::DbResult<PeriodTotals<DictationTotals>> period_bounds_dictations(sql::Db& db, std::string_view today, uint32_t n) {
    auto b = bounds_for(today, n);
    if (!b) return sql::DbError{SQLITE_MISUSE, "not a date: " + std::string(today)};
    TRY(auto now, dictation_totals(db, b->current_from, std::nullopt));
    TRY(auto prev, dictation_totals(db, b->prev_from, b->prev_to));
    return PeriodTotals<DictationTotals>{now, prev};
}

NoteTotals note_totals(NotesDb& notes, const std::optional<std::string>& first, const std::optional<std::string>& last) {
    auto g = notes.lock();
    if (!g || !**g) return {};
    sql::Db& db = ***g;
    auto st = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(duration_ms), 0) FROM notes WHERE status = 'ready' "
        "AND (?1 IS NULL OR substr(created_at, 1, 10) >= ?1) AND (?2 IS NULL OR substr(created_at, 1, 10) <= ?2)");
    if (!st) return {};
    st->bind(1, first).bind(2, last);
    auto row = st->step();
    if (!row || !*row) return {};
    return NoteTotals{st->i64(0), st->i64(1)};
}

PeriodTotals<NoteTotals> period_bounds(NotesDb& notes, std::string_view today, uint32_t n) {
    auto b = bounds_for(today, n);
    if (!b) return PeriodTotals<NoteTotals>{{}, NoteTotals{}};
    NoteTotals now = note_totals(notes, b->current_from, std::nullopt);
    NoteTotals prev = note_totals(notes, b->prev_from, b->prev_to);
    return PeriodTotals<NoteTotals>{now, prev};
}

json::OJson serialize_dictation_totals(const PeriodTotals<DictationTotals>& t) {
    json::OJson o = json::OJson::object();
    o["now"] = dictation_json(t.now);
    o["prev"] = or_null(t.prev ? std::optional<json::OJson>(dictation_json(*t.prev)) : std::nullopt);
    return o;
}

json::OJson serialize_note_totals(const PeriodTotals<NoteTotals>& t) {
    json::OJson o = json::OJson::object();
    o["now"] = note_json(t.now);
    o["prev"] = or_null(t.prev ? std::optional<json::OJson>(note_json(*t.prev)) : std::nullopt);
    return o;
}

}  // namespace mondrel::history
