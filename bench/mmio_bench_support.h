// Shared by the Matrix Market benchmarks: how busy the rest of the machine
// was while a benchmark ran (core_probe.h), the thread count of the unit's calls, the
// defaults they run with, and the earlier version of the unit when the
// build has one (SPARSEKERN_MMIO_BASELINE).
#ifndef BENCH_MMIO_BENCH_SUPPORT_H
#define BENCH_MMIO_BENCH_SUPPORT_H

#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_flags.h"
#include "core_probe.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#ifdef MMIO_BASELINE
extern "C" {
int base_mm_read_banner(FILE *f, MM_typecode matcode);
int base_mm_read_mtx_crd_size(FILE *f, int *M, int *N, int *nz);
int base_mm_read_mtx_crd_data(FILE *f, int M, int N, int nz, int I[], int J[], double val[],
                              const MM_typecode matcode);
int base_mm_read_mtx_crd(const char *fname, int *M, int *N, int *nz, int **I, int **J,
                         double **val, MM_typecode matcode);
int base_mm_write_mtx_crd(const char *fname, int M, int N, int nz, const int I[], const int J[],
                          const double val[], const MM_typecode matcode);
}
#endif

// The OpenMP thread count of later calls of the unit from this thread.
inline void set_threads(int threads) {
#ifdef _OPENMP
  omp_set_num_threads(threads);
#else
  (void)threads;
#endif
}

// One thread per processor.
inline int all_threads() {
#ifdef _OPENMP
  return omp_get_num_procs();
#else
  return 1;
#endif
}

inline void report_others_load(benchmark::State &state, const OthersLoad &load) {
  state.counters["others_cores"] = load.cores();
}

// Runs the registered benchmarks with defaults for a shared machine:
// `repetitions` repetitions reported by their aggregates, the repetitions of
// all benchmarks interleaved at random so that every row sees the same drift
// of the host's speed. Flags given on the command line win.
// `reporter`: the console's, or one that also keeps figures.
inline int run_benchmarks(int argc, char **argv, int repetitions = 3,
                          benchmark::BenchmarkReporter *reporter = nullptr) {
  if (!initialize_with_defaults(argc, argv,
                                {"--benchmark_repetitions=" + std::to_string(repetitions),
                                 "--benchmark_report_aggregates_only=true",
                                 "--benchmark_enable_random_interleaving=true"}))
    return 1;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return 0;
}

#endif
