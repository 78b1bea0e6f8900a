#include "voices/spans.hpp"

#include <algorithm>

namespace mondrel::voices {

// Subtracting the cut ranges one after another leaves, of each span, the parts that no cut
// range covers: two pieces never touch, since a split always leaves out a non-empty cut. So the
// cut ranges are sorted and merged once, and each span walks only the merged ranges that reach
// into it. A long meeting's lines (thousands of spans against thousands of cuts) thus cost
// (spans + cuts) × log(cuts) instead of spans × cuts.
std::vector<Span> subtract_spans(const std::vector<Span>& spans, const std::vector<Span>& cuts) {
    std::vector<Span> merged;
    merged.reserve(cuts.size());
    for (const Span& cut : cuts)
        if (cut.start < cut.end) merged.push_back(cut);  // an empty or reversed range cuts nothing
    std::sort(merged.begin(), merged.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    size_t kept = 0;
    for (const Span& cut : merged) {
        if (kept > 0 && cut.start <= merged[kept - 1].end) {
            merged[kept - 1].end = std::max(merged[kept - 1].end, cut.end);
        } else {
            merged[kept++] = cut;
        }
    }
    merged.resize(kept);
    // Disjoint and sorted by start, so the ends are sorted too.

    std::vector<Span> out;
    for (const Span& span : spans) {
        if (span.start >= span.end) continue;
        auto it = std::upper_bound(merged.begin(), merged.end(), span.start,
                                   [](uint64_t at, const Span& cut) { return at < cut.end; });
        uint64_t from = span.start;
        for (; it != merged.end() && it->start < span.end; ++it) {
            if (from < it->start) out.push_back({from, it->start});
            from = std::max(from, it->end);
        }
        if (from < span.end) out.push_back({from, span.end});
    }
    return out;
}

}  // namespace mondrel::voices
