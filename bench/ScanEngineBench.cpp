// The scan engine beside memcpy of the same bytes, and m500ctl beside the engine, in one run:
// - the whole scan of an A4 600 dpi duplex colour page through the simulated scanner (no
//   latency): reader thread, builder thread and ReceiveImage, with the page's bytes per second
//   as a multiple of the USB 2.0 rate of 35 MB/s and the peak resident memory (getrusage) of
//   one such scan in a process of its own as a multiple of the page image's size;
// - "m500ctl scan" of the same pages into TIFF files, three pages a run, with its time per
//   page as a multiple of the engine's and its peak resident memory as a multiple of the page;
// - the image builder alone on an A4 600 dpi duplex grey page, in the blocks the reader posts.
// The peak memory figures come from child processes, so no other benchmark's buffers count.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/ImageBuilder.h"
#include "scanner/Scanner.h"
#include "imaging/MessageImage.h"
#include "imaging/MessageMarkers.h"
#include "imaging/MessageQueue.h"
#include "sim/Sheet.h"
#include "sim/Simulator.h"

namespace {

constexpr double kA4LengthMm = 297;
constexpr int32_t kA4Lines = 7016; // 297 mm at 600 dpi
constexpr int32_t kSensorWidth = 5184;
constexpr double kUsb2BytesPerSecond = 35e6;
constexpr size_t kBlock = 1048576;
constexpr int kM500ctlPages = 3;
// The argument with which this program scans one page and exits (the peak memory's child).
constexpr std::string_view kOnePageChild = "--one-page-child";

extern "C" char** environ;

// What a child program used: peak resident bytes and processor seconds of all its threads.
struct ChildUse {
    double peakBytes = -1; // -1: it could not run or failed
    double cpuSeconds = 0;
};

// Runs a program and waits for it.
ChildUse RunChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return {double(usage.ru_maxrss) * 1024, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::string g_self; // this program, for the child runs

// Processor seconds of all threads of the process so far.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
    SimulatedUnit()
        : stateFile(std::filesystem::temp_directory_path() /
                    ("m500-bench-engine-" + std::to_string(getpid()) + ".json")) {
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
    state.counters["secondsPerPage"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peakRssPerPage"] =
        RunChild({g_self, std::string(kOnePageChild)}).peakBytes / double(pageBytes);
    // Processor seconds of every thread per page: the figure to set beside m500ctl's on a
    // machine that other work shares.
    state.counters["cpuSecondsPerPage"] =
        (ProcessCpuSeconds() - cpuBefore) / double(std::max<int64_t>(state.iterations(), 1));
    // The same rate from the processor time of every thread (reader, builder, simulator,
    // transport worker): what one free core gives, whatever else runs on the machine.
    state.counters["xUSB2ByCpu"] = double(state.iterations()) * double(pageBytes) /
                                   (ProcessCpuSeconds() - cpuBefore) / kUsb2BytesPerSecond;
}
BENCHMARK(BM_WholeScanA4DuplexColour)->Unit(benchmark::kMillisecond)->UseRealTime();

// "m500ctl scan --dpi 600 --colour --duplex" of three A4 pages into TIFF files, on a simulated
// unit of its own; the time and the peak resident memory are per page.
void BM_M500ctlScanA4DuplexColour(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "m500-bench-m500ctl";
    std::filesystem::create_directories(folder);
    const auto stateFile = folder / "scanner.json";
    size_t pageBytes = 0;
    {
        SimulatedUnit unit; // the page image's size, as the engine builds it
        auto image = unit.Scan();
        pageBytes = image ? size_t(image->GetMemorySize()) : 0;
    }
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            sim::Simulator loader(stateFile);
            loader.LoadSheets(std::vector<sim::Sheet>(kM500ctlPages, A4Sheet()));
        }
        state.ResumeTiming();
        const ChildUse use =
            RunChild({M500CTL_PATH, "--simulate=" + stateFile.string(), "scan", "--dpi", "600",
                      "--colour", "--duplex", "--pages", std::to_string(kM500ctlPages), "-o",
                      (folder / "page.tif").string()});
        peak = use.peakBytes < 0 ? -1 : std::max(peak, use.peakBytes);
        cpu += use.cpuSeconds;
        if (peak < 0) {
            state.SkipWithError("m500ctl scan failed");
            break;
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["secondsPerPage"] =
        benchmark::Counter(double(state.iterations()) * kM500ctlPages,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peakRssPerPage"] = pageBytes ? peak / double(pageBytes) : 0;
    state.counters["cpuSecondsPerPage"] =
        cpu / double(std::max<int64_t>(state.iterations(), 1) * kM500ctlPages);
    state.SetBytesProcessed(int64_t(state.iterations()) * kM500ctlPages * int64_t(pageBytes));
}
BENCHMARK(BM_M500ctlScanA4DuplexColour)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// One page through the engine, for the peak memory of a process that does nothing else.
int ScanOnePage() {
    SimulatedUnit unit;
    const auto image = unit.Scan();
    return unit.ok && image && image->GetLines() == kA4Lines ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == kOnePageChild) {
        return ScanOnePage();
    }
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
