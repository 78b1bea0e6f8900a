#pragma once
// Writing a dictation into history.db (with its day's totals and the pruning of old rows),
// finding the newest successful one, and the JSON form of a row.
#include <cstdint>
#include <optional>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "history/history.hpp"

namespace mondrel::history {

// Stores the row and, when its status is "ok" (an empty status is stored as "ok"), adds it to
// its day's totals, all in one transaction; then keeps only the newest `limit` rows (1 when the
// limit is 0). Returns the new id. The totals are never pruned. Once the row is committed a
// failing prune doesn't undo that: it is logged ("history prune failed: {e}") and the id is
// still returned.
sql::DbResult<int64_t> add_row(sql::Db& db, const HistoryRow& row, uint32_t limit, Clock& clock = real_clock());

// The newest row with status "ok", or nullopt.
sql::DbResult<std::optional<HistoryRow>> last_ok(sql::Db& db);

// The 22 keys in their fixed order, null for what is absent.
json::OJson serialize(const HistoryRow& row);

}  // namespace mondrel::history
