/*
 * Produces the simulated test picture by copying from one precomputed period of the pattern
 * instead of computing each byte. Period builds that period on first use as a function-local
 * static, and FillTestPattern copies it in chunks starting at any offset into the endless pattern.
 */
#include "sim/TestPattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

namespace {
const std::array<uint8_t, kTestPatternPeriod>& Period() {
    static const auto period = [] {
        std::array<uint8_t, kTestPatternPeriod> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = TestPatternByte(i);
        }
        return bytes;
    }();
    return period;
}
} // namespace

void FillTestPattern(std::span<uint8_t> out, size_t offset) {
    const auto& period = Period();
    size_t position = offset % kTestPatternPeriod;
    size_t done = 0;
    while (done < out.size()) {
        // The first chunk runs from `position` to the end of the period, and each later one starts
        // again at 0. With offset 65520 and 3 bytes out, one byte comes from the last slot, then
        // two from slots 0 and 1.
        const size_t chunk = std::min(out.size() - done, kTestPatternPeriod - position);
        std::memcpy(out.data() + done, period.data() + position, chunk);
        done += chunk;
        position = 0;
    }
}

} // namespace sim
