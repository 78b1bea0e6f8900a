#include "audio/echo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace echo = mondrel::audio::echo;
using Spans = std::vector<echo::Span>;

namespace {

constexpr float kQuiet = -75.0f;  // the floor of a level track

// Level tracks for both sides, quiet except where a burst of speech-like levels is placed.
struct Tracks {
    std::vector<float> mic;
    std::vector<float> other;
    std::mt19937 rng{20261216};

    explicit Tracks(std::size_t frames) : mic(frames, kQuiet), other(frames, kQuiet) {}

    float level() { return std::uniform_real_distribution<float>(-50.0f, -20.0f)(rng); }

    // The other side speaks; the microphone hears it `lag` frames later over [mic_from, mic_to).
    void echo(std::size_t mic_from, std::size_t mic_to, std::size_t lag) {
        for (std::size_t f = mic_from; f < mic_to; ++f) mic[f] = other[f - lag] = level();
    }
    // Both sides speak over [from, to), independently of each other.
    void talk(std::size_t from, std::size_t to) {
        for (std::size_t f = from; f < to; ++f) {
            mic[f] = level();
            other[f] = level();
        }
    }
    // A burst that makes the window starting at frame v (and no neighbour) hold a record.
    void echo_window(std::size_t v, std::size_t lag) { echo(v + 25, v + 75, lag); }
    // Level on the other side only, not heard by the microphone.
    void other_only(std::size_t from, std::size_t to) {
        for (std::size_t f = from; f < to; ++f) other[f] = level();
    }

    Spans find() const { return echo::find_echo(mic, other); }
};

echo::Span window_span(std::uint64_t v) { return {v * 10, v * 10 + 1000}; }

// Six windows far from the start that agree on lag 12, so that the windows near the start are
// judged against that consensus.
constexpr std::size_t kFarWindows[] = {1030, 1230, 1430, 1630, 1830, 2030};
void add_consensus(Tracks& t) {
    for (std::size_t v : kFarWindows) t.echo_window(v, 12);
}
Spans far_spans() {
    Spans s;
    for (std::size_t v : kFarWindows) s.push_back(window_span(v));
    return s;
}

TEST(FindEcho, DelayedCopyIsEchoOverItsActiveStretches) {
    // The other side speaks over frames 200..1200 and 1700..2700; the microphone carries it
    // 120 ms later. Quiet in between.
    Tracks t(3000);
    t.echo(212, 1212, 12);
    t.echo(1712, 2712, 12);
    // Every window holding at least 30 frames of a stretch on the microphone is echo: from the
    // window at frame 180 to the one at 1180, and from 1680 to 2680. The quiet middle is not.
    EXPECT_EQ(t.find(), (Spans{{1800, 12800}, {16800, 27800}}));
}

TEST(FindEcho, DelayBeyondThreeHundredMillisecondsIsNotFound) {
    Tracks t(3000);
    t.echo(235, 1235, 35);
    t.echo(1735, 2735, 35);
    EXPECT_EQ(t.find(), Spans{});
}

TEST(FindEcho, BothSidesTalkingIndependentlyIsNotEcho) {
    Tracks t(3000);
    t.talk(200, 2800);
    EXPECT_EQ(t.find(), Spans{});
}

TEST(FindEcho, SixAgreeingStrongWindowsAreNeeded) {
    Tracks five(2400);
    for (std::size_t k = 0; k < 5; ++k) five.echo_window(kFarWindows[k], 12);
    EXPECT_EQ(five.find(), Spans{});

    Tracks six(2400);
    add_consensus(six);
    EXPECT_EQ(six.find(), far_spans());
}

TEST(FindEcho, WindowsNeedActivityOnBothSides) {
    // Six windows at lag 12, each with `mic` active microphone frames (an exact echo) and, on
    // the other side, those frames plus `extra` frames at `level` dB (0: speech) in the 30
    // frames before the window. Both tracks' floors are -75 dB, so a frame counts as active
    // above -60 dB (not -65 dB).
    const struct {
        std::size_t mic;
        std::size_t extra;
        float level;
        bool echo;
    } cases[] = {{29, 18, 0, false}, {30, 18, 0, true},     {38, 0, 0, false},     {39, 0, 0, true},
                 {38, 1, -62, false}, {38, 1, -60, false}, {38, 1, -59.9f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mic) + " + " + std::to_string(c.extra) + " at " + std::to_string(c.level));
        Tracks t(2400);
        for (std::size_t v : kFarWindows) {
            t.echo(v + 25, v + 25 + c.mic, 12);
            t.other_only(v - 30, v - 30 + c.extra);
            if (c.level != 0)
                for (std::size_t f = v - 30; f < v - 30 + c.extra; ++f) t.other[f] = c.level;
        }
        EXPECT_EQ(t.find(), c.echo ? far_spans() : Spans{});
    }
}

TEST(FindEcho, ConsensusTiesGoToTheGreaterLag) {
    // Six windows at lag 12 make every candidate from 10 to 14 count six; 14 wins. Speech heard
    // at lag 17 over frames 230..380 (four more strong windows, 180 to 330) is then within 3
    // frames of the consensus and is echo too: one span from the window at 180 to the one at 330.
    Tracks t(2400);
    add_consensus(t);
    t.echo(230, 380, 17);
    Spans want = far_spans();
    want.insert(want.begin(), echo::Span{1800, 4300});
    EXPECT_EQ(t.find(), want);
}

TEST(FindEcho, SplitLagsReachNoConsensus) {
    Tracks t(2400);
    for (std::size_t k = 0; k < 10; ++k) t.echo_window(230 + 200 * k, k % 2 ? 20 : 4);
    EXPECT_EQ(t.find(), Spans{});
}

TEST(FindEcho, ConsensusNeedsSixtyPercentOfStrongWindows) {
    // Six windows at lag 12 against five at lag 25: six of eleven is below 60 %.
    Tracks t(2400);
    for (std::size_t k = 0; k < 11; ++k) t.echo_window(130 + 200 * k, k < 6 ? 12 : 25);
    EXPECT_EQ(t.find(), Spans{});
    // Six against four: 60 % exactly; the four windows at lag 25 are not echo.
    Tracks u(2400);
    for (std::size_t k = 0; k < 10; ++k) u.echo_window(130 + 200 * k, k < 6 ? 12 : 25);
    Spans want;
    for (std::size_t k = 0; k < 6; ++k) want.push_back(window_span(130 + 200 * k));
    EXPECT_EQ(u.find(), want);
}

TEST(FindEcho, EchoWindowsMergeWhenTheyTouchOrOverlap) {
    const struct {
        std::size_t second;  // the window after the one at frame 30
        Spans near;          // spans before the far ones
    } cases[] = {
        {80, {{300, 1800}}},
        {130, {{300, 2300}}},
        {180, {{300, 1300}, {1800, 2800}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Tracks t(2400);
        add_consensus(t);
        // Microphone activity that gives records to exactly the windows at 30 and `second`.
        if (c.second == 80) {
            t.echo(30, 130, 12);
        } else {
            t.echo(30, 80, 12);
            t.echo(c.second + 30, c.second + 70, 12);
        }
        Spans want = c.near;
        for (const auto& s : far_spans()) want.push_back(s);
        EXPECT_EQ(t.find(), want);
    }
}

TEST(FindEcho, FlatTrackOnEitherSideGivesNothing) {
    Tracks t(2400);
    add_consensus(t);
    ASSERT_FALSE(t.find().empty());
    for (float level : {kQuiet, -30.0f}) {
        const std::vector<float> flat(2400, level);
        EXPECT_EQ(echo::find_echo(flat, t.other), Spans{}) << level;
        EXPECT_EQ(echo::find_echo(t.mic, flat), Spans{}) << level;
    }
}

TEST(FindEcho, OnlyTheShorterLengthIsUsed) {
    Tracks t(3000);
    t.echo(212, 1212, 12);
    t.echo(1712, 2712, 12);
    const std::size_t n = 2300;
    const Spans cut = echo::find_echo(std::span(t.mic).first(n), std::span(t.other).first(n));
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(echo::find_echo(std::span(t.mic).first(n), t.other), cut);
    EXPECT_EQ(echo::find_echo(t.mic, std::span(t.other).first(n)), cut);
    EXPECT_NE(t.find(), cut);
}

TEST(FindEcho, ShortAndStrangeTracksNeverCrash) {
    Tracks t(3000);
    t.echo(212, 1212, 12);
    t.echo(1712, 2712, 12);
    EXPECT_EQ(echo::find_echo({}, {}), Spans{});
    EXPECT_EQ(echo::find_echo({}, t.other), Spans{});
    EXPECT_EQ(echo::find_echo(std::span(t.mic).first(129), std::span(t.other).first(129)), Spans{});
    // 130 frames hold one window (frames 30..129) at most.
    const Spans one = echo::find_echo(std::span(t.mic).subspan(200, 130), std::span(t.other).subspan(200, 130));
    EXPECT_LE(one.size(), 1u);
    for (const auto& s : one) EXPECT_EQ(s, window_span(30));

    // Non-finite levels: no crash, and the same answer on every run.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float odd : {nan, -nan, inf, -inf}) {
        Tracks u = t;
        for (std::size_t f = 300; f < 3000; f += 97) u.mic[f] = odd;
        for (std::size_t f = 500; f < 3000; f += 131) u.other[f] = odd;
        const Spans first = u.find();
        EXPECT_EQ(u.find(), first);
        std::vector<float> all(3000, odd);
        EXPECT_EQ(echo::find_echo(all, all), Spans{});
        EXPECT_EQ(echo::find_echo(all, t.other), echo::find_echo(all, t.other));
    }
}

}  // namespace
