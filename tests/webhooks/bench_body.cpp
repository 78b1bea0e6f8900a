// The generic webhook body with the transcript, at 20,000 and 40,000 segments: the time to build
// and write it (best of the rounds), beside one write of the already built body, and the ratio of
// the two sizes' times (a body whose work grows with the square of the
// segments, such as looking each speaker up by scanning, shows a ratio well above 2).
//   build/tests/webhooks/bench_webhook_body [rounds=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/json.hpp"
#include "settings/settings.hpp"
#include "webhooks/payload.hpp"

using namespace mondrel;

namespace {

notes::Note long_note(size_t segments) {
    notes::Note n;
    n.created_at = "2026-11-03T14:30:00+01:00";
    n.title = "All-hands";
    n.summary = "## Overview\nLong.";
    for (uint32_t i = 1; i <= 40; ++i) n.speakers.push_back(notes::Speaker{"s" + std::to_string(i), i, i % 3 ? "" : "Person " + std::to_string(i), i == 1, "", false});
    for (size_t i = 0; i < segments; ++i)
        n.segments.push_back(notes::Segment{i * 1000, i * 1000 + 900, "s" + std::to_string(1 + i % 40), "A line of talk that says something.", std::nullopt});
    n.duration_ms = segments * 1000;
    return n;
}

double best_ms(const notes::Note& n, int rounds, size_t& bytes) {
    settings::Include inc;
    inc.transcript = true;
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::string body = json::write(notes::webhooks::build_payload(n, inc, "note.completed", "2027-01-15T08:00:00Z"));
        auto t1 = std::chrono::steady_clock::now();
        bytes = body.size();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// The plain reference: writing the finished body once, its tree already built.
double write_once_ms(const notes::Note& n, int rounds) {
    settings::Include inc;
    inc.transcript = true;
    const json::Json tree = notes::webhooks::build_payload(n, inc, "note.completed", "2027-01-15T08:00:00Z");
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::string body = json::write(tree);
        auto t1 = std::chrono::steady_clock::now();
        if (body.empty()) return 0;
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    size_t b20 = 0, b40 = 0;
    const double t20 = best_ms(long_note(20'000), rounds, b20);
    const double t40 = best_ms(long_note(40'000), rounds, b40);
    const double w20 = write_once_ms(long_note(20'000), rounds), w40 = write_once_ms(long_note(40'000), rounds);
    std::printf("20000 segments: %.2f ms (%zu bytes); one write of the built body: %.2f ms\n", t20, b20, w20);
    std::printf("40000 segments: %.2f ms (%zu bytes); one write of the built body: %.2f ms\n", t40, b40, w40);
    std::printf("ratio: %.2f\n", t40 / t20);
    return t40 / t20 <= 2.2 ? 0 : 1;
}
