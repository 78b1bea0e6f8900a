// The summary check in the running program: leaving a speaker out of a summarised note queues
// a summary redo (the note shows "summarizing") once a language model is set up, and only marks
// the summary out of date without one.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
namespace stdfs = std::filesystem;

namespace {

int64_t write_note(const stdfs::path& data, const stdfs::path& notes_root) {
    stdfs::create_directories(data);
    auto db = notes::open_notes_db(data / "notes.db");
    EXPECT_TRUE(db.ok());
    notes::Note n;
    n.created_at = "2026-12-16T10:00:00+00:00";
    n.title = "Weekly";
    n.status = "ready";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "meeting-notes";
    n.summary = "## Overview\nFine.";
    n.speakers = {notes::Speaker{"me", 1, "", true, "", false}, notes::Speaker{"s2", 2, "Bob", false, "", false}};
    n.segments = {notes::Segment{0, 1000, "me", "Hello all.", {}}, notes::Segment{1000, 2000, "s2", "Hi there.", {}}};
    n.folder = notes::files::free_folder_path(notes_root, n).string();
    n.id = notes::insert_note(**db, n).value();
    auto written = notes::files::write_note_folder(n, {});
    EXPECT_TRUE(written.ok());
    n.folder = written->string();
    EXPECT_TRUE(notes::save_note(**db, n).ok());
    return n.id;
}

}  // namespace

TEST(SummaryRunning, LeavingOutQueuesARedoOnlyWithAModel) {
    for (bool model : {false, true}) {
        SCOPED_TRACE(model ? "a custom model is set up" : "no model");
        testkit::TempDir d;
        const stdfs::path data = d / "data", notes_root = d / "Notes";
        const int64_t id = write_note(data, notes_root);
        json::Json settings{{"notes", {{"folder", notes_root.string()}}}};
        if (model) {
            // A custom endpoint is ready without a key; nothing is sent to it here.
            settings["llm"] = {{"custom", json::Json::array({{{"id", "llm-custom-x"},
                                                              {"name", "Team model"},
                                                              {"base_url", "http://127.0.0.1:9/v1"},
                                                              {"model", "m"},
                                                              {"header", ""}}})}};
            settings["notes"]["llm"] = "llm-custom-x";
        }
        testkit::write_text(data / "settings.json", settings.dump());
        testkit::HeadlessProgram p(data, d.path());
        ASSERT_TRUE(p.ready()) << p.error();

        auto left = p.post("notes_leave_out", json::Json{{"id", id}, {"speaker", "s2"}}.dump());
        ASSERT_EQ(left.status, 200) << left.body;
        auto note = json::parse(left.body);
        ASSERT_TRUE(note.ok()) << left.body;
        if (model) {
            EXPECT_EQ((*note)["status"], "processing") << left.body;
            EXPECT_EQ((*note)["stage"], "summarizing") << left.body;
            EXPECT_EQ((*note)["summary_stale"], false) << left.body;
        } else {
            EXPECT_EQ((*note)["status"], "ready") << left.body;
            EXPECT_EQ((*note)["summary_stale"], true) << left.body;
        }
        EXPECT_EQ((*note)["exclusions"]["pending"], "excluded") << left.body;
        EXPECT_TRUE(p.end());
    }
}
