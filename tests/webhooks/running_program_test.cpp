// The running program keeps waiting webhook deliveries in step with the note: leaving a speaker
// out through the headless bridge rewrites the body waiting in notes.db, including them again
// rewrites it back.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

json::Json waiting_body(const stdfs::path& db_path) {
    auto db = notes::open_notes_db(db_path);
    EXPECT_TRUE(db.ok());
    auto v = (**db).scalar("SELECT body FROM outbox ORDER BY id LIMIT 1").value();
    return json::parse(std::get<std::string>(v.value())).value();
}

}  // namespace

TEST(RunningProgram, NoteEditsRefreshTheWaitingWebhookBody) {
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    const stdfs::path notes_root = d / "Notes";
    int64_t id = 0;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes::Note n;
        n.created_at = "2026-12-16T10:00:00+00:00";
        n.title = "Roadmap";
        n.status = "ready";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.summary = "## Overview\nWe keep the plan.";
        n.speakers = {notes::Speaker{"me", 1, "Iris Vale", true, "", false}, notes::Speaker{"s2", 2, "Otto Brill", false, "", false}};
        n.segments = {notes::Segment{0, 2000, "me", "Plan stays.", std::nullopt},
                      notes::Segment{2000, 5000, "s2", "Agreed.", std::nullopt}};
        n.folder = notes::files::free_folder_path(notes_root, n).string();
        id = notes::insert_note(**db, n).value();
        n.id = id;
        auto written = notes::files::write_note_folder(n, {});
        ASSERT_TRUE(written.ok());
        n.folder = written->string();
        ASSERT_TRUE(notes::save_note(**db, n).ok());
        // A delivery waiting for its turn, queued before the edit.
        ASSERT_TRUE((**db).run("INSERT INTO outbox (webhook_id, note_id, event, body, auto, attempts, next_at, created) "
                               "VALUES ('webhook-1', ?1, 'note.completed', '{}', 1, 0, 4102444800, 0)",
                               {id})
                        .ok());
    }
    const json::Json hook = {{"id", "webhook-1"}, {"name", "Team"}, {"kind", "generic"}};
    testkit::write_text(data / "settings.json",
                        json::Json{{"notes", {{"folder", notes_root.string()}}}, {"integrations", {{"webhooks", {hook}}}}}.dump());
    testkit::HeadlessProgram p(data, d.path());
    ASSERT_TRUE(p.ready()) << p.error();

    auto left = p.post("notes_leave_out", json::Json{{"id", id}, {"speaker", "s2"}}.dump());
    ASSERT_EQ(left.status, 200) << left.body;
    json::Json body = waiting_body(data / "notes.db");
    EXPECT_EQ(body["event"], "note.completed");
    EXPECT_EQ(body["note"]["title"], "Roadmap");
    EXPECT_EQ(body["note"]["summary_md"], "");
    EXPECT_EQ(body["note"]["participants"], (json::Json::array({{{"is_me", true}, {"name", "Iris Vale"}, {"talk_sec", 2}}})));

    auto back = p.post("notes_include_again", json::Json{{"id", id}, {"speaker", "s2"}}.dump());
    ASSERT_EQ(back.status, 200) << back.body;
    body = waiting_body(data / "notes.db");
    EXPECT_EQ(body["note"]["participants"].size(), 2u);
    EXPECT_TRUE(p.end());
}
