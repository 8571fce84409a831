// Cost of tracking: malloc+free pairs per second through the leak tracker's
// wrappers (each pair is one record stored and one deleted in the on-disk
// block store) next to the same pairs untracked. The tracked cases run in a
// scratch directory that is removed afterwards.
#include <benchmark/benchmark.h>

#include "leak/leak.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockSize = 64;

void BM_UntrackedMallocFree(benchmark::State &state)
{
    for (auto _ : state) {
        void *p = malloc(kBlockSize);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UntrackedMallocFree);

// range(0) blocks stay recorded during the timing, so the store holds that
// many records besides the one that comes and goes.
void BM_TrackedMallocFree(benchmark::State &state)
{
    std::vector<void *> live(static_cast<size_t>(state.range(0)));
    for (void *&p : live)
        p = LEAK_MALLOC(kBlockSize);

    for (auto _ : state) {
        void *p = LEAK_MALLOC(kBlockSize);
        benchmark::DoNotOptimize(p);
        LEAK_FREE(p);
    }
    state.SetItemsProcessed(state.iterations());

    for (void *p : live)
        LEAK_FREE(p);
}
BENCHMARK(BM_TrackedMallocFree)->Arg(0)->Arg(10000);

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
