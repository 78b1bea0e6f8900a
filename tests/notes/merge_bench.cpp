// The merge of a two-hour meeting's two tracks (with echo spans, every third microphone line an
// echo of the other side) at 3,000, 6,000 and 12,000 lines per track: the best of 9 runs each,
// its ratio to 3,000 lines, and beside it a plain reference, the word sets of every line made
// once (the least the echo test by text needs). The ±500 ms window keeps the work per line the
// same, so twice the lines should take about twice the time. Not a test: run it by hand,
//     build/tests/notes/bench_notes_merge
#include <chrono>
#include <cstdio>

#include "meeting_fixture.hpp"
#include "notes/tracks/cleanup.hpp"

using namespace mondrel;

namespace {

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    double base = 0;
    for (size_t n : {3000, 6000, 12000}) {
        const auto m = testkit::two_hour_meeting(n);
        size_t lines = 0;
        const double merge = best_of(9, [&] { lines = notes::merge_tracks(m.mic, m.other, m.echo, {}, "Me").lines.size(); });
        size_t words = 0;
        const double plain = best_of(9, [&] {
            for (const auto& l : m.mic) words += notes::long_words(l.text).size() + notes::all_words(l.text).size();
            for (const auto& l : m.other) words += notes::long_words(l.text).size();
        });
        if (base == 0) base = merge;
        std::printf("%6zu lines a track: merge %7.2f ms (%.2fx of 3000, %zu lines out), word sets alone %7.2f ms (%zu)\n",
                    n, merge * 1e3, merge / base, lines, plain * 1e3, words / 9);
    }
}
