#include "voices/db.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "core/installed.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace mondrel::voices {

namespace {

VoicesDb& cell() { return Installed<VoicesDb>::get(); }

// No migrations: the version is written on every open.
constexpr const char* kSchema = R"(
PRAGMA journal_mode = DELETE;
PRAGMA secure_delete = ON;
PRAGMA temp_store = MEMORY;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS people (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at TEXT NOT NULL,
    last_heard TEXT,
    meetings INTEGER NOT NULL DEFAULT 0,
    samples INTEGER NOT NULL DEFAULT 1,
    print BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY,
    person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT ''
);
PRAGMA user_version = 1;
)";

constexpr const char* kSelectPeople =
    "SELECT id, name, created_at, last_heard, meetings, samples, print FROM people ORDER BY name";

sql::DbError mismatch(const sql::Stmt& row, int col) { return row.type_mismatch(col); }

sql::DbResult<int64_t> integer(const sql::Stmt& row, int col) {
    if (row.type(col) != sql::Type::Integer) return mismatch(row, col);
    return row.i64(col);
}

sql::DbResult<uint32_t> count(const sql::Stmt& row, int col) {
    TRY(int64_t v, integer(row, col));
    if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()})
        return sql::DbError{SQLITE_MISMATCH, "Integer " + std::to_string(v) + " is out of range at index " +
                                                 std::to_string(col)};
    return static_cast<uint32_t>(v);
}

sql::DbResult<std::string> text_of(const sql::Stmt& row, int col) {
    if (row.type(col) != sql::Type::Text) return mismatch(row, col);
    return text::to_utf8_lossy(row.text_view(col));
}

}  // namespace

bool set_data_dir(const stdfs::path& dir) { return cell().data.set(dir); }

bool ready() { return cell().data.is_set(); }

Result<Locked> lock_db() {
    VoicesDb& c = cell();
    const stdfs::path* data = c.data.get();
    if (!data) return err(kStillStarting);
    auto g = c.conn.lock();
    if (!g) return err(kPoisonedText);
    if (!**g) {
        auto db = open_db(*data);
        if (!db) return err(db.error().message);
        **g = std::move(*db);
    }
    return Locked(std::move(*g));
}

sql::DbResult<std::unique_ptr<sql::Db>> open_db(const stdfs::path& data) {
    sql::OpenOptions o;
    o.wal = false;           // the batch sets the journal mode
    o.foreign_keys = false;  // the batch turns them on
    o.uri = true;
    o.no_mutex = true;  // the voices lock serialises every use
    TRY(auto db, sql::Db::open(data / kFileName, o));
    TRY_OK(db->exec(kSchema));
    return db;
}

sql::DbResult<Person> person_from_row(const sql::Stmt& row) {
    Person p;
    TRY(p.id, integer(row, 0));
    TRY(p.name, text_of(row, 1));
    TRY(p.created_at, text_of(row, 2));
    if (!row.is_null(3)) {
        TRY(std::string heard, text_of(row, 3));
        p.last_heard = std::move(heard);
    }
    TRY(p.meetings, count(row, 4));
    TRY(p.samples, count(row, 5));
    if (row.type(6) != sql::Type::Blob) return mismatch(row, 6);
    p.print = print_from_blob(row.blob_view(6));
    return p;
}

sql::DbResult<std::vector<Person>> load_people(sql::Db& db) {
    TRY(auto st, db.cached(kSelectPeople));
    std::vector<Person> out;
    TRY_OK(st->each([&](const sql::Stmt& row) -> sql::DbStatus {
        TRY(Person p, person_from_row(row));
        out.push_back(std::move(p));
        return {};
    }));
    return out;
}

sql::DbResult<std::optional<Person>> find_person(sql::Db& db, std::string_view name) {
    TRY(auto people, load_people(db));
    const std::string wanted = text::trim(name);
    for (auto& p : people)
        if (text::ascii_iequals(p.name, wanted)) return std::optional<Person>(std::move(p));
    return std::optional<Person>();
}

sql::DbResult<std::optional<Person>> get_person(sql::Db& db, int64_t id) {
    TRY(auto people, load_people(db));
    for (auto& p : people)
        if (p.id == id) return std::optional<Person>(std::move(p));
    return std::optional<Person>();
}

sql::DbResult<int64_t> insert_person(sql::Db& db, std::string_view name, const Print& print) {
    TRY(auto st, db.cached("INSERT INTO people (name, created_at, samples, print) VALUES (?1, ?2, ?3, ?4)"));
    const auto blob = print_blob(print);
    st->bind(1, text::trim(name)).bind(2, now_text()).bind(3, int64_t{1}).bind_blob(4, blob.data(), blob.size());
    TRY_OK(st->run());
    return db.last_insert_rowid();
}

sql::DbStatus add_event(sql::Db& db, int64_t person, std::string_view kind, std::string_view detail) {
    TRY(auto st, db.cached("INSERT INTO events (person_id, at, kind, detail) VALUES (?1, ?2, ?3, ?4)"));
    st->bind(1, person).bind(2, now_text()).bind(3, kind).bind(4, detail);
    return st->run();
}

sql::DbStatus update_print(sql::Db& db, int64_t id, const Print& print, uint32_t samples) {
    TRY(auto st, db.cached("UPDATE people SET print = ?2, samples = ?3 WHERE id = ?1"));
    const auto blob = print_blob(print);
    st->bind(1, id).bind_blob(2, blob.data(), blob.size()).bind(3, samples);
    return st->run();
}

sql::DbStatus mark_heard(sql::Db& db, int64_t id) {
    TRY(auto st, db.cached("UPDATE people SET last_heard = ?2, meetings = meetings + 1 WHERE id = ?1"));
    st->bind(1, id).bind(2, now_text());
    return st->run();
}

sql::DbResult<int64_t> rename_person(sql::Db& db, int64_t id, std::string_view name) {
    TRY(auto st, db.cached("UPDATE people SET name = ?2 WHERE id = ?1"));
    st->bind(1, id).bind(2, text::trim(name));
    TRY_OK(st->run());
    return db.changes();
}

sql::DbStatus merge_people(sql::Db& db, int64_t from, int64_t into, const Print& print, uint32_t samples,
                           uint32_t meetings, const std::optional<EventText>& note) {
    // One transaction where the steps alone would leave events moved to a person whose print
    // wasn't combined, or both people in place, after a failure half-way.
    {
        sql::Tx tx(db);
        TRY_OK(tx.begin());
        if (note) {
            TRY_OK(add_event(db, into, note->kind, note->detail));
        }
        {
            TRY(auto st, db.cached("UPDATE events SET person_id = ?2 WHERE person_id = ?1"));
            TRY_OK(st->bind(1, from).bind(2, into).run());
        }
        {
            TRY(auto st, db.cached("UPDATE people SET print = ?2, samples = ?3, meetings = ?4 WHERE id = ?1"));
            const auto blob = print_blob(print);
            TRY_OK(st->bind(1, into).bind_blob(2, blob.data(), blob.size()).bind(3, samples).bind(4, meetings).run());
        }
        {
            TRY(auto st, db.cached("DELETE FROM people WHERE id = ?1"));
            TRY_OK(st->bind(1, from).run());
        }
        if (auto done = tx.commit(); !done) {
            db.rollback();  // a COMMIT that failed leaves the transaction open
            return done;
        }
    }
    // The removed person's print is overwritten (secure_delete) and the file shrinks.
    return db.exec("VACUUM;");
}

sql::DbStatus forget_people(sql::Db& db, const std::vector<int64_t>& ids) {
    // One transaction: alone, each delete would leave the people before a failure gone and the
    // rest in place.
    {
        sql::Tx tx(db);
        TRY_OK(tx.begin());
        for (int64_t id : ids) {
            {
                TRY(auto st, db.cached("DELETE FROM events WHERE person_id = ?1"));
                TRY_OK(st->bind(1, id).run());
            }
            TRY(auto st, db.cached("DELETE FROM people WHERE id = ?1"));
            TRY_OK(st->bind(1, id).run());
        }
        if (auto done = tx.commit(); !done) {
            db.rollback();
            return done;
        }
    }
    return db.exec("VACUUM;");
}

Result<std::vector<PersonStatus>> people_status() {
    std::vector<Person> people;
    {
        TRY(Locked locked, lock_db());
        auto loaded = load_people(locked.db());
        if (!loaded) return err(loaded.error().message);
        people = std::move(*loaded);
    }
    const auto now = cell().clock->system_now();
    std::vector<PersonStatus> out;
    out.reserve(people.size());
    for (auto& p : people) {
        bool stale = is_stale(p.last_heard, p.created_at, now);
        out.push_back(PersonStatus{p.id, std::move(p.name), p.samples, p.meetings, std::move(p.last_heard),
                                   std::move(p.created_at), stale});
    }
    return out;
}

bool is_stale(const std::optional<std::string>& last_heard, const std::string& created_at,
              std::chrono::system_clock::time_point now) {
    auto then = timefmt::parse_rfc3339_unix(last_heard ? *last_heard : created_at);
    if (!then) return false;
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    int64_t now_s = now_ns / 1'000'000'000;
    int64_t now_frac = now_ns % 1'000'000'000;
    if (now_frac < 0) {
        now_frac += 1'000'000'000;
        --now_s;
    }
    // Whole seconds of (now - then), truncated toward zero, without leaving 64 bits for any year.
    int64_t secs = now_s - then->secs;
    const int64_t frac = now_frac - then->nanos;
    if (secs > 0 && frac < 0) --secs;
    if (secs < 0 && frac > 0) ++secs;
    return secs >= kStaleSeconds;
}

std::string today_label(std::chrono::system_clock::time_point now) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "YYYY-MM-DD…" in the local offset, else in UTC.
    const std::string stamp = timefmt::rfc3339_local(now).value_or(timefmt::rfc3339(now));
    if (stamp.size() < 10) return "";
    const int month = (stamp[5] - '0') * 10 + (stamp[6] - '0');
    const int day = (stamp[8] - '0') * 10 + (stamp[9] - '0');
    if (month < 1 || month > 12) return "";
    return std::to_string(day) + " " + kMonths[month - 1];
}

std::string today_label() { return today_label(cell().clock->system_now()); }

std::string now_text() {
    const auto now = cell().clock->system_now();
    return timefmt::rfc3339_local(now).value_or(timefmt::rfc3339(now));
}

std::vector<uint8_t> print_blob(std::span<const float> print) {
    std::vector<uint8_t> out(print.size() * 4);
    for (size_t i = 0; i < print.size(); ++i) {
        uint32_t bits = std::bit_cast<uint32_t>(print[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    return out;
}

Print print_from_blob(std::span<const uint8_t> blob) {
    Print out(blob.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= uint32_t(blob[i * 4 + size_t(b)]) << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

}  // namespace mondrel::voices
