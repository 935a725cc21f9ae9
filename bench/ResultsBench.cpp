// The unit history on SQLite: one unit's runs out of 1,000,000 stored (goal: at most 20 ms),
// beside reading one run by its id, and recording one factory run.
// The file is made once in $TMPDIR (M500_RESULTS_BENCH_RUNS runs, default 1,000,000) and kept
// for the next benchmark run.

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>

#include "results/SqliteStore.h"

namespace {

constexpr int kSerials = 100'000; // ten runs a unit

results::Run BenchRun(int i) {
    results::Run run;
    run.id = "bench-" + std::to_string(i);
    run.serial = "KXM5-" + std::to_string(i % kSerials);
    run.model = "KX-M500";
    run.firmware = "V1.20";
    run.station = "line-" + std::to_string(i % 4);
    run.role = "factory";
    run.job = "factory line";
    run.startMs = 1'780'000'000'000 + int64_t{i} * 1000;
    run.endMs = run.startMs + 60'000;
    run.result = i % 50 ? results::kPass : results::kFail;
    results::Step step{"scale adjustment", results::kPass, {}, {}};
    step.values.push_back({"scale rate", 0.25, "%", "", {}});
    step.written.push_back({"factory scale", "32768", "32850"});
    run.steps.push_back(step);
    return run;
}

results::SqliteStore& Store() {
    const char* count = std::getenv("M500_RESULTS_BENCH_RUNS");
    const int runs = count ? std::atoi(count) : 1'000'000;
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("m500-results-bench-" + std::to_string(runs) + ".sqlite"))
                                        .string();
    static results::SqliteStore store(path);
    static bool filled = [&] {
        results::Filter last;
        last.serial = BenchRun(runs - 1).serial;
        if (!store.List(last).empty() && store.List(last).front().id == BenchRun(runs - 1).id) {
            return true;
        }
        std::vector<results::Run> batch;
        for (int i = 0; i < runs; ++i) {
            batch.push_back(BenchRun(i));
            if (batch.size() == 20'000) {
                store.RecordAll(batch);
                batch.clear();
            }
        }
        store.RecordAll(batch);
        return true;
    }();
    (void)filled;
    return store;
}

void BM_ShowSerial(benchmark::State& state) {
    auto& store = Store();
    int i = 0;
    for (auto _ : state) {
        const auto runs = store.Show("KXM5-" + std::to_string((i++ * 7919) % kSerials));
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_ShowSerial)->Unit(benchmark::kMillisecond);

void BM_GetOneRun(benchmark::State& state) {
    auto& store = Store();
    int i = 0;
    for (auto _ : state) {
        const auto run = store.Get("bench-" + std::to_string((i++ * 7919) % 1000));
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_GetOneRun)->Unit(benchmark::kMillisecond);

// One run of the factory line's size written in its own transaction (with its fsync).
void BM_RecordFactoryRun(benchmark::State& state) {
    auto& store = Store();
    results::Run run = BenchRun(0);
    for (int s = 0; s < 5; ++s) {
        run.steps.push_back(run.steps.front());
    }
    int i = 0;
    for (auto _ : state) {
        run.id = "record-" + std::to_string(i++) + "-" + results::NewRunId();
        store.Record(run);
    }
}
BENCHMARK(BM_RecordFactoryRun)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
