#include "voices/spans.hpp"

namespace mondrel::voices {

std::vector<Span> subtract_spans(const std::vector<Span>& spans, const std::vector<Span>& cuts) {
    std::vector<Span> out;
    std::vector<Span> work;
    std::vector<Span> next;
    for (const Span& span : spans) {
        work.assign(1, span);
        for (const Span& cut : cuts) {
            // An empty or reversed range covers no sample: it must neither split a span nor
            // (reversed) hand out a piece twice.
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
            if (work.empty()) break;
        }
        for (const Span& p : work)
            if (p.start < p.end) out.push_back(p);
    }
    return out;
}

}  // namespace mondrel::voices
