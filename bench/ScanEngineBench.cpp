// The scan engine beside memcpy of the same bytes, in one run:
// - the whole scan of an A4 600 dpi duplex colour page through the simulated scanner (no
//   latency): reader thread, builder thread and ReceiveImage, with the page's bytes per second
//   as a multiple of the USB 2.0 rate of 35 MB/s and the peak resident memory (getrusage) as a
//   multiple of the page image's size;
// - the image builder alone on an A4 600 dpi duplex grey page, in the blocks the reader posts.
// The whole scan runs first so that the peak resident memory is its own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "scanning/MessageImage.h"
#include "scanning/MessageMarkers.h"
#include "scanning/MessageQueue.h"
#include "sim/Sheet.h"
#include "sim/Simulator.h"

namespace {

constexpr double kA4LengthMm = 297;
constexpr int32_t kA4Lines = 7016; // 297 mm at 600 dpi
constexpr int32_t kSensorWidth = 5184;
constexpr double kUsb2BytesPerSecond = 35e6;
constexpr size_t kBlock = 1048576;

// Processor seconds of all threads of the process so far.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024;
}

// A page as an office scan looks to the unit: margins, text-like edges, a photo-like ramp.
sim::Sheet A4Sheet() {
    sim::Sheet sheet;
    sheet.lengthMm = kA4LengthMm;
    sheet.front = {{20, {250, 250, 245}},
                   {100, {20, 20, 20}, sim::SheetPattern::Edges, 6},
                   {80, {200, 120, 60}, sim::SheetPattern::Ramp},
                   {0, {250, 250, 245}}};
    sheet.back = {{150, {240, 240, 240}}, {0, {30, 60, 90}, sim::SheetPattern::Edges, 40}};
    return sheet;
}

struct SimulatedUnit {
    SimulatedUnit() : stateFile(std::filesystem::temp_directory_path() / "m500-bench-engine.json") {
        simulator = sim::Simulator::Install(stateFile);
        ok = scanner.ConnectWithNames({"STI\\KELVO KX-M500 USB"});
        scanner.GetSensorLayoutType();
        auto& s = scanner.Settings();
        s.bitsPerSample = 8;
        s.planes = 3;
        s.twoSided = 1;
        s.scanMode = 0;
        s.autoLength = 1;
        scanner.SetResolutionBoth(600);
        scanner.SetWidth(scanner.MaxWidth());
        scanner.SetLength(scanner.MaxLength());
        scanner.DefineFilterMode();
    }
    ~SimulatedUnit() {
        scanner.Close();
        simulator.reset();
        std::filesystem::remove(stateFile);
        std::filesystem::remove(std::filesystem::path(stateFile.string() + ".flash"));
    }
    std::unique_ptr<CMessageImage> Scan() {
        simulator->LoadSheets({A4Sheet()});
        tagSETTING settings = scanner.Settings();
        scanner.StartScanThreads();
        scanner.CommandQueue().Post(std::make_unique<CMessageStart>());
        scanner.CommandQueue().Post(std::make_unique<CMessageEnd>());
        auto image = scanner.ReceiveImage(settings);
        scanner.FlushScan();
        return image;
    }

    std::filesystem::path stateFile;
    std::unique_ptr<sim::Simulator> simulator;
    CScannerCorvane scanner;
    bool ok = false;
};

void BM_WholeScanA4DuplexColour(benchmark::State& state) {
    SimulatedUnit unit;
    if (!unit.ok) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    size_t pageBytes = 0;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        auto image = unit.Scan();
        if (!image || image->GetLines() != kA4Lines) {
            state.SkipWithError("the page did not arrive whole");
            return;
        }
        pageBytes = size_t(image->GetMemorySize());
        benchmark::DoNotOptimize(image->GetPixels());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pageBytes));
    state.counters["xUSB2"] =
        benchmark::Counter(double(state.iterations()) * double(pageBytes) / kUsb2BytesPerSecond,
                           benchmark::Counter::kIsRate);
    state.counters["peakRssPerPage"] = PeakResidentBytes() / double(pageBytes);
    // The same rate from the processor time of every thread (reader, builder, simulator,
    // transport worker): what one free core gives, whatever else runs on the machine.
    state.counters["xUSB2ByCpu"] = double(state.iterations()) * double(pageBytes) /
                                   (ProcessCpuSeconds() - cpuBefore) / kUsb2BytesPerSecond;
}
BENCHMARK(BM_WholeScanA4DuplexColour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyA4DuplexColourPage(benchmark::State& state) {
    const size_t bytes = size_t(2) * kSensorWidth * 3 * kA4Lines;
    std::vector<uint8_t> source(bytes, 0x5A), destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyA4DuplexColourPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Raw duplex grey lines of 2 × 5184 bytes, in the blocks of whole lines the builder converts.
struct GreyPage {
    GreyPage() : raw(size_t(2) * kSensorWidth * kA4Lines) {
        for (size_t i = 0; i < raw.size(); ++i) {
            raw[i] = static_cast<uint8_t>(i * 7);
        }
        settings.width = kSensorWidth;
        settings.xResolution = settings.yResolution = 600;
        settings.twoSided = 1;
        settings.bitsPerSample = 8;
        settings.planes = 1;
        settings.bytesPerLine = 2 * kSensorWidth;
    }
    std::vector<uint8_t> raw;
    tagSETTING settings;
};

void BM_ImageBuilderA4DuplexGrey(benchmark::State& state) {
    GreyPage page;
    CImageBuilder builder(page.settings, 2);
    const size_t lineBytes = size_t(page.settings.bytesPerLine);
    const size_t linesPerBlock = kBlock / lineBytes;
    for (auto _ : state) {
        for (size_t line = 0; line < size_t(kA4Lines); line += linesPerBlock) {
            const size_t lines = std::min(linesPerBlock, size_t(kA4Lines) - line);
            auto strip = builder.Build(
                {}, std::span<const uint8_t>(page.raw).subspan(line * lineBytes, lines * lineBytes),
                static_cast<int32_t>(lines));
            benchmark::DoNotOptimize(strip->GetPixels());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.raw.size()));
}
BENCHMARK(BM_ImageBuilderA4DuplexGrey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyA4DuplexGreyInBlocks(benchmark::State& state) {
    GreyPage page;
    const size_t lineBytes = size_t(page.settings.bytesPerLine);
    const size_t blockBytes = kBlock / lineBytes * lineBytes;
    std::vector<uint8_t> destination(blockBytes);
    for (auto _ : state) {
        for (size_t at = 0; at < page.raw.size(); at += blockBytes) {
            const size_t n = std::min(blockBytes, page.raw.size() - at);
            std::memcpy(destination.data(), page.raw.data() + at, n);
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.raw.size()));
}
BENCHMARK(BM_MemcpyA4DuplexGreyInBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
