#pragma once
// Stretches of a 16 kHz recording as sample ranges, and the arithmetic that keeps a speaker's
// clean stretches: their own lines with everything that overlaps somebody else cut out.
#include <cstdint>
#include <vector>

namespace mondrel::voices {

// Samples [start, end) of a 16 kHz recording; a transcript time in ms is 16 samples per ms.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

// Every part of each span that overlaps one of the cut ranges taken out. The pieces that are
// left (start < end) come in the order of their spans, and within a span from left to right.
// Without cut ranges it answers the non-empty spans unchanged. Spans whose end is not after
// their start give nothing; cut ranges whose end is not after their start cut nothing.
std::vector<Span> subtract_spans(const std::vector<Span>& spans, const std::vector<Span>& cuts);

}  // namespace mondrel::voices
