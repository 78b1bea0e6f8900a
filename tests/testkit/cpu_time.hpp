#pragma once
// This thread's processor time in seconds, for timings side by side on a shared machine: the time
// on the wall also counts the other programs' turns.
#include <ctime>

namespace mondrel::testkit {

inline double thread_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace mondrel::notes::testing
