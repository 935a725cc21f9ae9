// 1 MiB reads (READ BUFFER of the flash) through the Still Image transport from the simulated
// scanner, beside a plain memcpy of the same bytes: the transport's cost over the copy it
// cannot avoid.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "sim/Simulator.h"
#include "transport/STIIF.h"

namespace {

constexpr uint32_t kBlock = 1048576;

void BM_Memcpy1MiB(benchmark::State& state) {
    std::vector<uint8_t> source(kBlock, 0x5A), destination(kBlock);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kBlock);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_Memcpy1MiB)->UseRealTime();

void BM_StillImageRead1MiB(benchmark::State& state) {
    const auto stateFile = std::filesystem::temp_directory_path() / "m500-bench-scanner.json";
    auto simulator = sim::Simulator::Install(stateFile);
    WithAcceptedNames<CSTIIF> sti({"STI\\KELVO KX-M500 USB"});
    if (!sti.Open()) {
        state.SkipWithError(sti.GetOpenError().c_str());
        return;
    }
    std::vector<uint8_t> data(kBlock);
    CCDB read(cdb::kBufferRead);
    read.SetU32BE(2, 0x10000000);
    read.SetU24BE(6, kBlock);
    for (auto _ : state) {
        sti.Read(read, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
    sti.Close();
    std::filesystem::remove(stateFile);
}
BENCHMARK(BM_StillImageRead1MiB)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
