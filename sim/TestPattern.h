#pragma once

// The picture the simulated scanner sends until an optical model replaces it: a fixed byte
// pattern, byte i = (j ^ (j >> 8)) & 0xFF with j = i % kTestPatternPeriod. The period is prime,
// so a block shifted by any amount shorter than the period no longer matches.

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

constexpr size_t kTestPatternPeriod = 65521;

constexpr uint8_t TestPatternByte(size_t index) {
    const size_t j = index % kTestPatternPeriod;
    return static_cast<uint8_t>((j ^ (j >> 8)) & 0xFF);
}

// Fills `out` with the pattern from `offset` on, by copying from a precomputed period.
void FillTestPattern(std::span<uint8_t> out, size_t offset = 0);

} // namespace sim
