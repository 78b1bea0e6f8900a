#include "testkit/fake_clock.hpp"

namespace mondrel {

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
