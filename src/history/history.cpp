#include "history/history.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "core/text.hpp"
#include "core/try.hpp"

namespace mondrel::history {

namespace {

constexpr const char* kVersion1 =
    "CREATE TABLE IF NOT EXISTS dictations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "created_at TEXT NOT NULL, "
    "text TEXT NOT NULL, "
    "raw_text TEXT NOT NULL, "
    "duration_ms INTEGER NOT NULL, "
    "start_lag_ms INTEGER, "
    "stop_ms INTEGER, "
    "encode_ms INTEGER, "
    "request_ms INTEGER, "
    "insert_ms INTEGER, "
    "total_ms INTEGER, "
    "provider TEXT NOT NULL, "
    "model TEXT NOT NULL, "
    "fallback_from TEXT, "
    "target_app TEXT, "
    "inserted_via TEXT NOT NULL, "
    "audio_path TEXT);"
    "CREATE INDEX IF NOT EXISTS dictations_created ON dictations(created_at);"
    "PRAGMA user_version = 1;";

constexpr const char* kVersion2 =
    "ALTER TABLE dictations ADD COLUMN status TEXT NOT NULL DEFAULT 'ok';"
    "ALTER TABLE dictations ADD COLUMN unenhanced_text TEXT;"
    "ALTER TABLE dictations ADD COLUMN enhance_ms INTEGER;"
    "ALTER TABLE dictations ADD COLUMN enhance_status TEXT;"
    "PRAGMA user_version = 2;";

constexpr const char* kDailyTotals =
    "CREATE TABLE IF NOT EXISTS daily_totals ("
    "day TEXT PRIMARY KEY, "
    "words INTEGER NOT NULL DEFAULT 0, "
    "dictations INTEGER NOT NULL DEFAULT 0, "
    "spoken_ms INTEGER NOT NULL DEFAULT 0)";

// Typed reads that refuse a NULL in a NOT NULL column and a value of another type.
struct Reader {
    const sql::Stmt& st;
    std::optional<sql::DbError> error;

    sql::Type type(int col) const { return st.type(col); }
    void fail(int col) {
        if (!error) error = st.type_mismatch(col);
    }
    int64_t i64(int col) {
        if (type(col) != sql::Type::Integer) {
            fail(col);
            return 0;
        }
        return st.i64(col);
    }
    std::optional<int64_t> opt_i64(int col) {
        sql::Type t = type(col);
        if (t == sql::Type::Null) return std::nullopt;
        if (t != sql::Type::Integer) {
            fail(col);
            return std::nullopt;
        }
        return st.i64(col);
    }
    std::string text(int col) {
        if (type(col) != sql::Type::Text) {
            fail(col);
            return {};
        }
        return st.text(col);
    }
    std::optional<std::string> opt_text(int col) {
        sql::Type t = type(col);
        if (t == sql::Type::Null) return std::nullopt;
        if (t != sql::Type::Text) {
            fail(col);
            return std::nullopt;
        }
        return st.text(col);
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

sql::DbResult<std::unique_ptr<sql::Db>> open_db(const std::filesystem::path& path) {
    sql::OpenOptions opts;
    opts.create = true;
    opts.wal = false;  // set below, together with the sync level
    opts.foreign_keys = false;
    opts.busy_timeout_ms = 5000;
    auto opened = sql::Db::open(path, opts);
    if (!opened) return std::move(opened).error();
    std::unique_ptr<sql::Db> db = std::move(opened).value();
    sql::Db& d = *db;

    TRY_OK(d.use_wal());
    TRY_OK(d.exec("PRAGMA synchronous=NORMAL;"));
    // Each step reads the version again inside its write transaction: another process (the MCP
    // server, a second start) may be bringing the same file up meanwhile, and a step run twice
    // would fail on its own columns, count the totals twice or set the version back.
    TRY(auto version, d.user_version());
    const auto step = [&](int64_t to, auto&& body) -> sql::DbStatus {
        if (version >= to) return {};
        return in_transaction(d, [&]() -> sql::DbStatus {
            TRY(auto now, d.user_version());
            if (now >= to) return {};
            return body();
        });
    };
    TRY_OK(step(1, [&] { return d.exec(kVersion1); }));
    TRY_OK(step(2, [&] { return d.exec(kVersion2); }));
    {
        auto s = step(3, [&]() -> sql::DbStatus {
            if (auto c = d.exec(kDailyTotals); !c) return c;
            struct Sums {
                int64_t words = 0;
                int64_t dictations = 0;
                int64_t spoken_ms = 0;
            };
            std::map<std::string, Sums> days;  // ascending order of day
            TRY(auto st, d.prepare("SELECT created_at, text, duration_ms FROM dictations WHERE status = 'ok'"));
            for (;;) {
                TRY(auto more, st.step());
                if (!more) break;
                Reader r{st, std::nullopt};
                std::string created_at = r.text(0);
                std::string text = r.text(1);
                int64_t duration = r.i64(2);
                if (r.error) return *r.error;
                Sums& sums = days[day_key(created_at)];
                sums.words += word_count(text);
                sums.dictations += 1;
                sums.spoken_ms += duration < 0 ? 0 : duration;
            }
            for (const auto& [day, sums] : days) {
                if (auto a = add_daily_totals(d, day, sums.words, sums.dictations, sums.spoken_ms); !a) return a;
            }
            return d.exec("PRAGMA user_version = 3;");
        });
        if (!s) return s.error();
    }
    return db;
}

bool audio_exists(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

sql::DbResult<HistoryRow> map_row(const sql::Stmt& st) {
    Reader r{st, std::nullopt};
    HistoryRow row;
    row.id = r.i64(0);
    row.created_at = r.text(1);
    row.text = r.text(2);
    row.raw_text = r.text(3);
    row.duration_ms = r.i64(4);
    row.start_lag_ms = r.opt_i64(5);
    row.stop_ms = r.opt_i64(6);
    row.encode_ms = r.opt_i64(7);
    row.request_ms = r.opt_i64(8);
    row.insert_ms = r.opt_i64(9);
    row.total_ms = r.opt_i64(10);
    row.provider = r.text(11);
    row.model = r.text(12);
    row.fallback_from = r.opt_text(13);
    row.target_app = r.opt_text(14);
    row.inserted_via = r.text(15);
    row.audio_path = r.opt_text(16);
    row.status = r.text(17);
    row.unenhanced_text = r.opt_text(18);
    row.enhance_ms = r.opt_i64(19);
    row.enhance_status = r.opt_text(20);
    if (r.error) return *r.error;
    row.has_audio = audio_exists(row.audio_path);
    return row;
}

sql::DbResult<std::vector<HistoryRow>> search(sql::Db& db, std::string_view query, int64_t limit, int64_t offset) {
    std::string pattern = "%";
    pattern += sql::escape_like(query);
    pattern += '%';
    TRY(auto st, db.prepare(std::string("SELECT ") + kColumns +
                         " FROM dictations WHERE text LIKE ?1 ESCAPE '\\' ORDER BY id DESC LIMIT ?2 OFFSET ?3"));
    st.bind(1, pattern).bind(2, limit).bind(3, offset);
    std::vector<HistoryRow> rows;
    for (;;) {
        TRY(auto more, st.step());
        if (!more) break;
        auto row = map_row(st);
        if (!row) return row.error();
        rows.push_back(std::move(row).value());
    }
    return rows;
}

sql::DbResult<std::optional<HistoryRow>> row_by_id(sql::Db& db, int64_t id) {
    TRY(auto st, db.prepare(std::string("SELECT ") + kColumns + " FROM dictations WHERE id = ?1"));
    st.bind(1, id);
    TRY(auto more, st.step());
    if (!more) return std::optional<HistoryRow>();
    auto row = map_row(st);
    if (!row) return row.error();
    return std::optional<HistoryRow>(std::move(row).value());
}

sql::DbStatus add_daily_totals(sql::Db& db, std::string_view day, int64_t words, int64_t dictations, int64_t spoken_ms) {
    TRY(auto st, db.prepare(
        "INSERT INTO daily_totals (day, words, dictations, spoken_ms) VALUES (?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(day) DO UPDATE SET\n"
        "  words = words + excluded.words,\n"
        "  dictations = dictations + excluded.dictations,\n"
        "  spoken_ms = spoken_ms + excluded.spoken_ms"));
    st.bind(1, day).bind(2, words).bind(3, dictations).bind(4, spoken_ms);
    return st.run();
}

std::string today(Clock& clock) {
    std::time_t secs = std::chrono::system_clock::to_time_t(clock.system_now());
    ::tzset();
    struct tm tm {};
    if (!::localtime_r(&secs, &tm) && !::gmtime_r(&secs, &tm)) return "1970-01-01";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string day_key(std::string_view created_at, Clock& clock) {
    const std::string_view s = created_at;
    bool boundary = s.size() == 10 || (s.size() > 10 && (static_cast<unsigned char>(s[10]) & 0xC0) != 0x80);
    if (s.size() >= 10 && boundary && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) &&
        s[4] == '-' && is_digit(s[5]) && is_digit(s[6]) && s[7] == '-' && is_digit(s[8]) && is_digit(s[9]))
        return std::string(s.substr(0, 10));
    return today(clock);
}

int64_t word_count(std::string_view text) { return static_cast<int64_t>(text::split_whitespace(text).size()); }

}  // namespace mondrel::history
