// The CMOS monitor's line path on the simulated scanner with zero latency: the worker reads and
// averages a line while the previous one is shaded, split into its colours, scaled to the
// graph and measured, as the window's timer does. The window asks for 10 lines a second; the
// goal is at least fifteen times that. "headroom" counts the whole path, the simulator's rendering
// of the line included; "tool_headroom" only the tool's own computing (unpacking, averaging,
// shading, graph and statistics), the part a real scanner would not take over.

#include <benchmark/benchmark.h>

#include <chrono>

#include "calibration/AnalogGroups.h"
#include "calibration/Calibration.h"
#include "calibration/ScanCapture.h"
#include "diagnostics/SensorMonitor.h"
#include "scanner/Scanner.h"
#include "SimulatedScanner.h"

namespace {

constexpr double kTimerLinesPerSecond = 10.0;
constexpr int kGraphWidth = 556, kGraphHeight = 204;

// What the window's timer does with a line besides copying and shading it.
void Show(const MonitorLine& line) {
    if (line.planes == 3) {
        CSumBuf red, green, blue;
        line.values.SplitThirds(red, green, blue);
        for (const CSumBuf* plane : {&red, &green, &blue}) {
            benchmark::DoNotOptimize(
                GraphPoints(*plane, kGraphWidth, kGraphHeight, 4096, kResizeMin));
        }
    } else {
        benchmark::DoNotOptimize(
            GraphPoints(line.values, kGraphWidth, kGraphHeight, 4096, kResizeMaxMin));
    }
    benchmark::DoNotOptimize(StatisticsTexts(MeasureLine(line.values, line.planes)));
}

void BM_MonitorLines(benchmark::State& state) {
    bench::SimulatedScanner simulated("monitor");
    if (!simulated.Connected()) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    CScannerCorvane& scanner = simulated.scanner;
    tagSETTING& s = scanner.Settings();
    const bool colour = state.range(0) == 3;
    s.planes = colour ? 3 : 1;
    s.unitCode = kUnitFeeder;
    scanner.SetResolutionBoth(static_cast<uint16_t>(state.range(1)));
    scanner.ReadAnalogValues();
    // Shading references of this geometry, so that every line is shaded as well.
    CopyGainGroup(s, kGroupLive, kGroupAdjusted);
    CopyOffsetGroup(s, kGroupLive, kGroupAdjusted);
    CopyLedSet(s, kLedLive, s, kLedSaved);
    s.scanMode = CSensorMonitor::kScanModeLine;
    try {
        CScannerCapture capture(scanner);
        CCalibration(scanner, capture).ShadingAdjustment();
    } catch (const CCmdError& e) {
        state.SkipWithError(e.GetText().c_str());
        return;
    }

    CSensorMonitor monitor(scanner);
    monitor.Open();
    monitor.GetLed();
    if (!monitor.SetWithShading(true)) {
        state.SkipWithError("shading references do not fit");
        return;
    }
    monitor.Start();
    uint64_t shaded = 0;
    MonitorLine last;
    for (auto _ : state) {
        auto line = monitor.WaitLine(std::chrono::seconds(10));
        if (!line) {
            state.SkipWithError("no line");
            break;
        }
        shaded += line->shaded ? 1 : 0;
        Show(*line);
        last = std::move(*line);
    }
    monitor.Stop();
    // The window's part alone, on the last line: copy, shading, graph and statistics.
    constexpr int kShows = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kShows; ++i) {
        MonitorLine copy = last;
        ApplyShading(copy.values.Values(), scanner.SumBuffer(CScanner::kWhiteReference).Values(),
                     scanner.SumBuffer(CScanner::kBlackReference).Values(), copy.values.GetSize());
        Show(copy);
    }
    const double show =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kShows;
    const double lines = static_cast<double>(std::max<uint64_t>(monitor.LinesScanned(), 1));
    const double own = std::chrono::duration<double>(monitor.OwnTime()).count() / lines + show;
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["headroom"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / kTimerLinesPerSecond,
                           benchmark::Counter::kIsRate);
    state.counters["tool_headroom"] = own > 0 ? 1.0 / own / kTimerLinesPerSecond : 0;
    state.counters["scanner_ms"] =
        std::chrono::duration<double, std::milli>(monitor.ScannerTime()).count() / lines;
    state.counters["shaded_%"] =
        state.iterations() ? 100.0 * static_cast<double>(shaded) / state.iterations() : 0;
}
BENCHMARK(BM_MonitorLines)
    ->ArgsProduct({{3, 1}, {600, 300}})
    ->ArgNames({"planes", "dpi"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
