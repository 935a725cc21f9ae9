#pragma once

// The A/D converter's readings: each channel's value from the state, varied by a small seeded
// noise (State::adNoise), so averages over several readings have something to smooth while
// runs repeat.

#include <array>
#include <cstdint>

#include "sim/State.h"

namespace sim {

// Reading number `sample` of the sixteen channels.
std::array<uint8_t, kAdChannelCount> AdReading(const State& state, uint32_t sample);

} // namespace sim
