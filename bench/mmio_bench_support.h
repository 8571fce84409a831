// Shared by the Matrix Market benchmarks: how busy the rest of the machine
// was while a benchmark ran, the thread count of the unit's calls, the
// defaults they run with, and the earlier version of the unit when the
// build has one (SPARSEKERN_MMIO_BASELINE).
#ifndef BENCH_MMIO_BENCH_SUPPORT_H
#define BENCH_MMIO_BENCH_SUPPORT_H

#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "bench_flags.h"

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

// Cores' worth of CPU time the other processes of the machine used while it
// lived (from /proc/stat, less this process's own time): 0 means the other
// cores were free, 1 that one whole core was taken.
class OthersLoad {
 public:
  OthersLoad() : busy_(machine_busy()), own_(own_cpu()), wall_(now()) {}
  double cores() const {
    double wall = now() - wall_;
    double others = (machine_busy() - busy_) - (own_cpu() - own_);
    return wall > 0 && others > 0 ? others / wall : 0;
  }

 private:
  static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
  }
  static double own_cpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  }
  static double machine_busy() {
    FILE *f = std::fopen("/proc/stat", "r");
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, soft = 0;
    if (f) {
      if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                      &iowait, &irq, &soft) != 7)
        user = nice = system = irq = soft = 0;
      std::fclose(f);
    }
    return static_cast<double>(user + nice + system + irq + soft) / sysconf(_SC_CLK_TCK);
  }
  double busy_, own_, wall_;
};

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
inline int run_benchmarks(int argc, char **argv, int repetitions = 3) {
  if (!initialize_with_defaults(argc, argv,
                                {"--benchmark_repetitions=" + std::to_string(repetitions),
                                 "--benchmark_report_aggregates_only=true",
                                 "--benchmark_enable_random_interleaving=true"}))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif
