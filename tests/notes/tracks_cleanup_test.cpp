// Two track results on their way to one transcript: dictations and echo taken off the
// microphone track, and the merge with speaker keys and joined lines.
#include "notes/tracks/cleanup.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "history/history.hpp"
#include "meeting_fixture.hpp"
#include "testkit/testkit.hpp"
#include "testkit/cpu_time.hpp"

using namespace mondrel;
using namespace mondrel::notes;
namespace stdfs = std::filesystem;
using Echo = std::vector<audio::echo::Span>;
using Lines = std::vector<TrackSegment>;
using Words = std::vector<std::string>;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TrackSegment seg(uint64_t start, uint64_t end, std::string text, std::optional<uint32_t> speaker = std::nullopt) {
    return TrackSegment{std::move(text), speaker, start, end};
}

int64_t ms(std::string_view t) { return *parse_time_ms(t); }

// ---- dictations ----

TEST(ParseTimeMs, ReadsRfc3339ToTruncatedMilliseconds) {
    EXPECT_EQ(parse_time_ms("1970-01-01T00:00:01Z"), 1000);
    EXPECT_EQ(parse_time_ms("2026-03-04T00:30:00.1239999+01:00"), 1772580600123);
    EXPECT_EQ(parse_time_ms("1969-12-31T23:59:59.5Z"), -500);
    EXPECT_EQ(parse_time_ms("2026-03-04 00:30"), std::nullopt);
    EXPECT_EQ(parse_time_ms(""), std::nullopt);
}

// history.db made by the program's own schema, with the rows a test adds.
std::unique_ptr<sql::Db> history_at(const stdfs::path& path) {
    auto db = history::open_db(path);
    EXPECT_TRUE(db.ok());
    return db ? std::move(*db) : nullptr;
}

void add_dictation(sql::Db& db, std::string created_at, sql::Value duration_ms, sql::Value total_ms) {
    auto s = db.run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, total_ms, provider, model, "
                    "inserted_via) VALUES (?1, 'words', 'words', ?2, ?3, 'groq', 'whisper', 'paste')",
                    {std::move(created_at), std::move(duration_ms), std::move(total_ms)});
    ASSERT_TRUE(s.ok()) << s.error().message;
}

std::vector<DictationSpan> sorted(std::vector<DictationSpan> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.start_ms < b.start_ms; });
    return v;
}

TEST(DictationSpans, RowsOfTheMeetingsDayInItsWindow) {
    testkit::TempDir dir;
    const stdfs::path path = dir / "history.db";
    auto db = history_at(path);
    ASSERT_TRUE(db);
    // The meeting starts 2026-03-03 23:30 UTC, but its own text says the 4th: rows are queried
    // from the 4th on, by text.
    const std::string created_at = "2026-03-04T00:30:00+01:00";
    const int64_t start = ms(created_at);
    const int64_t end = start + 3'600'000;
    add_dictation(*db, "2026-03-03T23:40:00Z", int64_t{3000}, int64_t{800});       // in the window, the day before
    add_dictation(*db, "2026-03-04T00:00:00Z", int64_t{4000}, int64_t{1200});      // kept
    add_dictation(*db, "2026-03-04T00:05:00Z", int64_t{2000}, sql::Null{});        // no total: 0
    add_dictation(*db, "2026-03-04T00:06:00Z", std::string("long"), int64_t{10});  // not a number: skipped
    add_dictation(*db, "2026-03-04T garbage", int64_t{1000}, int64_t{0});          // no time: skipped
    add_dictation(*db, "2026-03-04T05:00:00Z", int64_t{1000}, int64_t{0});         // after the meeting
    // Spans that just touch the window: ending at the start, starting at the end.
    add_dictation(*db, "2026-03-04T00:30:01+01:00", int64_t{1000}, int64_t{1500});
    add_dictation(*db, "2026-03-04T00:30:01.500+00:00", int64_t{0}, int64_t{0});
    // ... and one just inside each edge.
    add_dictation(*db, "2026-03-04T00:30:01.001+01:00", int64_t{1000}, int64_t{1500});
    add_dictation(*db, "2026-03-04T00:30:01.499+00:00", int64_t{0}, int64_t{0});

    const int64_t t1 = ms("2026-03-04T00:00:00Z");
    const int64_t t2 = ms("2026-03-04T00:05:00Z");
    const std::vector<DictationSpan> want = {
        {start - 2999, start + 1},
        {t1 - 1200 - 4000 - 1500, t1 - 1200 + 500},
        {t2 - 2000 - 1500, t2 + 500},
        {end - 1, end + 1999},
    };
    // Read while the program's own connection has the file open, and after it closed it.
    EXPECT_EQ(sorted(dictation_spans(path, created_at, end)), want);
    db.reset();
    EXPECT_EQ(sorted(dictation_spans(path, created_at, end)), want);
}

TEST(DictationSpans, NothingFromAMissingFileOrAnUnreadableTime) {
    testkit::TempDir dir;
    const stdfs::path missing = dir / "history.db";
    EXPECT_TRUE(dictation_spans(missing, "2026-03-04T10:00:00Z", ms("2026-03-04T11:00:00Z")).empty());
    EXPECT_FALSE(stdfs::exists(missing)) << "a missing history.db is never made";

    auto db = history_at(missing);
    ASSERT_TRUE(db);
    add_dictation(*db, "2026-03-04T10:10:00Z", int64_t{1000}, int64_t{0});
    EXPECT_EQ(dictation_spans(missing, "2026-03-04T10:00:00Z", ms("2026-03-04T11:00:00Z")).size(), 1u);
    EXPECT_TRUE(dictation_spans(missing, "2026-03-04 10:00", ms("2026-03-04T11:00:00Z")).empty());

    testkit::write_text(dir / "not-a-db", std::string(4096, 'x'));
    EXPECT_TRUE(dictation_spans(dir / "not-a-db", "2026-03-04T10:00:00Z", ms("2026-03-04T11:00:00Z")).empty());
    EXPECT_TRUE(dictation_spans(dir.path(), "2026-03-04T10:00:00Z", ms("2026-03-04T11:00:00Z")).empty());
}

TEST(DictationSpans, StoredNumbersAtTheEndsOfTheRangeDoNotWrap) {
    testkit::TempDir dir;
    auto db = history_at(dir / "history.db");
    ASSERT_TRUE(db);
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    add_dictation(*db, "2026-03-04T10:10:00Z", hi, lo);
    add_dictation(*db, "2026-03-04T10:20:00Z", hi, int64_t{0});
    add_dictation(*db, "2026-03-04T10:30:00Z", lo, hi);  // ends long before the meeting
    // Exactly: the first starts 1,499 ms before its row and ends beyond the range; the second
    // starts almost at the range's start.
    EXPECT_EQ(sorted(dictation_spans(dir / "history.db", "2026-03-04T10:00:00Z", ms("2026-03-04T11:00:00Z"))),
              (std::vector<DictationSpan>{{ms("2026-03-04T10:20:00Z") - hi - 1500, ms("2026-03-04T10:20:00Z") + 500},
                                          {ms("2026-03-04T10:10:00Z") - 1499, hi}}));

    // Spans at the ends of the range, shifted to the meeting's time.
    const Lines mic = {seg(0, 1000, "covered"), seg(kMax - 1000, kMax, "covered too")};
    EXPECT_EQ(drop_dictation_turns(mic, {{lo, hi}}, 5).removed, 1u);
    EXPECT_EQ(drop_dictation_turns(mic, {{lo, hi}}, lo).removed, 2u);
    EXPECT_EQ(drop_dictation_turns(mic, {{lo, lo + 10}}, hi).removed, 0u);
}

TEST(DropDictationTurns, LinesAtLeastHalfCoveredGo) {
    const int64_t start = 1'000'000;
    // Spans in Unix ms; shifted by the meeting's start they cover [1000, 3000) and [9000, 9500).
    // One wholly before the meeting is dropped, one reaching into it is cut at 0.
    const std::vector<DictationSpan> spans = {
        {start + 1000, start + 3000}, {start + 9000, start + 9500}, {start - 5000, start}, {start - 5000, start + 100}};
    Lines mic = {
        seg(0, 200, "the start, half under the span cut at 0"),    // 100 of 200: removed
        seg(2000, 4000, "exactly half"),                            // 1000 of 2000: removed
        seg(2001, 4001, "just under half"),                         // 999 of 2000: kept
        seg(1500, 1500, "no length inside a span"),                 // never removed
        seg(5000, 6000, "outside"),                                 // kept
        seg(8000, 10001, "two spans"),                              // 500 of 2001: kept
        seg(9100, 9000, "end before start, inside a span"),         // length 0 counts as 1: kept
        seg(kMax - 10, kMax, "at the end of time"),                 // kept
    };
    const auto out = drop_dictation_turns(mic, spans, start);
    EXPECT_EQ(out.removed, 2u);
    std::vector<std::string> texts;
    for (const auto& l : out.lines) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"just under half", "no length inside a span", "outside", "two spans",
                                               "end before start, inside a span", "at the end of time"}));
    EXPECT_EQ(drop_dictation_turns(mic, {}, start).removed, 0u);
}

// ---- levels and echo ----

// A spool file whose 10 ms frames each hold a square wave of the given amplitude.
void write_frames(const stdfs::path& p, const std::vector<int16_t>& amplitudes, size_t extra_bytes = 0) {
    std::string bytes;
    for (int16_t a : amplitudes)
        for (int i = 0; i < 160; ++i) {
            const auto u = static_cast<uint16_t>(i % 2 ? static_cast<int16_t>(-a) : a);
            bytes.push_back(static_cast<char>(u & 0xff));
            bytes.push_back(static_cast<char>(u >> 8));
        }
    bytes.append(extra_bytes, '\x7f');
    ASSERT_TRUE(fs::write_file(p, bytes));
}

TEST(LevelEnvelope, OneLevelPerTenMillisecondsNeverBelowTheFloor) {
    testkit::TempDir dir;
    std::vector<int16_t> amps(1000, 0);
    amps[1] = 16384;   // half of full scale: −6.02 dB
    amps[2] = 1;       // far below the floor
    amps[3] = -32768;  // full scale
    write_frames(dir / "a.pcm", amps, 319);  // 320,000 bytes and a partial frame
    const auto levels = level_envelope(dir / "a.pcm");
    ASSERT_EQ(levels.size(), 1000u);
    EXPECT_FLOAT_EQ(levels[0], -75.0f);
    EXPECT_NEAR(levels[1], -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(levels[2], -75.0f);
    EXPECT_NEAR(levels[3], 0.0f, 1e-4);
    EXPECT_GE(*std::min_element(levels.begin(), levels.end()), -75.0f);

    EXPECT_TRUE(level_envelope(dir / "missing.pcm").empty());
    EXPECT_TRUE(level_envelope(dir.path()).empty());
    write_frames(dir / "short.pcm", {}, 319);
    EXPECT_TRUE(level_envelope(dir / "short.pcm").empty());
}

// Frames of speech-like levels on the other side, heard by the microphone 120 ms later.
struct EchoAudio {
    testkit::TempDir dir;
    stdfs::path root = dir / "notes-spool";
    Note note;

    explicit EchoAudio(std::string channels) {
        note.id = 7;
        note.channels = std::move(channels);
        stdfs::create_directories(root / "7");
        std::mt19937 rng(81);
        std::vector<int16_t> mic(3000, 0), them(3000, 0);
        for (size_t f = 200; f < 1200; ++f)
            them[f] = mic[f + 12] = static_cast<int16_t>(std::uniform_int_distribution<int>(100, 3000)(rng));
        write_frames(root / "7" / "mic.pcm", mic);
        write_frames(root / "7" / "them.pcm", them);
    }
};

TEST(EchoSpans, FromBothSpoolFilesOfTheNote) {
    EchoAudio both("both");
    EXPECT_EQ(echo_spans(both.root, both.note), (Echo{{1800, 12800}}));

    EchoAudio mic_only("mic");
    EXPECT_TRUE(echo_spans(mic_only.root, mic_only.note).empty());

    EchoAudio gone("both");
    stdfs::remove(gone.root / "7" / "them.pcm");  // and no audio file to make it again from
    EXPECT_TRUE(echo_spans(gone.root, gone.note).empty());
}

// ---- words ----

TEST(Words, RunsOfLettersAndDigitsLowerCased) {
    struct Case {
        std::string text;
        Words all;
        Words long3;
    };
    const std::vector<Case> cases = {
        {"Hello, WORLD—hello 42 ab", {"42", "ab", "hello", "world"}, {"hello", "world"}},
        {"ÉTÉ straße Ÿes é 東京 x2", {"straße", "x2", "é", "été", "ÿes", "東京"}, {"straße", "été", "ÿes", "東京"}},
        {"don't re-do it", {"do", "don", "it", "re", "t"}, {"don"}},
        {std::string("ab\xff" "cd\xe2\x82"), {"ab", "cd"}, {}},
        {"... !? —", {}, {}},
        {"", {}, {}},
        {"Ⅻ ½ ٣", {"½", "٣", "ⅻ"}, {"ⅻ"}},  // numbers beyond ASCII; ⅻ is 3 bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(all_words(c.text), c.all) << c.text;
        EXPECT_EQ(long_words(c.text), c.long3) << c.text;
    }
}

// ---- merge ----

// The number of the user's own lines.
size_t mine(const MergedTranscript& m) {
    return static_cast<size_t>(std::count_if(m.lines.begin(), m.lines.end(), [](auto& l) { return l.speaker == "me"; }));
}

std::vector<std::string> texts_of(const MergedTranscript& m) {
    std::vector<std::string> out;
    for (const auto& l : m.lines) out.push_back(l.speaker + ": " + l.text);
    return out;
}

TEST(MergeTracks, KeysInOrderOfAppearance) {
    const Lines other = {seg(0, 100, "a"), seg(200, 300, "b", 0), seg(400, 500, "c", 1), seg(600, 700, "d"),
                         seg(800, 900, "e", 0)};
    const std::vector<Speaker> previous = {{"s2", 2, "Old", false, "", false}, {"me", 1, " Dana Q ", true, "", false}};

    const auto with_mic = merge_tracks(Lines{}, other, {}, previous, "Kim");
    EXPECT_EQ(with_mic.speakers, (std::vector<Speaker>{{"me", 1, " Dana Q ", true, "", false},
                                                       {"s2", 2, "", false, "", false},
                                                       {"s3", 3, "", false, "", false},
                                                       {"s4", 4, "", false, "", false}}));
    EXPECT_EQ(texts_of(with_mic), (std::vector<std::string>{"s2: a", "s3: b", "s4: c", "s2: d", "s3: e"}));

    const auto without_mic = merge_tracks(std::nullopt, other, {}, previous, "Kim");
    ASSERT_EQ(without_mic.speakers.size(), 3u);
    EXPECT_EQ(without_mic.speakers[0], (Speaker{"s1", 1, "", false, "", false}));
    EXPECT_EQ(without_mic.speakers[2].key, "s3");
    EXPECT_EQ(texts_of(without_mic), (std::vector<std::string>{"s1: a", "s2: b", "s3: c", "s1: d", "s2: e"}));

    // No earlier name for "me" (or a blank one): the own label, trimmed.
    for (const auto& prev : {std::vector<Speaker>{}, std::vector<Speaker>{{"me", 1, "  ", true, "", false}}}) {
        const auto m = merge_tracks(Lines{seg(0, 10, "hi")}, std::nullopt, {}, prev, "  Kim ");
        EXPECT_EQ(m.speakers, (std::vector<Speaker>{{"me", 1, "Kim", true, "", false}}));
        EXPECT_EQ(m.lines, (std::vector<Segment>{{0, 10, "me", "hi", std::nullopt}}));
    }
}

TEST(MergeTracks, EchoByLevelNeedsHalfTheLineCovered) {
    const Echo echo = {{1000, 1500}, {1800, 2000}};
    struct Case {
        TrackSegment line;
        bool echo;
    };
    const std::vector<Case> cases = {
        {seg(1000, 2400, "half covered, in two pieces"), true},  // 700 of 1400
        {seg(1001, 2403, "just under half"), false},             // 699 of 1402
        {seg(1200, 1200, "no length, inside"), true},            // counted as 1 ms, covered
        {seg(1600, 1600, "no length, outside"), false},
        {seg(1900, 1700, "end before start, inside"), true},     // as no length
    };
    for (const auto& c : cases)
        EXPECT_EQ(mine(merge_tracks(Lines{c.line}, Lines{}, echo, {}, "Me")), c.echo ? 0u : 1u) << c.line.text;
}

TEST(MergeTracks, EchoByTextSeventyPercentOfLongWordsNearby) {
    const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
    const auto near_line = [](uint64_t start, uint64_t end, const std::string& text) { return seg(start, end, text, 0); };
    struct Case {
        const char* what;
        Lines other;
        bool echo;
    };
    // The microphone line lies at [10000, 12000).
    const std::vector<Case> cases = {
        {"seven of ten", {near_line(10000, 12000, "Alpha, bravo charlie delta echo foxtrot golf and more")}, true},
        {"six of ten", {near_line(10000, 12000, "alpha bravo charlie delta echo foxtrot")}, false},
        {"ends 499 ms before", {near_line(5000, 9501, ten)}, true},
        {"ends 500 ms before", {near_line(5000, 9500, ten)}, false},
        {"starts 499 ms after", {near_line(12499, 13000, ten)}, true},
        {"starts 500 ms after", {near_line(12500, 13000, ten)}, false},
        {"the second near line matches", {near_line(9000, 11000, "nothing alike"), near_line(11000, 14000, ten)}, true},
        {"a long line from far before", {near_line(0, 10001, ten), near_line(9000, 9100, "x")}, true},
    };
    for (const auto& c : cases) {
        const auto m = merge_tracks(Lines{seg(10000, 12000, ten)}, c.other, {}, {}, "Me");
        EXPECT_EQ(mine(m), c.echo ? 0u : 1u) << c.what;
    }
}

TEST(MergeTracks, ShortLinesRepeatedOnlyWithEchoSpansAndEveryWord) {
    const Lines other = {seg(1000, 2000, "Yes, ok so — right.", 0)};
    const Echo elsewhere = {{60000, 61000}};
    struct Case {
        const char* text;
        Echo echo;
        bool is_echo;
    };
    const std::vector<Case> cases = {
        {"ok so", {}, false},             // no echo spans: never by text
        {"OK so", elsewhere, true},       // every word found
        {"ok so yes", elsewhere, true},   // still fewer than 3 long words
        {"ok so then", elsewhere, false},
        {"?!", elsewhere, false},         // no words at all
    };
    for (const auto& c : cases) {
        const auto m = merge_tracks(Lines{seg(1200, 1800, c.text)}, other, c.echo, {}, "Me");
        EXPECT_EQ(mine(m), c.is_echo ? 0u : 1u) << c.text;
    }
    // Without any other-side line the text test has nothing to compare with.
    EXPECT_EQ(mine(merge_tracks(Lines{seg(1200, 1800, "ok so")}, Lines{}, elsewhere, {}, "Me")), 1u);
}

TEST(MergeTracks, SortedWithTheMicrophoneFirstAtEqualTimes) {
    const Lines mic = {seg(5000, 6000, "mine later"), seg(1000, 2000, "mine")};
    const Lines other = {seg(1000, 2000, "theirs", 3), seg(1000, 1500, "shorter", 3), seg(3000, 3000, "theirs again", 4)};
    const auto m = merge_tracks(mic, other, {}, {}, "Me");
    EXPECT_EQ(texts_of(m), (std::vector<std::string>{"s2: shorter", "me: mine", "s2: theirs", "s3: theirs again",
                                                     "me: mine later"}));
}

TEST(MergeTracks, JoinsCloseShortLinesOfOneSpeaker) {
    struct Case {
        const char* what;
        Lines other;
        std::vector<Segment> want;
    };
    const std::string a139(139, 'a'), b139(139, 'b'), b140(140, 'b');
    const std::vector<Case> cases = {
        {"1,499 ms apart", {seg(0, 1000, "one"), seg(2499, 3000, "two")}, {{0, 3000, "s1", "one two", {}}}},
        {"1,500 ms apart", {seg(0, 1000, "one"), seg(2500, 3000, "two")},
         {{0, 1000, "s1", "one", {}}, {2500, 3000, "s1", "two", {}}}},
        {"overlapping, the end is the larger", {seg(0, 5000, "one"), seg(1000, 2000, "two")},
         {{0, 5000, "s1", "one two", {}}}},
        {"a last line of 30,000 ms", {seg(0, 30000, "one"), seg(30000, 31000, "two")}, {{0, 31000, "s1", "one two", {}}}},
        {"a last line of 30,001 ms", {seg(0, 30001, "one"), seg(30001, 31000, "two")},
         {{0, 30001, "s1", "one", {}}, {30001, 31000, "s1", "two", {}}}},
        {"279 bytes together", {seg(0, 100, a139), seg(100, 200, b140)}, {{0, 200, "s1", a139 + " " + b140, {}}}},
        {"280 bytes together", {seg(0, 100, a139 + "a"), seg(100, 200, b140)},
         {{0, 100, "s1", a139 + "a", {}}, {100, 200, "s1", b140, {}}}},
        {"another speaker between", {seg(0, 100, "one"), seg(200, 300, "other", 5), seg(400, 500, "two")},
         {{0, 100, "s1", "one", {}}, {200, 300, "s2", "other", {}}, {400, 500, "s1", "two", {}}}},
        {"three in a row", {seg(0, 100, "one"), seg(200, 300, "two"), seg(400, 500, "three")},
         {{0, 500, "s1", "one two three", {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_tracks(std::nullopt, c.other, {}, {}, "Me").lines, c.want) << c.what;
}

TEST(MergeTracks, BadInputKeepsTheRules) {
    const Lines mic = {seg(500, 100, ""), seg(kMax, kMax, std::string("caf\xc3") + " ok"), seg(kMax - 5, kMax, "end")};
    const Lines other = {seg(kMax - 1, kMax, "... !!"), seg(0, 0, std::string("\xff"), 7u)};
    const Echo echo = {{0, kMax}, {kMax - 1, kMax}};
    const std::vector<Speaker> twice = {{"me", 1, "A", true, "", false}, {"me", 1, "B", true, "", false}};
    const auto m = merge_tracks(mic, other, echo, twice, "Me");
    EXPECT_EQ(m.speakers.front().name, "A");
    for (const auto& l : m.lines) EXPECT_TRUE(text::is_utf8(l.text)) << l.text;
    // The whole time is echo: the microphone lines go, but for the one at the very end of time,
    // which has no length to be covered and whose words are nowhere on the other side.
    EXPECT_EQ(texts_of(m),
              (std::vector<std::string>{"s3: \xef\xbf\xbd", "s2: ... !!", "me: caf\xef\xbf\xbd ok"}));
}

using testkit::thread_seconds;

TEST(MergeTracks, ScalesLinearly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitizer the times are mostly its own checks";
#endif
    // Blocks of every size come from the heap and stay there: above glibc's mapping threshold, or
    // with the heap's top given back after each run, every run of the larger meeting would touch
    // fresh pages and pay the kernel's page faults, which the smaller one, reusing freed heap,
    // does not; that is the system's cost, not the merge's.
    // (An allocator that isn't glibc's, as under the address sanitizer, ignores these.)
    (void)mallopt(M_MMAP_THRESHOLD, 256 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const auto small = testkit::two_hour_meeting(3000), large = testkit::two_hour_meeting(6000);
    const auto time_once = [](const testkit::MeetingTracks& m) {
        const double t0 = thread_seconds();
        const auto merged = merge_tracks(m.mic, m.other, m.echo, {}, "Me");
        const double s = thread_seconds() - t0;
        EXPECT_LT(merged.lines.size(), m.mic.size() + m.other.size());
        return s;
    };
    // Both sizes in each round, the middle of the rounds' ratios: a round's two runs meet the same
    // load, and one run disturbed (or one lucky fast run of one size) can't decide.
    const double ratio = testkit::median_ratio(9, [&] { return time_once(small); }, [&] { return time_once(large); });
    // The ±500 ms window keeps the comparisons local; comparing all pairs would give four times.
    EXPECT_LE(ratio, 2.2) << "6000 lines took " << ratio << " times as long as 3000";
}

}  // namespace
