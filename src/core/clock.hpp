#pragma once
// An injectable clock: code that waits or reads the time takes a Clock&, so tests can run
// timed behaviour without sleeping.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mondrel {

class Clock {
public:
    using SteadyPoint = std::chrono::steady_clock::time_point;
    using SystemPoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual SteadyPoint now() = 0;          // monotonic time for intervals
    virtual SystemPoint system_now() = 0;   // wall-clock time
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class RealClock final : public Clock {
public:
    SteadyPoint now() override { return std::chrono::steady_clock::now(); }
    SystemPoint system_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override;
};

// The process-wide real clock.
Clock& real_clock();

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
