#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "search/passages.hpp"
#include "search/print.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;
using mondrel::testkit::TempDir;

namespace {

Passage S(std::string text) { return Passage{std::nullopt, "", std::move(text), "summary"}; }
Passage T(std::optional<int64_t> ms, std::string speaker, std::string text, std::string part = "transcript") {
    return Passage{ms, std::move(speaker), std::move(text), std::move(part)};
}

TEST(ClockMs, Table) {
    struct Case {
        const char* in;
        std::optional<int64_t> out;
    } cases[] = {
        {"1:05", 65000},     {"1:02:03", 3723000}, {"0:05,25", 5250}, {"1:75", 135000}, {"1:02:03.5", 3723500},
        {"0:01.", 1000},     {"+1:05", 65000},     {"5", std::nullopt}, {"1:xx", std::nullopt},
        {"1:2:3:4", std::nullopt}, {"-1:05", std::nullopt}, {"+:05", std::nullopt}, {"1:05.x", std::nullopt},
        {"99999999999999999999:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(index::parse_clock_ms(c.in), c.out) << c.in;
}

TEST(ListKey, TrimsLowersAndFrames) {
    EXPECT_EQ(folders::list_key({" Anna", "", " Bob "}), ",anna,bob,");
    EXPECT_EQ(folders::list_key({}), ",,");
    EXPECT_EQ(folders::list_key({"ÉLODIE"}), ",élodie,");
}

TEST(FrontMatter, SplitsCrlfAndLeavesUnclosedWhole) {
    EXPECT_EQ(index::split_front_matter("---\r\ntitle: x\r\ndate: y\r\n---\r\n\r\nBody\r\n"), "Body\r\n");
    EXPECT_EQ(index::split_front_matter("\xEF\xBB\xBF---\ntitle: x\n---\nBody"), "Body");
    EXPECT_EQ(index::split_front_matter("---\ntitle: x\nno close"), "---\ntitle: x\nno close");
    EXPECT_EQ(index::split_front_matter("--"), "--");
    EXPECT_EQ(index::split_front_matter("Plain\n---\nx"), "Plain\n---\nx");
    EXPECT_EQ(index::split_front_matter("---\na: b\n--- rest of line\nnext"), " rest of line\nnext");
}

TEST(TableCells, TrimsBarsAndBold) {
    EXPECT_EQ(folders::table_cells(" | **Owner** | Task |  | "), (std::vector<std::string>{"Owner", "Task", ""}));
    EXPECT_EQ(folders::table_cells("|||"), (std::vector<std::string>{""}));
}

TEST(MarkdownPassages, GoldenSummary) {
    const char* md =
        "---\ntitle: Weekly\n---\n"
        "# Weekly sync\n"
        "2024-03-12 14:30 · 45 min · Anna, Bob\n"
        "We talked about the **budget**\n"
        "and the launch.\n"
        "\n"
        "## Decisions\n"
        "- Ship on Friday\n"
        "- Keep the price\n"
        "+ plus items continue\n"
        "1. numbered starts\n"
        "\n"
        "| Owner | Task |\n"
        "|---|:---:|\n"
        "| Anna | Deck |\n"
        "| | Budget |\n"
        "after the table\n"
        "## Images\n"
        "![x](images/a.png)\n"
        "never indexed\n";
    std::vector<Passage> want = {
        S("We talked about the budget and the launch."),
        S("Decisions: Ship on Friday"),
        S("Decisions: Keep the price + plus items continue"),
        S("Decisions: 1. numbered starts"),
        S("Decisions: Anna \xC2\xB7 Deck"),
        S("Decisions: Budget"),
        S("Decisions: after the table"),
    };
    EXPECT_EQ(index::markdown_passages(md), want);
}

TEST(MarkdownPassages, LongParagraphIsCutJustOver500Bytes) {
    std::string md;
    for (int i = 0; i < 30; ++i) md += std::string(39, 'a' + i % 26) + "x\n";
    auto ps = index::markdown_passages(md);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0].text.size(), 13u * 41 - 1);
    EXPECT_EQ(ps[1].text.size(), 13u * 41 - 1);
    EXPECT_EQ(ps[2].text.size(), 4u * 41 - 1);
}

TEST(TranscriptLines, Forms) {
    const char* text =
        "---\ntype: transcript\n---\n"
        "# Transcript\n"
        "[1:02:03.5] Anna: hello\n"
        "> [0:10] Me: a typed note\n"
        "**Bob** [0:12]: hi there\n"
        "[0:15] just words\n"
        "Carol: plain name line\n"
        "Anna Maria Smith von Berg: text\n"
        "*[Not part of the meeting · 0:20–0:40]*\n"
        "---\n"
        "**Dan** [0:50]:   \n"
        "continued line\n";
    std::vector<Passage> want = {
        T(3723500, "Anna", "hello"),
        T(10000, "", "a typed note", "notes"),
        T(12000, "Bob", "hi there"),
        T(15000, "", "just words"),
        T(std::nullopt, "Carol", "plain name line Anna Maria Smith von Berg: text continued line"),
    };
    EXPECT_EQ(folders::parse_transcript_lines(text), want);
    EXPECT_EQ(folders::parse_transcript_lines("loose start\nmore"),
              (std::vector<Passage>{T(std::nullopt, "", "loose start more")}));
}

TEST(TranscriptLines, LongLineIsCutIntoPiecesOfAtMost500Bytes) {
    std::string words;
    while (words.size() < 1980) words += "word ";
    std::string line = "[0:07] Anna: " + words;
    auto ps = folders::parse_transcript_lines(line);
    ASSERT_GE(ps.size(), 4u);
    size_t total = 0;
    for (const auto& p : ps) {
        EXPECT_LE(p.text.size(), 500u);
        EXPECT_EQ(p.ms, 7000);
        EXPECT_EQ(p.speaker, "Anna");
        EXPECT_EQ(p.text.front(), 'w');
        total += p.text.size() + 1;
    }
    EXPECT_EQ(total, std::string(words).size());

    // Sentences are kept whole while they fit.
    std::string sentences;
    for (int i = 0; i < 20; ++i) sentences += "This is sentence number " + std::to_string(i) + " of a long talk. ";
    auto cut = folders::parse_transcript_lines("[0:01] Bob: " + sentences);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(cut[0].text.ends_with("talk."));
    EXPECT_LE(cut[0].text.size(), 500u);
}

TEST(TranscriptLines, PathologicalRunsStopAndDoNotMatch) {
    for (char c : {'*', '['}) {
        std::string line(1 << 20, c);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(folders::bold_name_time_regex().matches(line));
        EXPECT_FALSE(folders::time_speaker_regex().matches(line));
        EXPECT_FALSE(folders::name_colon_regex().matches(line));
        auto ps = folders::parse_transcript_lines(line);
        ASSERT_FALSE(ps.empty());  // one continuation passage, cut into pieces
        for (const auto& p : ps) EXPECT_LE(p.text.size(), 700u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(TranscriptMd, OwnFormat) {
    const char* text =
        "# Weekly\n\n"
        "[0:05] Anna: hello there  \n"
        "> [1:02:03] Me: typed\n"
        "[0:07] Bob:\n"
        "continuation is not read\n";
    std::vector<Passage> want = {T(5000, "Anna", "hello there"), T(3723000, "", "typed", "notes")};
    EXPECT_EQ(index::transcript_md_lines(text), want);
}

class NoteFile : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(NoteFile, SizeLimitAndLossyText) {
    auto exact = dir / "exact.md";
    {
        int fd = ::open(exact.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_EQ(::ftruncate(fd, 20'971'520), 0);
        ::close(fd);
    }
    auto got = folders::read_note_file(exact);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 20'971'520u);
    {
        int fd = ::open(exact.c_str(), O_WRONLY);
        ASSERT_EQ(::ftruncate(fd, 20'971'521), 0);
        ::close(fd);
    }
    EXPECT_FALSE(folders::read_note_file(exact));

    using namespace std::string_literals;
    testkit::write_text(dir / "bad.md", "\xEF\xBB\xBF\xEF\xBB\xBF"s + "a\xff\r\nb\0c"s);
    EXPECT_EQ(folders::read_note_file(dir / "bad.md"), "a\uFFFD\r\nb\0c"s);
    EXPECT_FALSE(folders::read_note_file(dir / "missing.md"));
}

TEST_F(NoteFile, NeverBlocksOrFollowsLinks) {
    ASSERT_EQ(::mkfifo((dir / "notes.md").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "x.md");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.md");
    testkit::write_text(dir / "real.md", "text");
    std::filesystem::create_symlink(dir / "real.md", dir / "link.md");
    auto result = std::async(std::launch::async, [&] {
        return !folders::read_note_file(dir / "notes.md") && !folders::read_note_file(dir / "x.md") &&
               !folders::read_note_file(dir / "zero.md") && !folders::read_note_file(dir / "link.md");
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a read blocked";
    EXPECT_TRUE(result.get());
    EXPECT_EQ(folders::read_note_file(dir / "real.md"), "text");
}

}  // namespace
