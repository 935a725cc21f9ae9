/*
 * Every wait and time read of the process goes through one atomically swapped pointer, g_clock,
 * which starts at a shared real clock. InstantClock swaps itself in when built and puts back the
 * clock it found when destroyed, so nested instances must end in reverse order. ForwardingClock
 * rereads the pointer on each call, so it follows every swap.
 */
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

// Set through a function-local static, so the real clock exists whatever order statics start in.
std::atomic<Clock*> g_clock{RealClockInstance().get()};

class ForwardingClock final : public Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override { g_clock.load()->Sleep(duration); }
    int64_t NowMs() override { return g_clock.load()->NowMs(); }
};

int64_t RealNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

int64_t Clock::NowMs() {
    return RealNowMs();
}

std::shared_ptr<Clock> SystemClock() {
    return RealClockInstance();
}

std::shared_ptr<Clock> InstalledClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<ForwardingClock>();
    return clock;
}

void Sleep(std::chrono::milliseconds duration) {
    g_clock.load()->Sleep(duration);
}

int64_t NowMs() {
    return g_clock.load()->NowMs();
}

InstantClock::InstantClock() : previous_(g_clock.exchange(this)), start_(RealNowMs()) {}

InstantClock::~InstantClock() {
    g_clock.store(previous_);
}

} // namespace platform
