#pragma once
// A two-hour meeting as two track results, for the merge's timing: `n` lines on each track,
// every third microphone line repeating the other side's line beside it (echo by text), and
// echo spans over a fifth of the time.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/echo.hpp"
#include "notes/tracks/track.hpp"

namespace mondrel::testkit {

struct MeetingTracks {
    std::vector<notes::TrackSegment> mic, other;
    std::vector<audio::echo::Span> echo;
};

inline MeetingTracks two_hour_meeting(size_t n) {
    MeetingTracks m;
    const uint64_t step = 7'200'000 / n;
    const char* words[] = {"budget", "launch", "customer", "timeline", "review", "design", "numbers", "quarter",
                           "hiring", "roadmap", "feedback", "release", "pricing", "support", "metrics"};
    std::mt19937 rng(23);
    const auto sentence = [&] {
        std::string s;
        for (int w = 0; w < 12; ++w) s += std::string(words[rng() % 15]) + (w % 4 == 3 ? ", " : " ");
        return s;
    };
    for (size_t i = 0; i < n; ++i) {
        const uint64_t t = i * step;
        m.other.push_back({sentence(), static_cast<uint32_t>(i % 4), t, t + step * 2 / 3});
        m.mic.push_back({i % 3 == 0 ? m.other.back().text : sentence(), std::nullopt, t + step / 3, t + step});
        if (i % 5 == 0) m.echo.push_back({t, t + step});
    }
    return m;
}

}  // namespace mondrel::testkit
