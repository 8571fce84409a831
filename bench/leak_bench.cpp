// Cost of tracking: the time per tracked call (a malloc or a free through the
// leak tracker's wrappers, each one record stored or deleted in the on-disk
// block store) while the store holds 1e3, 1e5 and 1e6 other live records,
// next to the same calls untracked; and the time per recorded block while
// the store grows past a million. The tracked cases run in a scratch
// directory that is removed afterwards.
#include <benchmark/benchmark.h>

#include "leak/leak.h"

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

constexpr size_t kBlockSize = 64;

// The time of one call: each iteration makes two (a malloc and a free).
void count_calls(benchmark::State &state)
{
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_call"] = benchmark::Counter(
        2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UntrackedMallocFree(benchmark::State &state)
{
    for (auto _ : state) {
        void *p = malloc(kBlockSize);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    count_calls(state);
}
BENCHMARK(BM_UntrackedMallocFree);

// Live records stay in the store from one case to the next, so the cases run
// in increasing order and each adds only the records it lacks. They are
// recorded directly under addresses no allocator hands out (odd ones), which
// costs the store the same as real blocks without holding their memory.
int64_t recorded_live = 0;

void BM_TrackedMallocFree(benchmark::State &state)
{
    for (; recorded_live < state.range(0); ++recorded_live)
        leak_insert(reinterpret_cast<void *>(static_cast<uintptr_t>(2 * recorded_live + 1)),
                    kBlockSize, __FILE__, __LINE__, 0);

    for (auto _ : state) {
        void *p = LEAK_MALLOC(kBlockSize);
        benchmark::DoNotOptimize(p);
        LEAK_FREE(p);
    }
    count_calls(state);
    state.counters["live"] = static_cast<double>(recorded_live);
}
BENCHMARK(BM_TrackedMallocFree)->Arg(1000)->Arg(100000)->Arg(1000000);

// A recorded block that stays: the store grows past range(0) live records
// (bucket splits, directory growth, and here also journal rewrites). Runs
// after the cases above and adds to their records.
void BM_TrackedGrowth(benchmark::State &state)
{
    for (; recorded_live < state.range(0); ++recorded_live)
        leak_insert(reinterpret_cast<void *>(static_cast<uintptr_t>(2 * recorded_live + 1)),
                    kBlockSize, __FILE__, __LINE__, 0);

    for (auto _ : state) {
        leak_insert(reinterpret_cast<void *>(static_cast<uintptr_t>(2 * recorded_live + 1)),
                    kBlockSize, __FILE__, __LINE__, 0);
        ++recorded_live;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["per_call"] = benchmark::Counter(
        1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["live"] = static_cast<double>(recorded_live);
}
BENCHMARK(BM_TrackedGrowth)->Arg(1000000)->Iterations(200000);

}  // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "leak_bench_XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return 1;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    fs::current_path(previous);
    fs::remove_all(dir);
    return 0;
}
