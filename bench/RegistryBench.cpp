// One entry of a large settings hive read and written, beside reading the file's bytes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Registry.h"

namespace {

using platform::Hive;
using platform::Registry;
using platform::RegValue;

// Each key is named Key0 to Key99999, so the keys the benchmarks below use, Key77777 and Key55555,
// both exist in the hive.
constexpr int kKeys = 100000;

// A hive of 100,000 keys with one value each, made once.
const std::filesystem::path& LargeHive() {
    // The lambda runs only on the first call, so the hive is written once per process and every
    // benchmark reuses the same folder.
    static const std::filesystem::path folder = [] {
        // The process id in the folder name keeps two benchmark runs at the same time from writing
        // into each other's hive.
        auto dir = std::filesystem::temp_directory_path() /
                   ("m500-registry-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The file is named after the hive it holds and is written in the registry export text
        // format with CRLF line endings.
        std::ofstream out(dir / "HKEY_CURRENT_USER.reg", std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n";
        for (int i = 0; i < kKeys; ++i) {
            out << "\r\n[HKEY_CURRENT_USER\\Software\\Many\\Key" << i << "]\r\n\"Value\"=\"" << i
                << "\"\r\n";
        }
        // std::atexit takes a plain function pointer, so the lambda cannot capture dir; it
        // rebuilds the same path from getpid() instead.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("m500-registry-bench-" + std::to_string(::getpid())),
                                        ec);
        });
        return dir;
    }();
    return folder;
}

// This is the baseline: only the hive file's bytes are read into memory, with no parsing, so the
// two benchmarks below can be compared with it.
void BM_ReadFileBytes(benchmark::State& state) {
    const auto file = LargeHive() / "HKEY_CURRENT_USER.reg";
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(text.str().size());
    }
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_QueryOneValue(benchmark::State& state) {
    // The Registry is built outside the timed loop, so only the lookup is measured.
    Registry registry(LargeHive());
    RegValue value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            registry.QueryValue(Hive::CurrentUser, "Software\\Many\\Key77777", "Value", value));
    }
}
BENCHMARK(BM_QueryOneValue)->Unit(benchmark::kMillisecond);

void BM_SetOneValue(benchmark::State& state) {
    Registry registry(LargeHive());
    // Pre-incrementing n gives every iteration a new DWORD to write, starting at 1.
    uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.SetValue(Hive::CurrentUser, "Software\\Many\\Key55555",
                                                   "Count", RegValue::Dword(++n)));
    }
}
BENCHMARK(BM_SetOneValue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
