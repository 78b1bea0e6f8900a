// Span subtraction against its plain statement: each span, cut range after cut range, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "voices/spans.hpp"
#include "testkit/cpu_time.hpp"

using mondrel::voices::Span;
using mondrel::voices::subtract_spans;

namespace {

// The plain statement: for each span, a working list [span]; every cut range in order replaces
// each overlapping piece by what lies left and right of it; the non-empty pieces are kept.
std::vector<Span> plain(const std::vector<Span>& spans, const std::vector<Span>& cuts) {
    std::vector<Span> out, work, next;
    for (const Span& span : spans) {
        work.assign(1, span);
        for (const Span& cut : cuts) {
            if (cut.start >= cut.end) continue;
            next.clear();
            for (const Span& p : work) {
                if (p.start < cut.end && cut.start < p.end) {
                    if (p.start < cut.start) next.push_back({p.start, cut.start});
                    if (cut.end < p.end) next.push_back({cut.end, p.end});
                } else {
                    next.push_back(p);
                }
            }
            work.swap(next);
        }
        for (const Span& p : work)
            if (p.start < p.end) out.push_back(p);
    }
    return out;
}

std::vector<Span> random_spans(std::mt19937_64& rng, size_t n, uint64_t room) {
    std::uniform_int_distribution<uint64_t> at(0, room);
    std::uniform_int_distribution<uint64_t> len(0, room / 4);
    std::uniform_int_distribution<int> shape(0, 9);
    std::vector<Span> out;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t s = at(rng);
        switch (shape(rng)) {
            case 0: out.push_back({s, s}); break;                              // empty
            case 1: out.push_back({s + len(rng) + 1, s}); break;               // reversed
            case 2: out.push_back(out.empty() ? Span{s, s + 1} : out.back()); break;  // a repeat
            case 3: out.push_back(out.empty() ? Span{s, s + 1} : Span{out.back().end, out.back().end + len(rng)}); break;  // touching
            default: out.push_back({s, s + len(rng)});
        }
    }
    return out;
}

// A long meeting's transcript: lines of 1 to 5 s one after another, now and then overlapping
// the line before, shared by four speakers; the first speaker's lines against the others'.
void meeting(size_t lines, std::vector<Span>& own, std::vector<Span>& cuts) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<uint64_t> len(16000, 80000), overlap(0, 8000);
    std::uniform_int_distribution<int> speaker(0, 3);
    uint64_t at = 0;
    for (size_t i = 0; i < lines; ++i) {
        const uint64_t start = at > 0 ? at - overlap(rng) : 0;
        const Span line{start, start + len(rng)};
        (speaker(rng) == 0 ? own : cuts).push_back(line);
        at = line.end;
    }
}

// Processor time of this thread: what the work costs on one core, whatever else the machine runs.
double ms_of(const std::function<void()>& f) {
    auto cpu_ms = [] { return mondrel::testkit::thread_seconds() * 1e3; };
    const double start = cpu_ms();
    f();
    return cpu_ms() - start;
}

}  // namespace

TEST(SpanSubtraction, EqualsThePlainStatementOnRandomTables) {
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const uint64_t room = round % 3 == 0 ? 40 : 100000;  // small rooms make many ties and touches
        const auto spans = random_spans(rng, round % 7, room);
        const auto cuts = random_spans(rng, round % 11, room);
        ASSERT_EQ(subtract_spans(spans, cuts), plain(spans, cuts)) << "round " << round;
    }
}

// Thousands of lines are a normal meeting: the answer is the plain statement's, and it comes
// without comparing every line with every other.
TEST(SpanSubtraction, ALongMeetingIsNotQuadratic) {
    std::vector<Span> own, cuts;
    meeting(16000, own, cuts);
    std::vector<Span> fast, slow;
    const double fast_ms = ms_of([&] { fast = subtract_spans(own, cuts); });
    const double slow_ms = ms_of([&] { slow = plain(own, cuts); });
    ASSERT_EQ(fast, slow);
    EXPECT_FALSE(fast.empty());
    std::printf("%zu lines against %zu: %.2f ms, the plain statement %.2f ms (%.0f times)\n", own.size(), cuts.size(),
                fast_ms, slow_ms, slow_ms / std::max(fast_ms, 0.001));
    EXPECT_LT(fast_ms * 20, slow_ms) << own.size() << " lines against " << cuts.size() << ": " << fast_ms
                                     << " ms, the plain statement " << slow_ms << " ms";
}
