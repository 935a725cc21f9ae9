/*
 * Gives the A/D channel readings: the state's stored values, each moved by a repeatable offset in
 * [-adNoise, adNoise] hashed from the sample number and channel, then held to 0..255.
 */
#include "sim/AdNoise.h"

#include <algorithm>

namespace sim {

namespace {

// SplitMix64: a well-mixed 64-bit value from a counter.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

std::array<uint8_t, kAdChannelCount> AdReading(const State& state, uint32_t sample) {
    std::array<uint8_t, kAdChannelCount> reading = state.adChannels;
    const int noise = state.adNoise;
    if (noise == 0) {
        return reading;
    }
    for (size_t c = 0; c < reading.size(); ++c) {
        const uint64_t r = Mix((uint64_t{sample} << 4) | c);
        // With adNoise 2, r % 5 minus 2 spans -2 to 2.
        const int delta = static_cast<int>(r % (2 * noise + 1)) - noise;
        reading[c] = static_cast<uint8_t>(std::clamp(reading[c] + delta, 0, 255));
    }
    return reading;
}

} // namespace sim
