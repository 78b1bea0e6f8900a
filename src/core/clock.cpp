#include "core/clock.hpp"

#include <thread>

namespace mondrel {

void RealClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

}  // namespace mondrel
