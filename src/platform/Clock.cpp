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

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

} // namespace

void Sleep(std::chrono::milliseconds duration) { g_clock.load()->Sleep(duration); }

InstantClock::InstantClock() : previous_(g_clock.exchange(this)) {}

InstantClock::~InstantClock() { g_clock.store(previous_); }

} // namespace platform
