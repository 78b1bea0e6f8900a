#include "state/counts.hpp"

#include <sys/stat.h>

#include "core/sqlite.hpp"

namespace mondrel::counts {

int64_t row_count(const std::filesystem::path& db, std::string_view table) {
    // A table name can't be bound as a parameter: only these fixed statements are ever run.
    const char* sql = nullptr;
    if (table == "dictations") sql = "SELECT COUNT(*) FROM dictations";
    else if (table == "notes") sql = "SELECT COUNT(*) FROM notes";
    else return 0;

    struct stat st;
    if (::stat(db.c_str(), &st) != 0) return 0;

    sql::OpenOptions opts;
    opts.create = false;
    opts.read_only = true;
    opts.wal = false;
    opts.foreign_keys = false;
    auto conn = sql::Db::open(db, opts);
    if (!conn) return 0;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    if (sqlite3_column_type(stmt->raw(), 0) != SQLITE_INTEGER) return 0;
    return stmt->i64(0);
}

}  // namespace mondrel::counts
