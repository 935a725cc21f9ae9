#pragma once

// Fixed waits of the program (restart delays, settle times) go through here, so tests can run
// them at once against the simulator while the program waits for real.

#include <chrono>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// Waits through the installed clock (the real one unless a test replaced it).
void Sleep(std::chrono::milliseconds duration);

// The real clock: the calling thread sleeps.
std::shared_ptr<Clock> SystemClock();

// Makes every wait of the process return at once while it lives; counts the time skipped.
class InstantClock final : public Clock {
public:
    InstantClock();
    ~InstantClock() override;
    InstantClock(const InstantClock&) = delete;
    InstantClock& operator=(const InstantClock&) = delete;

    void Sleep(std::chrono::milliseconds duration) override { skipped_ += duration; }
    std::chrono::milliseconds Skipped() const { return skipped_; }

private:
    Clock* previous_;
    std::chrono::milliseconds skipped_{0};
};

} // namespace platform
