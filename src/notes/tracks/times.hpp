#pragma once
// Arithmetic on the millisecond times of a transcript's lines and spans, shared by the merge
// and by what is carried onto a new transcript. Times come from providers and stored notes, so
// any value may be near the end of the range: sums stop there, and nothing doubles.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace mondrel::notes::times {

inline uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// The overlap of [s1, e1) and [s2, e2); 0 when they don't overlap or either is empty.
inline uint64_t overlap(uint64_t s1, uint64_t e1, uint64_t s2, uint64_t e2) {
    const uint64_t s = std::max(s1, s2);
    const uint64_t e = std::min(e1, e2);
    return e > s ? e - s : 0;
}

// end − start, 0 when the end lies before the start.
inline uint64_t duration(uint64_t start, uint64_t end) { return end > start ? end - start : 0; }

// 2 × part ≥ whole.
inline bool at_least_half(uint64_t part, uint64_t whole) { return part >= whole - whole / 2; }

}  // namespace mondrel::notes::times
