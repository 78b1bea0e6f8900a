#include "core/clock.hpp"

#include <thread>

namespace mondrel {

void RealClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

FakeClock::FakeClock(SystemPoint start) : start_(start) {}

Clock::SteadyPoint FakeClock::now() {
    std::lock_guard lk(m_);
    return SteadyPoint(std::chrono::duration_cast<SteadyPoint::duration>(offset_));
}

Clock::SystemPoint FakeClock::system_now() {
    std::lock_guard lk(m_);
    return start_ + offset_;
}

void FakeClock::sleep_for(std::chrono::milliseconds d) { advance(d); }

void FakeClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lk(m_);
    offset_ += d;
}

std::chrono::milliseconds FakeClock::elapsed() {
    std::lock_guard lk(m_);
    return offset_;
}

}  // namespace mondrel
