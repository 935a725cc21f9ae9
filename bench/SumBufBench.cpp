// CSumBuf::AddLines16 against memcpy of the same bytes: an adjustment line scan of 64 lines,
// two sides of three 5184-pixel colour planes in 16-bit samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/SumBuf.h"

namespace {

// Three colour planes times two sides times 5184 pixels gives 31,104 16-bit samples per line.
constexpr int32_t kSamples = 3 * 2 * 5184;
constexpr int32_t kLines = 64;
// At two bytes per sample a line is 62,208 bytes, and the lines lie back to back with no padding.
constexpr size_t kStride = size_t{2} * kSamples;

const std::vector<uint8_t>& Lines() {
    // The buffer is filled once and shared by both benchmarks; i * 7 + 3, cut to 8 bits, keeps the
    // bytes from being uniform.
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kStride * kLines);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        return b;
    }();
    return bytes;
}

void BM_SumBufAddLines16(benchmark::State& state) {
    const std::vector<uint8_t>& lines = Lines();
    // The sum buffer is made once, outside the timed loop.
    CSumBuf sums(kSamples);
    for (auto _ : state) {
        sums.AddLines16(lines, kSamples, kStride, kLines);
        benchmark::DoNotOptimize(sums.Values().data());
        benchmark::ClobberMemory();
    }
    // Both benchmarks count the same 64 × 62,208 = 3,981,312 input bytes per iteration, so their
    // byte rates compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_MemcpySameBytes(benchmark::State& state) {
    const std::vector<uint8_t>& lines = Lines();
    std::vector<uint8_t> copy(lines.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), lines.data(), lines.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

} // namespace

BENCHMARK(BM_SumBufAddLines16);
BENCHMARK(BM_MemcpySameBytes);
