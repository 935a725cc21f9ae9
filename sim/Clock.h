#pragma once

// The simulated scanner's sense of time is the program's clock: command latencies and restart
// and flash times go through it, so tests run them at once (or record them) while the demo
// waits for real.

#include "platform/Clock.h"

namespace sim {
using Clock = platform::Clock;
using platform::SystemClock;
} // namespace sim
