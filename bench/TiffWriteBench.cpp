// WriteTiffFile against libtiff writing the same uncompressed single strip of an A4 page at
// 600 dpi, and a plain fwrite of the finished bytes as the limit. All three write to the same
// folder ($TMPDIR or /tmp) and convert the same 16-bit samples where a conversion is due.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "imaging/TiffFile.h"

namespace {

constexpr int32_t kWidth = 4960; // 210 mm at 600 dpi
constexpr int32_t kLines = 7016; // 297 mm at 600 dpi
constexpr int32_t kResolution = 600;

std::filesystem::path BenchFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("bench_scanning_" + std::to_string(getpid()) + "_" + name);
}

// 12-bit samples in 16-bit little-endian words, samples per pixel x width per line.
const std::vector<uint8_t>& Source(int samples) {
    // There is one buffer for grey and one for colour; each is generated on its first request and
    // then reused by all three benchmarks.
    static std::vector<uint8_t> grey, colour;
    std::vector<uint8_t>& bytes = samples == 1 ? grey : colour;
    if (bytes.empty()) {
        // Two bytes per sample: grey is 2 × 4960 × 7016 = 69,598,720 bytes, and colour is three
        // times that.
        bytes.resize(size_t{2} * samples * kWidth * kLines);
        uint32_t seed = 12345;
        for (size_t i = 0; i < bytes.size(); i += 2) {
            // A fixed seed and linear congruential step make the data the same on every run; seed
            // >> 20 keeps the top 12 bits, so samples range from 0 to 4095.
            seed = seed * 1664525u + 1013904223u;
            const uint16_t sample = static_cast<uint16_t>(seed >> 20);
            bytes[i] = static_cast<uint8_t>(sample);
            bytes[i + 1] = static_cast<uint8_t>(sample >> 8);
        }
    }
    return bytes;
}

// Keeps the top 8 of each 12-bit little-endian sample: for 0xABC, stored as BC 0A, this gives 0x0B
// | 0xA0 = 0xAB. count is the number of output bytes, so 2 × count source bytes are read.
void ShiftLine(const uint8_t* source, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>((source[2 * i] >> 4) | (source[2 * i + 1] << 4));
    }
}

int BitsPerPixel(int samples) {
    return samples == 1 ? 8 : 24;
}

void BM_WriteTiffFile(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& source = Source(samples);
    const auto path = BenchFile("ours.tif");
    for (auto _ : state) {
        // WriteTiffFile is given the 16-bit source and its row stride of 2 × samples × width
        // bytes, so the 8-bit conversion falls inside the timed call; any non-zero return counts
        // as failure.
        if (WriteTiffFile(path, source, kWidth, kLines, size_t{2} * samples * kWidth, kResolution,
                          BitsPerPixel(samples)) != 0) {
            state.SkipWithError("WriteTiffFile failed");
            break;
        }
        // The file is removed outside the timing, so each iteration creates a new file and the
        // deletion is not measured.
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    // Throughput counts the 8-bit output bytes, not the 16-bit source, matching the other two
    // benchmarks.
    state.SetBytesProcessed(state.iterations() * int64_t{samples} * kWidth * kLines);
}

void BM_LibtiffScanlines(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& source = Source(samples);
    const auto path = BenchFile("libtiff.tif");
    // lineSamples is both the output bytes per line and half the source bytes per line, which is
    // why the source offset below is 2 × lineSamples × y.
    const size_t lineSamples = size_t{1} * samples * kWidth;
    std::vector<uint8_t> line(lineSamples);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (tif == nullptr) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t{kWidth});
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t{kLines});
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // One strip holding all 7016 rows matches the single uncompressed strip that WriteTiffFile
        // is compared against.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t{kLines});
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float{kResolution});
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float{kResolution});
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (int32_t y = 0; y < kLines; ++y) {
            ShiftLine(source.data() + 2 * lineSamples * static_cast<size_t>(y), line.data(),
                      lineSamples);
            TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0);
        }
        TIFFClose(tif);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{samples} * kWidth * kLines);
}

void BM_PlainFwrite(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& source = Source(samples);
    // The finished bytes are converted once, before the loop, so this benchmark times only the
    // file write.
    std::vector<uint8_t> finished(source.size() / 2);
    // The lines lie back to back, so one call converts the whole page.
    ShiftLine(source.data(), finished.data(), finished.size());
    const auto path = BenchFile("plain.raw");
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(finished.data(), 1, finished.size(), file) != finished.size()) {
            state.SkipWithError("fwrite failed");
            break;
        }
        std::fclose(file);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(finished.size()));
}

} // namespace

// The fastest of the repetitions (--benchmark_repetitions=N, best with
// --benchmark_enable_random_interleaving=true): on a shared machine the run that
// other programs disturbed least.
double Fastest(const std::vector<double>& values) {
    // With no repetitions this returns 0; otherwise it returns the smallest value.
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Argument: samples per pixel (1 grey 8-bit, 3 colour 24-bit).
void GreyAndColour(benchmark::internal::Benchmark* b) {
    // Both sample counts are registered, and a "min" aggregate from Fastest is added to the
    // statistics reported over repetitions.
    b->Arg(1)
        ->Arg(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest);
}
BENCHMARK(BM_WriteTiffFile)->Apply(GreyAndColour);
BENCHMARK(BM_LibtiffScanlines)->Apply(GreyAndColour);
BENCHMARK(BM_PlainFwrite)->Apply(GreyAndColour);
