// The whole lamp-and-analog adjustment on the simulated scanner with zero latency: the tool's
// own computing (unpacking, averaging, the adjustment's arithmetic) beside the time spent in
// the scans it reads. The goal is a share of at most 10 % for the tool.

#include <benchmark/benchmark.h>

#include <chrono>

#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "scanner/Scanner.h"
#include "SimulatedScanner.h"

namespace {

void BM_AdjustLampAnapro(benchmark::State& state) {
    bench::SimulatedScanner simulated("calibration");
    if (!simulated.Connected()) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    CScannerCorvane& scanner = simulated.scanner;
    tagSETTING& s = scanner.Settings();
    s.planes = static_cast<int16_t>(state.range(0));
    s.colourCode = s.planes == 3 ? 5 : 2;
    scanner.SetResolutionBoth(static_cast<uint16_t>(state.range(1)));

    CScannerCapture capture(scanner);
    CCalibration calibration(scanner, capture);
    std::chrono::nanoseconds total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(calibration.AdjustLampAnapro());
        total += std::chrono::steady_clock::now() - start;
    }
    const double scans = std::chrono::duration<double>(capture.Spent().scanner).count();
    const double all = std::chrono::duration<double>(total).count();
    state.counters["tool_share_%"] = all > 0 ? 100.0 * (all - scans) / all : 0;
    state.counters["capture_own_%"] =
        all > 0 ? 100.0 * std::chrono::duration<double>(capture.Spent().own).count() / all : 0;
    state.counters["scans_s"] = benchmark::Counter(scans, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AdjustLampAnapro)
    ->ArgsProduct({{1, 3}, {300, 600}})
    ->ArgNames({"planes", "dpi"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
