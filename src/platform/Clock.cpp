#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {

class RealClock final : public Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

const std::shared_ptr<Clock>& RealClockInstance() {
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

std::atomic<Clock*> g_clock{RealClockInstance().get()};

} // namespace

std::shared_ptr<Clock> SystemClock() { return RealClockInstance(); }

void Sleep(std::chrono::milliseconds duration) { g_clock.load()->Sleep(duration); }

InstantClock::InstantClock() : previous_(g_clock.exchange(this)) {}

InstantClock::~InstantClock() { g_clock.store(previous_); }

} // namespace platform
