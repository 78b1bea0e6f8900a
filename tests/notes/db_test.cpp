#include "notes/db.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;

namespace {

std::vector<std::string> rows_of(sql::Db& db, const std::string& q, int cols) {
    std::vector<std::string> out;
    auto st = db.prepare(q);
    EXPECT_TRUE(st.ok()) << q;
    if (!st) return out;
    while (*st->step()) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            if (c) line += "|";
            line += st->is_null(c) ? "NULL" : st->text(c);
        }
        out.push_back(line);
    }
    return out;
}

int64_t version_of(const std::filesystem::path& p) {
    sql::OpenOptions o;
    o.wal = false;
    auto db = sql::Db::open(p, o);
    return *(*db)->user_version();
}

// The schema exactly as a version-2 file had it.
const char* kV2Schema = R"(
CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 0,
 title TEXT NOT NULL, title_source TEXT NOT NULL DEFAULT 'default', folder TEXT NOT NULL, audio_path TEXT, status TEXT NOT NULL,
 stage TEXT, error TEXT, source TEXT NOT NULL, app TEXT, channels TEXT NOT NULL DEFAULT 'both', template TEXT NOT NULL,
 segments TEXT NOT NULL DEFAULT '[]', speakers TEXT NOT NULL DEFAULT '[]', images TEXT NOT NULL DEFAULT '[]',
 typed TEXT NOT NULL DEFAULT '[]', summary TEXT, summary_names TEXT NOT NULL DEFAULT '{}',
 action_items TEXT NOT NULL DEFAULT '[]', suggested_tag TEXT, stt TEXT NOT NULL DEFAULT '', llm TEXT NOT NULL DEFAULT '',
 participants TEXT NOT NULL DEFAULT '[]');
CREATE INDEX notes_created ON notes(created_at);
CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE);
CREATE TABLE note_tags (note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
 tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE, ord INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (note_id, tag_id));
CREATE TABLE deliveries (id INTEGER PRIMARY KEY AUTOINCREMENT, note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
 webhook_id TEXT NOT NULL, at TEXT NOT NULL, ok INTEGER NOT NULL, auto INTEGER NOT NULL, detail TEXT NOT NULL DEFAULT '');
CREATE INDEX deliveries_note ON deliveries(note_id);
INSERT INTO notes (created_at, title, folder, status, source, template, segments)
 VALUES ('2024-01-02T03:04:05+00:00', 'Old', '/n/old', 'ready', 'manual', 'meeting-notes', '[{"start_ms":1}]');
INSERT INTO deliveries (note_id, webhook_id, at, ok, auto) VALUES (1, 'w1', 'then', 1, 0);
PRAGMA user_version = 2;
)";

void make_fixture(const std::filesystem::path& p, const std::string& sql) {
    sql::OpenOptions o;
    o.wal = false;
    auto db = sql::Db::open(p, o);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->exec(sql).ok()) << (*db)->last_error().message;
}

}  // namespace

TEST(NotesDb, NewFileInMissingFolderGetsTheFullSchema) {
    TempDir t;
    auto path = t.path() / "a" / "b" / "notes.db";
    auto db = notes::open_notes_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    sql::Db& c = **db;
    EXPECT_EQ(*c.user_version(), 8);
    auto cols = rows_of(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('notes')", 5);
    const std::vector<std::string> want = {
        "id|INTEGER|0|NULL|1", "created_at|TEXT|1|NULL|0", "duration_ms|INTEGER|1|0|0", "title|TEXT|1|NULL|0",
        "title_source|TEXT|1|'default'|0", "folder|TEXT|1|NULL|0", "audio_path|TEXT|0|NULL|0", "status|TEXT|1|NULL|0",
        "stage|TEXT|0|NULL|0", "error|TEXT|0|NULL|0", "source|TEXT|1|NULL|0", "app|TEXT|0|NULL|0",
        "channels|TEXT|1|'both'|0", "template|TEXT|1|NULL|0", "segments|TEXT|1|'[]'|0", "speakers|TEXT|1|'[]'|0",
        "images|TEXT|1|'[]'|0", "typed|TEXT|1|'[]'|0", "summary|TEXT|0|NULL|0", "summary_names|TEXT|1|'{}'|0",
        "action_items|TEXT|1|'[]'|0", "suggested_tag|TEXT|0|NULL|0", "stt|TEXT|1|''|0", "llm|TEXT|1|''|0",
        "participants|TEXT|1|'[]'|0", "voice_tags|TEXT|1|'[]'|0", "summary_stale|INTEGER|1|0|0",
        "meeting_title|TEXT|0|NULL|0", "topic|TEXT|0|NULL|0", "folder_style|INTEGER|1|1|0", "imported|TEXT|0|NULL|0",
        "left_out|TEXT|1|'[]'|0", "exclusions|TEXT|1|'{}'|0", "summary_edited|INTEGER|1|0|0"};
    EXPECT_EQ(cols, want);
    EXPECT_EQ(rows_of(c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name", 1),
              (std::vector<std::string>{"deliveries", "note_tags", "notes", "outbox", "tags"}));
    EXPECT_EQ(rows_of(c, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name", 1),
              (std::vector<std::string>{"deliveries_note", "deliveries_webhook", "notes_created"}));
    EXPECT_EQ(rows_of(c, "SELECT name, pk FROM pragma_table_info('note_tags') ORDER BY cid", 2),
              (std::vector<std::string>{"note_id|1", "tag_id|2", "ord|0"}));
    EXPECT_EQ(rows_of(c, "PRAGMA journal_mode", 1), std::vector<std::string>{"wal"});
    EXPECT_EQ(rows_of(c, "PRAGMA foreign_keys", 1), std::vector<std::string>{"1"});
}

TEST(NotesDb, VersionTwoMigratesKeepingRowsAndTakingDefaults) {
    TempDir t;
    auto path = t.path() / "notes.db";
    make_fixture(path, kV2Schema);
    auto db = notes::open_notes_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    sql::Db& c = **db;
    EXPECT_EQ(*c.user_version(), 8);
    EXPECT_EQ(rows_of(c, "SELECT title, segments, voice_tags, summary_stale, folder_style, exclusions, left_out, "
                         "summary_edited, imported FROM notes", 9),
              std::vector<std::string>{"Old|[{\"start_ms\":1}]|[]|0|1|{}|[]|0|NULL"});
    EXPECT_EQ(rows_of(c, "SELECT webhook_id, event, status, bytes FROM deliveries", 4),
              std::vector<std::string>{"w1|note.completed|NULL|0"});
    EXPECT_EQ(rows_of(c, "SELECT count(*) FROM sqlite_master WHERE name IN ('outbox','deliveries_webhook')", 1),
              std::vector<std::string>{"2"});
}

TEST(NotesDb, HigherVersionIsUsedUnchanged) {
    TempDir t;
    auto path = t.path() / "notes.db";
    make_fixture(path, "CREATE TABLE other (x); PRAGMA user_version = 9;");
    auto db = notes::open_notes_db(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(*(*db)->user_version(), 9);
    EXPECT_EQ(rows_of(**db, "SELECT name FROM sqlite_master", 1), std::vector<std::string>{"other"});
}

TEST(NotesDb, FailingScriptRollsBackAndFailsEveryOpenTheSameWay) {
    TempDir t;
    auto path = t.path() / "notes.db";
    {
        auto db = notes::open_notes_db(path);
        ASSERT_TRUE(db.ok());
        // Back to version 7 with one of script 8's columns already present (and the others gone).
        ASSERT_TRUE((*db)->exec("ALTER TABLE notes DROP COLUMN left_out; ALTER TABLE notes DROP COLUMN summary_edited;"
                                "PRAGMA user_version = 7;").ok());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto db = notes::open_notes_db(path);
        ASSERT_FALSE(db.ok());
        EXPECT_NE(db.error().message.find("duplicate column"), std::string::npos) << db.error().message;
        EXPECT_EQ(db.error().code, SQLITE_ERROR);
        EXPECT_EQ(version_of(path), 7);
        sql::OpenOptions o;
        auto raw = sql::Db::open(path, o);
        EXPECT_TRUE(rows_of(**raw, "SELECT name FROM pragma_table_info('notes') WHERE name='left_out'", 1).empty());
    }
}

TEST(NotesDb, DeletingANoteCascadesOnEveryConnection) {
    TempDir t;
    auto path = t.path() / "notes.db";
    auto a = notes::open_notes_db(path);
    auto b = notes::open_notes_db(path);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE((*a)->exec("INSERT INTO notes (created_at,title,folder,status,source,template) VALUES ('x','t','f','ready','manual','m');"
                           "INSERT INTO tags (name) VALUES ('work'); INSERT INTO note_tags VALUES (1,1,0);"
                           "INSERT INTO deliveries (note_id,webhook_id,at,ok,auto) VALUES (1,'w','a',1,1);"
                           "INSERT INTO outbox (webhook_id,note_id,event,body,auto,next_at,created) VALUES ('w',1,'e','{}',1,0,0);").ok());
    ASSERT_TRUE((*b)->exec("DELETE FROM notes WHERE id = 1").ok());
    EXPECT_EQ(rows_of(**a, "SELECT (SELECT count(*) FROM note_tags)+(SELECT count(*) FROM deliveries)+(SELECT count(*) FROM outbox)", 1),
              std::vector<std::string>{"0"});
}
