#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "search/markdown_note.hpp"
#include "search/print.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;
using namespace mondrel::search::folders;
using mondrel::testkit::TempDir;

namespace {

class MarkdownNoteTest : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    std::filesystem::path folder(const std::string& name) {
        auto p = dir / name;
        std::filesystem::create_directories(p);
        return p;
    }
    std::filesystem::path file(const std::filesystem::path& p, const std::string& text) {
        testkit::write_text(p, text);
        return p;
    }
    testkit::ScopedEnv tz{"TZ", "Europe/Berlin"};
    TempDir dir;
};

TEST_F(MarkdownNoteTest, LocalTimestampTable) {
    EXPECT_EQ(local_timestamp(2024, 3, 12, 14, 30, 0), "2024-03-12T14:30:00+01:00");
    EXPECT_EQ(local_timestamp(2024, 7, 1, 9, 0, 5), "2024-07-01T09:00:05+02:00");
    EXPECT_EQ(local_timestamp(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00+01:00");
    EXPECT_EQ(local_timestamp(2025, 2, 29, 0, 0, 0), std::nullopt);
    EXPECT_EQ(local_timestamp(2025, 2, 30, 0, 0, 0), std::nullopt);
    EXPECT_EQ(local_timestamp(2025, 1, 1, 24, 0, 0), std::nullopt);
    EXPECT_EQ(local_timestamp(2025, 1, 1, 0, 60, 0), std::nullopt);
    EXPECT_EQ(local_timestamp(2025, 13, 1, 0, 0, 0), std::nullopt);
    testkit::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(local_timestamp(2024, 3, 12, 14, 30, 0), "2024-03-12T14:30:00Z");
}

TEST_F(MarkdownNoteTest, DatedFolderGivesTitleAndTime) {
    auto f = folder("2024-03-12 1430 Weekly sync");
    auto n = read_markdown_note(f, {{"summary", file(f / "summary.md", "Talked.\n")}});
    EXPECT_EQ(n.title, "Weekly sync");
    EXPECT_EQ(n.created_at, "2024-03-12T14:30:00+01:00");

    auto g = folder("2024-03-12_2575-Late");
    auto late = read_markdown_note(g, {{"summary", file(g / "summary.md", "x\n")}});
    EXPECT_EQ(late.created_at, "2024-03-12T23:59:00+01:00");
    EXPECT_EQ(late.title, "Late");
}

TEST_F(MarkdownNoteTest, CreationTimeSources) {
    struct Case {
        const char* date;
        const char* want;
    } cases[] = {
        {"2024-03-13", "2024-03-13T00:00:00+01:00"},
        {"2024-07-02 9:05", "2024-07-02T09:05:00+02:00"},
        {"\"2024-07-02T09:05:07\"", "2024-07-02T09:05:07+02:00"},
        {"2024-03-13T10:00:00.500Z", "2024-03-13T11:00:00.5+01:00"},
        {"9999-12-31T23:59:59-05:00", ""},
        {"2025-02-30", "2024-03-12T14:30:00+01:00"},       // not a date: the folder name's date
        {"2025-01-01 24:00", "2024-03-12T14:30:00+01:00"},  // hour 24: the folder name's date
    };
    auto f = folder("2024-03-12 1430 Weekly sync");
    for (const auto& c : cases) {
        file(f / "summary.md", std::string("---\ndate: ") + c.date + "\n---\nBody\n");
        EXPECT_EQ(read_markdown_note(f, {{"summary", f / "summary.md"}}).created_at, c.want) << c.date;
    }
    // No date anywhere: the first file's last-modified time.
    auto g = folder("Plain");
    auto p = file(g / "summary.md", "Body\n");
    struct timespec ts[2] = {{1'720'000'000, 0}, {1'720'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    EXPECT_EQ(read_markdown_note(g, {{"summary", p}}).created_at, "2024-07-03T11:46:40.25+02:00");
}

TEST_F(MarkdownNoteTest, Titles) {
    auto dated = folder("2024-03-12");
    EXPECT_EQ(read_markdown_note(dated, {{"summary", file(dated / "summary.md", "x\n")}}).title, "Meeting");
    auto fm = folder("2024-03-14");
    EXPECT_EQ(read_markdown_note(fm, {{"summary", file(fm / "summary.md", "---\ntitle: Planning\n---\nx\n")}}).title,
              "Planning");
    auto undated = file(dir / "2024-03-12.md", "no heading\n");
    EXPECT_EQ(read_markdown_note(dir.path(), {{"doc", undated}}).title, "Untitled");

    auto kickoff = file(dir / "Kickoff.md", "---\ntitle: Kickoff meeting\n---\nAgenda notes\n\n# Project kickoff\n\nWe start.\n");
    auto n = read_markdown_note(dir.path(), {{"doc", kickoff}});
    EXPECT_EQ(n.title, "Project kickoff");
    ASSERT_GE(n.passages.size(), 2u);
    EXPECT_EQ(n.passages[0], (Passage{std::nullopt, "", "Project kickoff", "title"}));
    EXPECT_EQ(n.passages[1], (Passage{std::nullopt, "", "Kickoff meeting", "title"}));

    auto same = file(dir / "Same.md", "---\ntitle: SAME\n---\n# Same\nbody\n");
    auto s = read_markdown_note(dir.path(), {{"doc", same}});
    EXPECT_EQ(s.title, "Same");
    EXPECT_EQ(std::count_if(s.passages.begin(), s.passages.end(), [](auto& p) { return p.part == "title"; }), 1);
}

TEST_F(MarkdownNoteTest, FrontMatterRules) {
    auto m = front_matter_map(
        "---\r\ntitle: first\r\nTITLE: 'Second'\r\nmy key: skipped\r\nspeakers:\r\n  - Anna\r\n"
        "tags: [\"a\", 'b']\r\nurl: http://x\r\n---  \r\nafter: no\r\n");
    EXPECT_EQ(m, (std::map<std::string, std::string>{
                     {"title", "Second"}, {"speakers", ""}, {"tags", "[\"a\", 'b']"}, {"url", "http://x"}}));
    EXPECT_TRUE(front_matter_map("title: x\n").empty());
    EXPECT_EQ(split_list_value(" [\"Anna\", 'Bob', , Carol] "), (std::vector<std::string>{"Anna", "Bob", "Carol"}));

    auto f = folder("Two files");
    auto n = read_markdown_note(f, {{"summary", file(f / "summary.md", "---\ntags: one\n---\nx\n")},
                                    {"notes", file(f / "notes.md", "---\ntags: two\nsource: Tallywick\n---\ny\n")}});
    EXPECT_EQ(n.tags, (std::vector<std::string>{"one"}));
    EXPECT_EQ(n.source, "Tallywick");
}

TEST_F(MarkdownNoteTest, DocumentReadAsTranscriptOnlyWithEnoughTimedLines) {
    auto make = [&](int timed) {
        std::string text = "# Call\n";
        for (int i = 0; i < 10; ++i)
            text += i < timed ? "[0:0" + std::to_string(i) + "] Anna: line " + std::to_string(i) + "\n"
                              : "Plain line " + std::to_string(i) + "\n";
        return text;
    };
    auto five = read_markdown_note(dir.path(), {{"doc", file(dir / "five.md", make(5))}});
    EXPECT_EQ(std::count_if(five.passages.begin(), five.passages.end(), [](auto& p) { return p.part == "transcript"; }),
              5);
    EXPECT_EQ(five.people, (std::vector<std::string>{"Anna"}));
    auto four = read_markdown_note(dir.path(), {{"doc", file(dir / "four.md", make(4))}});
    EXPECT_EQ(std::count_if(four.passages.begin(), four.passages.end(), [](auto& p) { return p.part == "transcript"; }),
              0);
    auto typed = read_markdown_note(dir.path(), {{"doc", file(dir / "typed.md", "---\ntype: transcript\n---\nhello\n")}});
    EXPECT_EQ(typed.passages.back(), (Passage{std::nullopt, "", "hello", "transcript"}));
}

TEST_F(MarkdownNoteTest, ActionItemsFromListsAndTables) {
    const char* md =
        "# Weekly\n\n"
        "## Action items\n"
        "- [x] **Anna:** send the deck.\n"
        "- Review budget · Tom · Friday\n"
        "- We will review the budget\n"
        "- Ship the beta (Lena)\n"
        "- Maria to book the room\n"
        "- No action items.\n"
        "### Sub heading keeps the section\n"
        "1) numbered item\n"
        "## Notes\n"
        "- not an action\n"
        "## Follow-ups\n"
        "| Owner | Task | Due |\n"
        "|---|---|---|\n"
        "| Anna | Send the deck | done |\n"
        "| Tom | Book travel | Friday |\n"
        "| Lena | | |\n"
        "| | Budget review |\n";
    std::vector<Action> want = {
        {"Send the deck", "Anna", "", true},  {"Review budget", "Tom", "Friday", false},
        {"We will review the budget", "", "", false}, {"Ship the beta", "Lena", "", false},
        {"Book the room", "Maria", "", false}, {"numbered item", "", "", false},
        {"Send the deck", "Anna", "done", false}, {"Book travel", "Tom", "Friday", false},
        {"Budget review", "", "", false},
    };
    EXPECT_EQ(action_items(md), want);

    auto n = read_markdown_note(dir.path(), {{"summary", file(dir / "summary.md", md)}});
    EXPECT_EQ(n.actions, want);
    auto last = n.passages.back();
    EXPECT_EQ(last, (Passage{std::nullopt, "", "Budget review", "action"}));
    EXPECT_EQ(n.passages[n.passages.size() - 9], (Passage{std::nullopt, "Anna", "Send the deck (Anna)", "action"}));

    // A header without task/owner words: task from column 0, owner from column 1.
    EXPECT_EQ(action_items("## Tasks\n| Thing | Person? no |\n|-|-|\n| Do it | Kim |\n"),
              (std::vector<Action>{{"Do it", "Kim", "", false}}));
    EXPECT_EQ(action_items("## TODO\n| Who | Item | When |\n| Kim | x | Monday |\n"),
              (std::vector<Action>{{"x", "Kim", "Monday", false}}));
}

TEST_F(MarkdownNoteTest, PeopleSkipGenericLabels) {
    auto f = folder("Call");
    auto n = read_markdown_note(
        f, {{"summary", file(f / "summary.md", "---\nattendees: [Anna, \"Speaker 2\", **Bob**]\n---\nx\n")},
            {"transcript", file(f / "transcript.md",
                                "[0:01] Speaker 2: hi\n[0:02] SPK_1: yo\n[0:03] me: x\n[0:04] Them: y\n"
                                "[0:05] anna: again\n[0:06] Carol: hello\n")}});
    EXPECT_EQ(n.people, (std::vector<std::string>{"Anna", "Bob", "Carol"}));
    // Generic labels stay the speakers of their lines.
    EXPECT_EQ(n.passages[1].text, "x");
    EXPECT_EQ(n.passages[2], (Passage{1000, "Speaker 2", "hi", "transcript"}));
}

TEST_F(MarkdownNoteTest, BadInputIsReadWithoutCrash) {
    using namespace std::string_literals;
    auto f = folder("Odd \xff name");
    auto n = read_markdown_note(
        f, {{"summary", file(f / "summary.md", "\xEF\xBB\xBF---\r\ntitle: T\xff\r\n---\r\nA\0B line\r\n\r\n"s)},
            {"notes", f / "missing.md"}});
    EXPECT_EQ(n.title, "Odd \uFFFD name");
    EXPECT_EQ(n.passages[1].text, "T\uFFFD");
    EXPECT_EQ(n.passages[2].text, "A\0B line"s);
    // Nothing readable: the name, the current time and the title passage.
    auto empty = read_markdown_note(dir / "Gone", {{"summary", dir / "Gone" / "summary.md"}});
    EXPECT_EQ(empty.title, "Gone");
    EXPECT_EQ(empty.passages.size(), 1u);
    EXPECT_FALSE(empty.created_at.empty());
}

TEST_F(MarkdownNoteTest, HelperTexts) {
    EXPECT_EQ(clean_item_text(" **Send** it... "), "Send it");
    EXPECT_EQ(capitalize_first("ßtraße"), "SStraße");
    EXPECT_EQ(capitalize_first("élan"), "Élan");
    std::vector<std::string> people;
    const std::string long_name(61, 'x');
    for (std::string_view n : {std::string_view(" *Anna* "), std::string_view("anna"), std::string_view(""),
                               std::string_view("Unknown"), std::string_view("guest 3"), std::string_view(long_name),
                               std::string_view("Bo")})
        add_person(people, n);
    EXPECT_EQ(people, (std::vector<std::string>{"Anna", "Bo"}));
}

}  // namespace
