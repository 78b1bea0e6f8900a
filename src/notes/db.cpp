#include "notes/db.hpp"

#include <array>
#include <system_error>

#include "core/try.hpp"

namespace mondrel::notes {

namespace {

// Script k brings the database from version k-1 to k; its last statement sets the version.
const std::array<const char*, 8> kScripts = {
    // 1
    "CREATE TABLE IF NOT EXISTS notes ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " created_at TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL DEFAULT 0,"
    " title TEXT NOT NULL,"
    " title_source TEXT NOT NULL DEFAULT 'default',"
    " folder TEXT NOT NULL,"
    " audio_path TEXT,"
    " status TEXT NOT NULL,"
    " stage TEXT,"
    " error TEXT,"
    " source TEXT NOT NULL,"
    " app TEXT,"
    " channels TEXT NOT NULL DEFAULT 'both',"
    " template TEXT NOT NULL,"
    " segments TEXT NOT NULL DEFAULT '[]',"
    " speakers TEXT NOT NULL DEFAULT '[]',"
    " images TEXT NOT NULL DEFAULT '[]',"
    " typed TEXT NOT NULL DEFAULT '[]',"
    " summary TEXT,"
    " summary_names TEXT NOT NULL DEFAULT '{}',"
    " action_items TEXT NOT NULL DEFAULT '[]',"
    " suggested_tag TEXT,"
    " stt TEXT NOT NULL DEFAULT '',"
    " llm TEXT NOT NULL DEFAULT '',"
    " participants TEXT NOT NULL DEFAULT '[]'"
    ");\n"
    "CREATE INDEX IF NOT EXISTS notes_created ON notes(created_at);\n"
    "CREATE TABLE IF NOT EXISTS tags ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE"
    ");\n"
    "CREATE TABLE IF NOT EXISTS note_tags ("
    " note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,"
    " tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,"
    " ord INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (note_id, tag_id)"
    ");\n"
    "PRAGMA user_version = 1;",
    // 2
    "CREATE TABLE IF NOT EXISTS deliveries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,"
    " webhook_id TEXT NOT NULL,"
    " at TEXT NOT NULL,"
    " ok INTEGER NOT NULL,"
    " auto INTEGER NOT NULL,"
    " detail TEXT NOT NULL DEFAULT ''"
    ");\n"
    "CREATE INDEX IF NOT EXISTS deliveries_note ON deliveries(note_id);\n"
    "PRAGMA user_version = 2;",
    // 3
    "ALTER TABLE notes ADD COLUMN voice_tags TEXT NOT NULL DEFAULT '[]';\n"
    "PRAGMA user_version = 3;",
    // 4
    "ALTER TABLE notes ADD COLUMN summary_stale INTEGER NOT NULL DEFAULT 0;\n"
    "PRAGMA user_version = 4;",
    // 5
    "ALTER TABLE deliveries ADD COLUMN event TEXT NOT NULL DEFAULT 'note.completed';\n"
    "ALTER TABLE deliveries ADD COLUMN status INTEGER;\n"
    "ALTER TABLE deliveries ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE INDEX IF NOT EXISTS deliveries_webhook ON deliveries(webhook_id);\n"
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " webhook_id TEXT NOT NULL,"
    " note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,"
    " event TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " auto INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " next_at INTEGER NOT NULL,"
    " created INTEGER NOT NULL"
    ");\n"
    "PRAGMA user_version = 5;",
    // 6
    "ALTER TABLE notes ADD COLUMN meeting_title TEXT;\n"
    "ALTER TABLE notes ADD COLUMN topic TEXT;\n"
    "ALTER TABLE notes ADD COLUMN folder_style INTEGER NOT NULL DEFAULT 1;\n"
    "PRAGMA user_version = 6;",
    // 7
    "ALTER TABLE notes ADD COLUMN imported TEXT;\n"
    "PRAGMA user_version = 7;",
    // 8
    "ALTER TABLE notes ADD COLUMN left_out TEXT NOT NULL DEFAULT '[]';\n"
    "ALTER TABLE notes ADD COLUMN exclusions TEXT NOT NULL DEFAULT '{}';\n"
    "ALTER TABLE notes ADD COLUMN summary_edited INTEGER NOT NULL DEFAULT 0;\n"
    "PRAGMA user_version = 8;",
};

}  // namespace

sql::DbResult<std::unique_ptr<sql::Db>> open_notes_db(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);  // the open reports a failure
    }
    sql::OpenOptions opts;
    opts.create = true;
    opts.wal = true;
    opts.foreign_keys = true;
    opts.busy_timeout_ms = 5000;
    auto db = sql::Db::open(path, opts);
    if (!db) return std::move(db).error();

    // Each step reads the version inside its write transaction: another process (the MCP
    // server, a second start) may be bringing the same file up meanwhile, and a step run twice
    // would fail on its own columns or set the version back.
    sql::Db& conn = **db;
    for (;;) {
        TRY(auto version, conn.user_version());
        if (version >= kNotesSchemaVersion) break;
        sql::Tx tx(conn);
        TRY_OK(tx.begin());
        TRY(auto now, conn.user_version());
        if (now >= kNotesSchemaVersion) break;
        TRY_OK(conn.exec(kScripts[static_cast<size_t>(now < 0 ? 0 : now)]));
        if (auto s = tx.commit(); !s) {
            conn.rollback();
            return std::move(s).error();
        }
    }
    return std::move(db).value();
}

}  // namespace mondrel::notes
