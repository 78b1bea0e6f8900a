// Leaving a speaker out and including them again on long notes: the same lines, order and ranges
// as moving the lines one at a time, in time that grows with the note, not with its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testkit/cpu_time.hpp"
#include "notes/exclude.hpp"

using namespace mondrel;
using namespace mondrel::notes;
namespace ex = mondrel::notes::exclude;
using mondrel::testkit::thread_seconds;

namespace {

// The plain statement, one line at a time: each moved line goes after every line whose
// (start, end) is the same or earlier; each line's span joins the ranges, overlapping and
// touching ones made one.
void plain_insert(std::vector<Segment>& lines, Segment line) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Segment& l) {
        return std::pair(l.start_ms, l.end_ms) > std::pair(line.start_ms, line.end_ms);
    });
    lines.insert(it, std::move(line));
}

void plain_merge(std::vector<Span>& spans, uint64_t s, uint64_t e) {
    spans.push_back({s, e});
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms); });
    std::vector<Span> out;
    for (const auto& x : spans) {
        if (!out.empty() && x.start_ms <= out.back().end_ms) out.back().end_ms = std::max(out.back().end_ms, x.end_ms);
        else out.push_back(x);
    }
    spans = std::move(out);
}

Exclusion& plain_item(Note& n, const std::string& key, bool whole) {
    for (auto& x : n.exclusions.items)
        if (x.speaker == key) return x;
    n.exclusions.items.push_back(Exclusion{key, key, whole, {}});
    return n.exclusions.items.back();
}

void plain_leave_out_speaker(Note& n, const std::string& key) {
    std::vector<Segment> taken, kept;
    for (auto& l : n.segments) (l.speaker == key ? taken : kept).push_back(l);
    n.segments = kept;
    if (taken.empty()) return;
    Exclusion& x = plain_item(n, key, true);
    x.whole = true;
    for (const auto& l : taken) plain_merge(x.ranges, l.start_ms, l.end_ms);
    for (auto& l : taken) plain_insert(n.left_out, l);
}

void plain_include_speaker(Note& n, const std::string& key) {
    std::vector<Segment> back, kept;
    for (auto& l : n.left_out) (l.speaker == key ? back : kept).push_back(l);
    n.left_out = kept;
    for (auto& l : back) plain_insert(n.segments, l);
    std::erase_if(n.exclusions.items, [&](const Exclusion& x) { return x.speaker == key; });
}

Note speakers_note() {
    Note n;
    n.speakers = {{"me", 1, "", true, "", false}, {"s2", 2, "", false, "", false}, {"s3", 3, "", false, "", false}};
    return n;
}

Segment line(uint64_t s, uint64_t e, const char* who, std::string text = "x") { return Segment{s, e, who, std::move(text), {}}; }

// Names the exclusion item as the plain form does, so the two notes compare whole.
void same_names(Note& n) {
    for (auto& x : n.exclusions.items) x.name = x.speaker;
}

void expect_same(Note got, const Note& want, const std::string& what) {
    same_names(got);
    EXPECT_EQ(got.segments, want.segments) << what;
    EXPECT_EQ(got.left_out, want.left_out) << what;
    EXPECT_EQ(exclusions_json(got.exclusions), exclusions_json(want.exclusions)) << what;
}

}  // namespace

TEST(ExcludeScale, MovesAsOneLineAtATimeWould) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::vector<Segment> left_out;
    };
    const std::vector<Case> cases = {
        {"in time order, with lines left out before",
         {line(0, 900, "me"), line(1000, 1900, "s2"), line(2000, 2900, "me"), line(3000, 3900, "s2")},
         {line(1500, 1600, "s3"), line(3000, 3900, "s3", "same time as s2")}},
        {"equal times keep the lines already there first, then their own order",
         {line(10, 20, "s2", "a"), line(10, 20, "me"), line(10, 20, "s2", "b"), line(10, 20, "s2", "c")},
         {line(10, 20, "s3", "there first")}},
        {"lines out of time order",
         {line(5000, 5100, "s2", "late"), line(100, 200, "me"), line(50, 80, "s2", "early"), line(3000, 2000, "s2", "inverted")},
         {line(4000, 4100, "s3"), line(60, 70, "s3")}},
        {"a left-out list out of time order", {line(100, 200, "s2"), line(300, 400, "s2")},
         {line(900, 950, "s3"), line(10, 20, "s3"), line(350, 360, "s3")}},
        {"touching, overlapping and empty spans",
         {line(0, 10, "s2"), line(10, 20, "s2"), line(15, 18, "s2"), line(30, 30, "s2"), line(30, 40, "s2")},
         {}},
    };
    for (const auto& c : cases) {
        Note n = speakers_note();
        n.segments = c.segments;
        n.left_out = c.left_out;
        Note want = n;
        plain_leave_out_speaker(want, "s2");
        ASSERT_TRUE(ex::leave_out_speaker(n, "s2").ok()) << c.what;
        expect_same(n, want, std::string(c.what) + ": left out");

        plain_include_speaker(want, "s2");
        ex::include_speaker_again(n, "s2");
        expect_same(n, want, std::string(c.what) + ": included again");
    }

    // Many small notes of every shape: random times (some inverted, many equal), both orders.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 400; ++round) {
        Note n = speakers_note();
        const bool ordered = round % 2 == 0;
        const char* keys[] = {"me", "s2", "s3"};
        auto random_lines = [&](size_t count, bool s3_only) {
            std::vector<Segment> v;
            for (size_t i = 0; i < count; ++i) {
                uint64_t s = rng() % 40, e = rng() % 40;
                if (rng() % 8 != 0 && e < s) std::swap(s, e);
                v.push_back(line(s, e, s3_only ? "s3" : keys[rng() % 3], std::to_string(i)));
            }
            if (ordered)
                std::stable_sort(v.begin(), v.end(), [](const Segment& a, const Segment& b) {
                    return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
                });
            return v;
        };
        n.segments = random_lines(rng() % 30, false);
        n.left_out = random_lines(rng() % 6, true);
        if (rng() % 2) n.exclusions.items.push_back(Exclusion{"s2", "s2", false, {{5, 9}, {2, 3}}});
        Note want = n;
        const std::string what = "random note " + std::to_string(round);
        plain_leave_out_speaker(want, "s2");
        ASSERT_TRUE(ex::leave_out_speaker(n, "s2").ok()) << what;
        expect_same(n, want, what + ": left out");
        plain_include_speaker(want, "s2");
        ex::include_speaker_again(n, "s2");
        expect_same(n, want, what + ": included again");
    }
}

TEST(ExcludeScale, LeaveOutAndIncludeAgainScaleLinearly) {
    // A long meeting with two people taking turns; the other one is left out and included again,
    // beside one plain pass that moves every line the same way (split by speaker, joined, sorted
    // by time): the same memory touched, so caches and page faults weigh alike on both.
    auto make = [](size_t lines) {
        Note n = speakers_note();
        for (size_t i = 0; i < lines; ++i)
            n.segments.push_back(line(i * 1000, i * 1000 + 900, i % 2 ? "s2" : "me", "Line " + std::to_string(i)));
        n.left_out.push_back(line(500, 600, "s3"));
        return n;
    };
    auto time_edits = [](const Note& base) {
        Note n = base;
        const double t0 = thread_seconds();
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(ex::leave_out_speaker(n, "s2").ok());
            EXPECT_EQ(ex::include_speaker_again(n, "s2"), base.segments.size() / 2);
        }
        const double s = thread_seconds() - t0;
        EXPECT_EQ(n.segments, base.segments);
        return s;
    };
    auto time_plain_pass = [](const Note& base) {
        Note n = base;
        const double t0 = thread_seconds();
        for (int i = 0; i < 10; ++i) {
            std::vector<Segment> out, kept;
            for (auto& l : n.segments) (l.speaker == "s2" ? out : kept).push_back(std::move(l));
            n.segments = std::move(kept);
            n.segments.insert(n.segments.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
            std::stable_sort(n.segments.begin(), n.segments.end(), [](const Segment& a, const Segment& b) {
                return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
            });
        }
        const double s = thread_seconds() - t0;
        EXPECT_EQ(n.segments, base.segments);
        return s;
    };
    for (size_t lines : {4000u, 16000u}) {
        const Note note = make(lines);
        // Interleaved runs, best of each, in this thread's processor time: on a shared machine
        // the time on the wall counts the other programs' turns too.
        const auto [edits, plain] =
            testkit::best_of(5, [&] { return time_edits(note); }, [&] { return time_plain_pass(note); });
        // Leaving out and including again is two such passes and the ranges; moving the lines
        // one at a time costs hundreds of passes at these sizes.
        EXPECT_LE(edits, 12.0 * plain) << lines << " lines: " << edits << " s beside " << plain << " s";
        RecordProperty("edits_" + std::to_string(lines), std::to_string(edits));
        RecordProperty("plain_" + std::to_string(lines), std::to_string(plain));
    }
}
