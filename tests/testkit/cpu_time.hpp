#pragma once
// This thread's processor time in seconds, for timings side by side on a shared machine: the time
// on the wall also counts the other programs' turns.
#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

namespace mondrel::testkit {

inline double thread_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best of `rounds` runs of each of two timed steps (each returns its own seconds), run in
// turn so that both meet the same load: the best run of each is the one least disturbed.
template <class First, class Second>
std::pair<double, double> best_of(int rounds, First&& first, Second&& second) {
    double a = 1e9, b = 1e9;
    for (int i = 0; i < rounds; ++i) {
        a = std::min(a, first());
        b = std::min(b, second());
    }
    return {a, b};
}

// The middle of `rounds` ratios second / first, each of one run of both steps back to back: the
// two runs of a round meet the same load and the same state of the processor (its clock, its
// caches), which the best runs of each, taken from different rounds, may not. Odd `rounds` give
// a ratio that was measured.
template <class First, class Second>
double median_ratio(int rounds, First&& first, Second&& second) {
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        const double a = first();
        ratios.push_back(second() / std::max(a, 1e-9));
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace mondrel::testkit
