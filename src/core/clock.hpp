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

}  // namespace mondrel
