// Image reads from the simulated scanner: 1 MiB READ(10) through the Still Image transport,
// and a whole A4 600 dpi duplex colour page through the scanner object's ReadImage, each beside
// a plain memcpy of the same bytes in the same run. Each is read from a plain sheet (/0), whose
// lines the simulated unit only copies, so the figure is the reading's own, and from the test
// pattern (/1), which the simulated unit draws, to show what the simulator adds.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "scanner/Scanner.h"
#include "imaging/MessageQueue.h"
#include "sim/Simulator.h"

namespace {

constexpr uint32_t kBlock = 1048576;

// A4 at 600 dpi in pixels and lines.
constexpr int32_t kA4Width = 4960;
constexpr int32_t kA4Length = 7016;

struct Bench {
    Bench() : stateFile(std::filesystem::temp_directory_path() / "m500-bench-scanner.json") {
        simulator = sim::Simulator::Install(stateFile);
        ok = scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"});
        auto& s = scanner.Settings();
        s.bitsPerSample = 8;
        s.planes = 3;
        s.twoSided = 1;
        scanner.SetResolutionBoth(600);
        scanner.SetWidth(kA4Width);
        scanner.SetLength(kA4Length);
    }
    ~Bench() {
        scanner.Close();
        simulator.reset();
        std::filesystem::remove(stateFile);
        std::filesystem::remove(std::filesystem::path(stateFile.string() + ".flash"));
    }
    // A plain sheet in the feeder for the next page; without one the unit feeds its test
    // pattern.
    void LoadPlainSheet() {
        sim::Sheet sheet;
        sheet.lengthMm = 297;
        sheet.front = {{0, {250, 250, 245}}};
        sheet.back = {{0, {240, 240, 240}}};
        simulator->LoadSheets({sheet});
    }
    void StartPage() {
        scanner.DefineScanMode();
        scanner.SetWindow(0);
        scanner.SetWindow(1);
        scanner.ScanWithSettings();
    }
    size_t PageBytes() const { return size_t(scanner.Settings().bytesPerLine) * kA4Length; }

    std::filesystem::path stateFile;
    std::unique_ptr<sim::Simulator> simulator;
    CScannerCorvane scanner;
    bool ok = false;
};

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

// Argument: 0 a plain sheet, 1 the test pattern.
void BM_StillImageRead10_1MiB(benchmark::State& state) {
    const bool testPattern = state.range(0) != 0;
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    const auto startPage = [&] {
        if (!testPattern) {
            bench.LoadPlainSheet();
        }
        bench.StartPage();
    };
    startPage();
    CMsgBuffer block(kBlock);
    for (auto _ : state) {
        block.SetSize(kBlock);
        bench.scanner.ReadImageBlock(block); // READ(10) type 0 through Still Image
        if (bench.scanner.IsEndOfData()) {
            state.PauseTiming();
            startPage();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_StillImageRead10_1MiB)->Arg(0)->Arg(1)->UseRealTime();

void BM_MemcpyA4DuplexColourPage(benchmark::State& state) {
    Bench bench;
    const size_t bytes = bench.PageBytes();
    std::vector<uint8_t> source(bytes, 0x5A), destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyA4DuplexColourPage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: 0 a plain sheet, 1 the test pattern.
void BM_ReadImageA4DuplexColourPage(benchmark::State& state) {
    const bool testPattern = state.range(0) != 0;
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!testPattern) {
            bench.LoadPlainSheet();
        }
        bench.StartPage();
        CMessageQueue queue;
        state.ResumeTiming();
        bench.scanner.ReadImage(queue);
        benchmark::DoNotOptimize(queue.BufferedBytes());
        state.PauseTiming(); // freeing the page is the consumer's work
        if (queue.BufferedBytes() != bench.PageBytes()) {
            state.SkipWithError("the page was not read whole");
            break;
        }
        queue.DeleteAll();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bench.PageBytes()));
}
BENCHMARK(BM_ReadImageA4DuplexColourPage)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
