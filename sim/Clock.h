#pragma once

// The simulated scanner's sense of time. Command latencies go through it, so tests run them
// instantly (or record them) while the demo waits for real.

#include <chrono>
#include <memory>

namespace sim {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// Sleeps the calling thread.
std::shared_ptr<Clock> SystemClock();

} // namespace sim
