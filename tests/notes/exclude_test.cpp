#include "notes/exclude.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
namespace ex = mondrel::notes::exclude;

namespace {

Note with_summary() {
    Note n = Engine::sample();
    n.summary = "Bob shows slides.";
    return n;
}

Segment line(uint64_t s, uint64_t e, const char* who) { return Segment{s, e, who, "x", {}}; }

}  // namespace

TEST(LeaveOut, WholeSpeakerQueuesOneRedoAndBlocksUntilReady) {
    Engine f;
    Note n = with_summary();
    n.left_out = {line(2500, 2600, "s3")};
    int64_t id = f.insert(n);

    auto r = ex::leave_out(f.e(), id, std::string("s2"), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Note row = f.stored(id);
    ASSERT_EQ(row.segments.size(), 2u);
    EXPECT_EQ(row.segments[0].speaker, "me");
    EXPECT_EQ(row.segments[1].speaker, "s3");
    ASSERT_EQ(row.left_out.size(), 3u);
    EXPECT_EQ(row.left_out[0].start_ms, 1000u);
    EXPECT_EQ(row.left_out[1].start_ms, 2500u);
    EXPECT_EQ(row.left_out[2].start_ms, 3000u);
    EXPECT_EQ(exclusions_json(row.exclusions),
              R"({"items":[{"speaker":"s2","name":"Speaker 2","whole":true,"ranges":[{"start_ms":1000,"end_ms":2000},{"start_ms":3000,"end_ms":4000}]}],"notice":null,"pending":"excluded"})");
    EXPECT_EQ(row.status, "processing");
    EXPECT_EQ(row.stage, "summarizing");
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0], (NoteJob{NoteJob::Kind::RedoSummary, id, "meeting-notes", 1}));
    EXPECT_EQ(f.outbox, (std::vector<int64_t>{id}));
    EXPECT_TRUE(f.has_undo(id));

    auto again = ex::leave_out(f.e(), id, std::nullopt, 0, std::nullopt);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "Wait until the note is ready.");

    row.status = "ready";
    row.stage.reset();
    f.save(row);
    ASSERT_TRUE(ex::leave_out(f.e(), id, std::nullopt, 0, std::nullopt).ok());
    ASSERT_EQ(f.jobs.size(), 2u);
    EXPECT_EQ(f.jobs[1].generation, 2u);
}

TEST(LeaveOut, SummaryStateWithoutAModelEditedOrNoSummary) {
    struct Case {
        const char* what;
        bool summary, edited, llm;
        bool stale;
        std::optional<std::string> pending;
    };
    const Case cases[] = {
        {"no language model", true, false, false, true, "excluded"},
        {"summary edited", true, true, true, true, "excluded"},
        {"no summary", false, false, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        Engine f;
        f.llm = c.llm;
        Note n = c.summary ? with_summary() : Engine::sample();
        n.summary_edited = c.edited;
        int64_t id = f.insert(n);
        ASSERT_TRUE(ex::leave_out(f.e(), id, std::nullopt, 1, false).ok()) << c.what;
        Note row = f.stored(id);
        EXPECT_EQ(row.summary_stale, c.stale) << c.what;
        EXPECT_EQ(row.exclusions.pending, c.pending) << c.what;
        EXPECT_EQ(row.status, "ready") << c.what;
        EXPECT_TRUE(f.jobs.empty()) << c.what;
    }
}

TEST(LeaveOut, LinesWithFollowingStopAtAnotherSpeaker) {
    Note n = Engine::sample();
    n.segments = {line(0, 1, "me"), line(1, 2, "s3"), line(2, 3, "s3"), line(3, 4, "s2"),
                  line(4, 5, "s2"), line(5, 6, "s2"), line(6, 7, "s3"), line(7, 8, "s2")};
    EXPECT_EQ(ex::leave_out_lines(n, 3, true), 3u);
    ASSERT_EQ(n.left_out.size(), 3u);
    EXPECT_EQ(n.segments.size(), 5u);
    EXPECT_EQ(n.segments[3].start_ms, 6u);
    ASSERT_EQ(n.exclusions.items.size(), 1u);
    EXPECT_FALSE(n.exclusions.items[0].whole);  // s2 still speaks at 7
    EXPECT_EQ(n.exclusions.items[0].ranges, (std::vector<Span>{{3, 6}}));
    EXPECT_EQ(ex::leave_out_lines(n, 99, true), 0u);
}

TEST(LeaveOut, AnothersLastLineMakesItWholeTheOwnSideNever) {
    Note n = Engine::sample();  // me, s2, s3, s2
    EXPECT_EQ(ex::leave_out_lines(n, 2, false), 1u);  // s3's only line
    EXPECT_EQ(ex::leave_out_lines(n, 0, false), 1u);  // the user's only line
    ASSERT_EQ(n.exclusions.items.size(), 2u);
    EXPECT_EQ(n.exclusions.items[0].speaker, "s3");
    EXPECT_TRUE(n.exclusions.items[0].whole);
    EXPECT_EQ(n.exclusions.items[1].speaker, "me");
    EXPECT_FALSE(n.exclusions.items[1].whole);
}

TEST(IncludeAgain, MiddleLineSplitsTheRangeAndTheOnlyLineRemovesTheItem) {
    Note n = Engine::sample();
    n.segments = {line(0, 10, "s2"), line(10, 20, "s2"), line(20, 30, "s2"), line(30, 40, "s3")};
    ASSERT_EQ(ex::leave_out_lines(n, 0, true), 3u);
    EXPECT_EQ(n.exclusions.items[0].ranges, (std::vector<Span>{{0, 30}}));
    EXPECT_EQ(ex::include_line_again(n, 1), 1u);
    ASSERT_EQ(n.exclusions.items.size(), 1u);
    EXPECT_EQ(n.exclusions.items[0].ranges, (std::vector<Span>{{0, 10}, {20, 30}}));
    EXPECT_FALSE(n.exclusions.items[0].whole);
    EXPECT_EQ(n.segments[0].start_ms, 10u);

    Note m = Engine::sample();
    ASSERT_EQ(ex::leave_out_lines(m, 2, false), 1u);
    EXPECT_EQ(ex::include_line_again(m, 0), 1u);
    EXPECT_TRUE(m.exclusions.items.empty());
    EXPECT_EQ(m.segments, Engine::sample().segments);
    EXPECT_EQ(ex::include_line_again(m, 0), 0u);
}

TEST(IncludeAgain, SpeakerComesBackAndPendingFollowsWhatIsStillOut) {
    Engine f;
    Note n = with_summary();
    n.summary_edited = true;  // no redo, so the note stays ready
    int64_t id = f.insert(n);
    ASSERT_TRUE(ex::leave_out(f.e(), id, std::nullopt, 1, false).ok());
    ASSERT_TRUE(ex::leave_out(f.e(), id, std::nullopt, 1, false).ok());  // s3's line
    ASSERT_TRUE(ex::include_again(f.e(), id, std::string("s2"), std::nullopt).ok());
    Note row = f.stored(id);
    EXPECT_EQ(row.exclusions.pending, "excluded");  // s3 is still out
    ASSERT_TRUE(ex::include_again(f.e(), id, std::nullopt, 0).ok());
    row = f.stored(id);
    EXPECT_EQ(row.exclusions.pending, "included");
    EXPECT_TRUE(row.exclusions.items.empty());
    EXPECT_EQ(row.segments, n.segments);
}

TEST(LeaveOut, VoiceNamedSpeakerLeftOutWholeGetsOneEvent) {
    Engine f;
    f.voices->people = {{"Carla", 7}, {"Bob", 8}};
    Note n = Engine::sample();
    n.speakers[1].name = "Bob";  // named by the user
    int64_t id = f.insert(n);
    ASSERT_TRUE(ex::leave_out(f.e(), id, std::string("s3"), std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(ex::leave_out(f.e(), id, std::string("s2"), std::nullopt, std::nullopt).ok());
    EXPECT_EQ(f.voices->events, (std::vector<std::string>{"7 excluded Excluded from a note on 16 Dec 2026"}));
}

TEST(LeaveOut, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        bool include;
        std::optional<std::string> key;
        std::optional<uint64_t> index;
        int64_t id_offset;
        const char* status;
        std::string answer;
    };
    const Case cases[] = {
        {"leave: nothing given", false, std::nullopt, std::nullopt, 0, "ready", "Nothing to leave out"},
        {"include: nothing given", true, std::nullopt, std::nullopt, 0, "ready", "Nothing to include"},
        {"unknown note", false, std::string("s2"), std::nullopt, 1000, "ready", "Note not found"},
        {"recording", false, std::string("s2"), std::nullopt, 0, "recording", "Wait until the note is ready."},
        {"processing", true, std::nullopt, 0, 0, "processing", "Wait until the note is ready."},
        {"key of no speaker", false, std::string("zz"), std::nullopt, 0, "ready", "That speaker isn't in this note"},
        {"me", false, std::string("me"), std::nullopt, 0, "ready", ex::kOwnSideWhole},
        {"mic speaker", false, std::string("mic1"), std::nullopt, 0, "ready", ex::kOwnSideWhole},
        {"speaker without lines", false, std::string("s4"), std::nullopt, 0, "ready", "There was nothing to leave out."},
        {"index past the end", false, std::nullopt, 9, 0, "ready", "There was nothing to leave out."},
        {"include index past the end", true, std::nullopt, 9, 0, "ready", "There was nothing to include."},
        {"include speaker not out", true, std::string("s2"), std::nullopt, 0, "ready", "There was nothing to include."},
        {"failed note counts as finished", false, std::string("zz"), std::nullopt, 0, "failed",
         "That speaker isn't in this note"},
    };
    for (const auto& c : cases) {
        Engine f;
        Note n = Engine::sample();
        n.status = c.status;
        n.speakers.push_back(Speaker{"mic1", 5, "", true, "", false});
        n.speakers.push_back(Speaker{"s4", 4, "", false, "", false});
        int64_t id = f.insert(n);
        std::string before = f.row(id);
        auto r = c.include ? ex::include_again(f.e(), id + c.id_offset, c.key, c.index)
                           : ex::leave_out(f.e(), id + c.id_offset, c.key, c.index, std::nullopt);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().message, c.answer) << c.what;
        EXPECT_EQ(f.row(id), before) << c.what;
        EXPECT_FALSE(f.has_undo(id)) << c.what;
        EXPECT_EQ(f.events(), 0u) << c.what;
        EXPECT_TRUE(f.jobs.empty()) << c.what;
    }
}

TEST(LeaveOut, NoticeReadClearsOnlyTheNotice) {
    Engine f;
    Note n = with_summary();
    n.exclusions.notice = "Parts were left out.";
    int64_t id = f.insert(n);
    auto r = ex::notice_read(f.e(), id);
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_FALSE(f.stored(id).exclusions.notice.has_value());
    EXPECT_FALSE(f.has_undo(id));
    EXPECT_TRUE(f.jobs.empty());
    EXPECT_FALSE(ex::notice_read(f.e(), id + 1)->has_value());
}

TEST(MarkerLines, PatternMatchesWholeMarkerLinesOnly) {
    struct Case {
        std::string line;
        bool ok;
        std::string start;
        std::optional<std::string> end;
    };
    const std::string pre = "*[Not part of the meeting \xC2\xB7 ";
    const Case cases[] = {
        {pre + "1:05\xE2\x80\x93" "2:30]*", true, "1:05", "2:30"},
        {pre + "1:02:03-1:04:00]*", true, "1:02:03", "1:04:00"},
        {pre + "12:00]*", true, "12:00", std::nullopt},
        {"x" + pre + "12:00]*", false, "", std::nullopt},
        {pre + "12:00]* and more", false, "", std::nullopt},
        {pre + "12:0]*", false, "", std::nullopt},
        {pre + "1:05\xE2\x80\x94" "2:30]*", false, "", std::nullopt},  // an em dash is not accepted
        {pre + "1:05\xE2\x80" "2:30]*", false, "", std::nullopt},      // half an en dash
        {"*[Not part of the meeting . 12:00]*", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = ex::match_marker(c.line);
        ASSERT_EQ(m.has_value(), c.ok) << c.line;
        if (!m) continue;
        EXPECT_EQ(m->start, c.start);
        EXPECT_EQ(m->end, c.end);
    }
}

TEST(LeaveOut, SpansMergeWhenTheyTouchOrOverlap) {
    std::vector<Span> s;
    ex::merge_spans(s, 10, 20);
    ex::merge_spans(s, 30, 40);
    ex::merge_spans(s, 20, 25);
    EXPECT_EQ(s, (std::vector<Span>{{10, 25}, {30, 40}}));
    ex::merge_spans(s, 5, 35);
    EXPECT_EQ(s, (std::vector<Span>{{5, 40}}));
}

TEST(LeaveOut, ANoteDeletedDuringTheEditIsNotFoundAndLeavesNoFiles) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    std::string folder = f.stored(id).folder;
    f.e().services.before_save = [&](int64_t) {
        auto g = f.core->db_lock.lock();
        ASSERT_TRUE(delete_note_row(***g, id).ok());
    };
    auto r = ex::leave_out(f.e(), id, std::nullopt, 1, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Note not found");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(f.events(), 0u);
    EXPECT_TRUE(f.jobs.empty());
}
