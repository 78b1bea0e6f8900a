#include "notes/markdown.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "notes/files.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::files;

namespace {

Note fixture() {
    Note n;
    n.id = 12;
    n.created_at = "2025-03-04T10:15:00+01:00";
    n.duration_ms = 3'723'000;
    n.title = "Weekly \"sync\"\nplan";
    n.topic = n.title;
    n.title_source = "ai";
    n.meeting_title = "Teams | Weekly";
    n.status = "ready";
    n.template_id = "meeting-notes";
    n.speakers = {{"me", 1, "Me", true, "", false}, {"s2", 2, "Ann Lee", false, "", false}, {"s3", 3, "", false, "", false}};
    n.segments = {
        {1, 2000, "me", "  Hello all ", std::nullopt},
        {10000, 12000, "s2", "Kept line", std::string("Kept lime")},
        {20000, 25000, "s3", "Later", std::nullopt},
    };
    n.left_out = {
        {3000, 5000, "s3", "aside one", std::nullopt},
        {5000, 7000, "s3", "aside two", std::nullopt},  // joins the run above
        {13000, 15000, "s3", "aside three", std::nullopt},
    };
    n.exclusions.items = {{"", "", false, {{307000, 307500}}}, {"s3", "", true, {{0, 1}}}};
    n.images = {{"snip 1.png", 307000, "", "clipboard"}, {"pic.png", 1, " Board ", "paste"}};
    n.typed = {{1, "first", ""}, {400000, " do it ", "action"}, {400000, "we agreed", "decision"},
               {400001, "look", "callout"}};
    n.summary = "  Ann Lee led; Bob agreed. See [05:07 screenshot](old.png) and [5:07 image] and [1:00 snip].  \n";
    n.summary_names = {{"s2", "Ann Lee"}, {"s3", "Bob"}};
    n.tags = {"work", "q3-plans"};
    n.imported = Imported{"meeting.md", "2025-03-05T09:00:00Z", "Tallywick", true};
    return n;
}

const Templates kTemplates = {{"meeting-notes", "Meeting Notes"}};

std::string golden(const std::string& name) {
    return testkit::read_text(std::filesystem::path(NOTES_GOLDEN_DIR) / name);
}

}  // namespace

TEST(NoteMarkdown, GoldenFiles) {
    Note n = fixture();
    EXPECT_EQ(render_summary(n, kTemplates), golden("summary.md"));
    EXPECT_EQ(render_transcript(n, kTemplates), golden("transcript.md"));
    EXPECT_EQ(render_notes(n).value_or(""), golden("notes.md"));
    EXPECT_EQ(render_original_transcript(n, kTemplates), golden("original-transcript.md"));
}

TEST(NoteMarkdown, FolderFilesMatchGolden) {
    testkit::TempDir t;
    Note n = fixture();
    n.folder = (t.path() / "x").string();
    auto dir = write_note_folder(n, kTemplates);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(testkit::read_text(*dir / "summary.md"), golden("summary.md"));
    EXPECT_EQ(testkit::read_text(*dir / "transcript.md"), golden("transcript.md"));
    EXPECT_EQ(testkit::read_text(*dir / "notes.md"), golden("notes.md"));
    EXPECT_EQ(testkit::read_text(*dir / ".original" / "transcript.md"), golden("original-transcript.md"));
}

TEST(NoteMarkdown, ClockAndDurationTexts) {
    struct Case {
        uint64_t ms;
        const char* clock;
        const char* duration;
    };
    const Case cases[] = {{5070, "00:05", "5 s"},          {59999, "00:59", "59 s"},
                          {60000, "01:00", "1 min"},       {89999, "01:29", "1 min"},
                          {90000, "01:30", "2 min"},       {307000, "05:07", "5 min"},
                          {3599999, "59:59", "60 min"},    {3600000, "1:00:00", "1 h 00 min"},
                          {3723000, "1:02:03", "1 h 02 min"}, {36000000, "10:00:00", "10 h 00 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(clock_text(c.ms), c.clock) << c.ms;
        EXPECT_EQ(duration_text(c.ms), c.duration) << c.ms;
    }
}

TEST(NoteMarkdown, SmallTexts) {
    EXPECT_EQ(url_escape("images/snip 1.png"), "images/snip%201.png");
    EXPECT_EQ(url_escape("ü~_.-/aZ9(x)"), "%C3%BC~_.-/aZ9%28x%29");
    EXPECT_EQ(yaml_string("a\"b\\c\n\x7f\x01é"), "\"a\\\"b\\\\c\\n\x7f\\u0001é\"");
    EXPECT_EQ(yaml_list({}), "[]");
    EXPECT_EQ(yaml_list({"a", "b c"}), "[\"a\", \"b c\"]");
    Note n;
    n.created_at = "not a date";
    n.duration_ms = 59999;
    EXPECT_EQ(meta_line(n), " \u00b7 59 s");
    n.created_at = "2025-03-04T23:59:00-08:00";
    EXPECT_EQ(meta_line(n), "2025-03-04 23:59 \u00b7 59 s");
}

TEST(NoteMarkdown, Placeholders) {
    struct Case {
        const char* status;
        const char* summary;
        const char* transcript;
    };
    const Case cases[] = {{"recording", "_Recording\u2026_\n", "_Recording\u2026_\n\n"},
                          {"processing", "_Summary on its way\u2026_\n", "_Transcript on its way\u2026_\n\n"},
                          {"failed", "_No summary yet._\n", "_No transcript._\n\n"}};
    for (const auto& c : cases) {
        Note n;
        n.status = c.status;
        n.created_at = "2025-03-04T10:15:00Z";
        n.title = "T";
        std::string head = front_matter(n, {}) + title_block(n);
        EXPECT_EQ(render_summary(n, {}), head + c.summary);
        EXPECT_EQ(render_transcript(n, {}), head + c.transcript);
        EXPECT_FALSE(render_notes(n));
    }
    Note n;
    n.summary = "";
    n.status = "ready";
    EXPECT_TRUE(render_summary(n, {}).ends_with("\n\n\n"));  // title block, then one empty line
}

TEST(NoteMarkdown, TicksOfTheFileOnDiskSurviveARendering) {
    const std::vector<ActionItem> items = {
        {"Send the budget to Ann before the board meeting next week", "Bob", "", false},
        {"Book the room", "Carla", "", false},
        {"Call the printer", "", "", false},
    };
    const std::string rendered =
        "# Actions\n"
        "- [ ] Send the budget to Ann before the board meeting next week (Bob)\n"
        "  - [ ] **Carla**: Book the room\n"
        "- [ ] Call the printer\n"
        "Book the room in the text\n";
    struct Case {
        const char* what;
        std::string on_disk;
        std::string want;
    };
    const Case cases[] = {
        {"nothing ticked", rendered, rendered},
        {"a ticked item, its words changed after the first 40 characters",
         "- [x] Send the budget to Ann before the board once more\n  - [X] **Speaker 3**: Book the room\n",
         "# Actions\n"
         "- [x] Send the budget to Ann before the board meeting next week (Bob)\n"
         "  - [x] **Carla**: Book the room\n"
         "- [ ] Call the printer\n"
         "Book the room in the text\n"},
        {"a tick on a line that isn't a list item doesn't count", "[x] Call the printer\n- [ ] Book the room\n",
         rendered},
        {"not UTF-8", "- [x] Call the printer \xff\xfe\n", "# Actions\n"
                                                          "- [ ] Send the budget to Ann before the board meeting next week (Bob)\n"
                                                          "  - [ ] **Carla**: Book the room\n"
                                                          "- [x] Call the printer\n"
                                                          "Book the room in the text\n"},
        {"empty file", "", rendered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = keep_ticks(rendered, c.on_disk, items);
        EXPECT_EQ(got, c.want);
        for (const auto& a : items) EXPECT_EQ(is_ticked_off(got, a.task), is_ticked_off(c.on_disk, a.task)) << a.task;
    }
}
