/*
 * Provides one shared clock that really sleeps the calling thread, returned by every SystemClock
 * call.
 */
#include "sim/Clock.h"

#include <thread>

namespace sim {

namespace {
class ThreadClock final : public Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};
} // namespace

std::shared_ptr<Clock> SystemClock() {
    static const auto clock = std::make_shared<ThreadClock>();
    return clock;
}

} // namespace sim
