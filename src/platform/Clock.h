#pragma once

// Fixed waits of the program (restart delays, settle times) go through here, so tests can run
// them at once against the simulator while the program waits for real. Loops that measure how
// long something held (sensor polling, ultrasonic readings) read the time here too, so a test's
// clock moves on by exactly the waits it skipped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Milliseconds since the epoch as this clock sees it (the real time by default).
    virtual int64_t NowMs();
};

// Waits through the installed clock (the real one unless a test replaced it).
void Sleep(std::chrono::milliseconds duration);
// The installed clock's time, milliseconds since the epoch.
int64_t NowMs();
// A clock that forwards to whichever clock is installed at the time of each call (for a
// simulated device that should share the program's sense of time).
std::shared_ptr<Clock> InstalledClock();

// The real clock: the calling thread sleeps.
std::shared_ptr<Clock> SystemClock();

// Makes every wait of the process return at once while it lives; counts the time skipped. Its
// time starts at the real time when it is installed and moves on only by the waits it skipped.
class InstantClock final : public Clock {
public:
    InstantClock();
    ~InstantClock() override;
    InstantClock(const InstantClock&) = delete;
    InstantClock& operator=(const InstantClock&) = delete;

    void Sleep(std::chrono::milliseconds duration) override { skipped_ += duration.count(); }
    int64_t NowMs() override { return start_ + skipped_; }
    std::chrono::milliseconds Skipped() const { return std::chrono::milliseconds(skipped_); }

private:
    Clock* previous_;
    int64_t start_;
    std::atomic<int64_t> skipped_{0};
};

} // namespace platform
