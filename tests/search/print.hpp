#pragma once
// Readable test output for the search records.
#include <ostream>

#include "search/ext_notes.hpp"
#include "search/passages.hpp"

namespace mondrel::search {

inline void PrintTo(const Passage& p, std::ostream* os) {
    *os << "{ms=" << (p.ms ? std::to_string(*p.ms) : "none") << ", speaker=\"" << p.speaker << "\", text=\"" << p.text
        << "\", part=" << p.part << "}";
}
inline void PrintTo(const Action& a, std::ostream* os) {
    *os << "{task=\"" << a.task << "\", owner=\"" << a.owner << "\", due=\"" << a.due << "\", done=" << a.done << "}";
}

}  // namespace mondrel::search
