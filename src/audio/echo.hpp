#pragma once
// Finds the stretches of a recording in which the microphone only carries the loudspeakers'
// sound, by comparing the loudness contours of the two sides: where the microphone's level
// follows the other side's level with a steady delay of up to 300 ms, it is taken as echo.
#include <cstdint>
#include <span>
#include <vector>

namespace mondrel::audio::echo {

// A stretch of time in milliseconds from the first frame of the tracks, end exclusive.
struct Span {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const Span&) const = default;
};

// Takes two level tracks (one dB value per 10 ms frame: the microphone first, then the other
// side), possibly of different lengths; only the shorter length is used. Returns the echo spans
// in ascending order, none overlapping or touching another; empty when there is none. Never
// fails and keeps no state between calls.
std::vector<Span> find_echo(std::span<const float> mic_db, std::span<const float> other_db);

}  // namespace mondrel::audio::echo
