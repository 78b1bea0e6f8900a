#pragma once
#include <chrono>
#include <mutex>

#include "core/clock.hpp"

namespace mondrel {

// A clock for tests: time moves only when code sleeps on it or the test advances it.
// sleep_for advances the time at once, so timed loops run without waiting.
class FakeClock final : public Clock {
public:
    explicit FakeClock(SystemPoint start = SystemPoint(std::chrono::seconds(1'800'000'000)));
    SteadyPoint now() override;
    SystemPoint system_now() override;
    void sleep_for(std::chrono::milliseconds d) override;
    void advance(std::chrono::milliseconds d);
    // Total time slept through this clock, for assertions.
    std::chrono::milliseconds elapsed();

private:
    std::mutex m_;
    std::chrono::milliseconds offset_{0};
    SystemPoint start_;
};

}  // namespace mondrel
