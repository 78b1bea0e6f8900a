#pragma once
// Home totals: words, dictations and speaking time from the per-day tally of history.db, and
// ready notes with their length from notes.db, for a period of days and the period before it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/lock.hpp"
#include "core/sqlite.hpp"

namespace mondrel::history {

struct DictationTotals {
    int64_t words = 0;
    int64_t dictations = 0;
    int64_t spoken_ms = 0;
    bool operator==(const DictationTotals&) const = default;
};

struct NoteTotals {
    int64_t count = 0;
    int64_t ms = 0;
    bool operator==(const NoteTotals&) const = default;
};

template <class T>
struct PeriodTotals {
    T now;
    std::optional<T> prev;  // none for "all"
    bool operator==(const PeriodTotals&) const = default;
};

// The first day of the current period of n days ending today, and the two ends of the one
// before it ("YYYY-MM-DD"). n = 0 is read as 1; an unreadable `today` gives nullopt.
struct Bounds {
    std::string current_from;
    std::string prev_from;
    std::string prev_to;
};
std::optional<Bounds> bounds_for(std::string_view today, uint32_t n);

// Sums over the days from `first` to `last`, both included; an absent end is open.
sql::DbResult<DictationTotals> dictation_totals(sql::Db& db, const std::optional<std::string>& first,
                                                const std::optional<std::string>& last);
sql::DbResult<PeriodTotals<DictationTotals>> period_bounds_dictations(sql::Db& db, std::string_view today, uint32_t n);

// Ready notes created from `first` to `last`. A poisoned lock, a missing connection or a failing
// query reads as none.
using NotesDb = PoisonMutex<std::unique_ptr<sql::Db>>;
NoteTotals note_totals(NotesDb& notes, const std::optional<std::string>& first, const std::optional<std::string>& last);
PeriodTotals<NoteTotals> period_bounds(NotesDb& notes, std::string_view today, uint32_t n);

// {"now": {...}, "prev": {...} or null}
json::OJson serialize_dictation_totals(const PeriodTotals<DictationTotals>& t);
json::OJson serialize_note_totals(const PeriodTotals<NoteTotals>& t);

}  // namespace mondrel::history
