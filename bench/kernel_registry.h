// How the kernel benchmarks are registered and what the tables need to know
// about each: the one-thread rows next to Eigen (CPU time), the rows at one
// and at all threads (wall clock), and the medians kept from the run.
// Each kernel family registers its rows in a file of its own
// (kernels_products.cpp, kernels_solves.cpp, kernels_threads.cpp).
#ifndef BENCH_KERNEL_REGISTRY_H
#define BENCH_KERNEL_REGISTRY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kernel_cases.h"

// --- the first table: one thread each, CPU time -----------------------------
struct Entry {
  std::string kernel;  // row label, e.g. "mv CSR"
  std::string matrix;
  bool eigen;          // the peer's run, or ours
  double nnz;          // stored entries the kernel walks
  double bytes;        // compulsory traffic of one call
};

inline std::vector<std::string> g_order;  // "kernel|matrix" rows in table order
inline std::map<std::string, Entry> g_entries;
inline std::map<std::string, double> g_median_ns;  // by benchmark name

// Compulsory traffic of reading compressed arrays once.
inline double row_bytes(const Compressed &s) { return 12.0 * stored(s) + 4.0 * (s.n + 1); }

// Our kernels and Eigen both on `threads` threads (Eigen reads its count
// from the OpenMP runtime unless told).
inline void use_threads(int threads) {
  sparsekern_set_num_threads(threads);
  Eigen::setNbThreads(threads);
}

// CPU time of this thread: the machine may be shared, and CPU time is what
// the other benchmarks are measured in too.
inline double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall-clock seconds, for calls that run on several threads.
inline double wall_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A benchmark body that calls f once per iteration.
template <class F>
auto loop(F f) {
  return [f](benchmark::State &s) {
    for (auto _ : s) f();
  };
}

// Registers a first-table row: `kernel` ("mv_CSR") on matrix k, ours or
// Eigen's, at one thread; manual: the body reports its own times.
template <class F>
void add(const std::string &kernel, const Case &k, bool eigen, double nnz, double bytes,
         bool manual, F f) {
  auto body = [f](benchmark::State &s) {
    use_threads(1);
    f(s);
  };
  const std::string name = kernel + "/" + k.name + (eigen ? "/eigen" : "/ours");
  std::string label = kernel;
  std::replace(label.begin(), label.end(), '_', ' ');
  g_entries[name] = {label, k.name, eigen, nnz, bytes};
  const std::string row = label + "|" + k.name;
  if (std::find(g_order.begin(), g_order.end(), row) == g_order.end()) g_order.push_back(row);
  auto *b = benchmark::RegisterBenchmark(name.c_str(), body);
  b->Unit(benchmark::kMicrosecond);
  if (manual) b->UseManualTime();
}

// Times only the solve: the right-hand side is restored before each call,
// otherwise repeated solves would drive it towards subnormal numbers.
template <class Solve>
void timed_solves(benchmark::State &state, const std::vector<double> &rhs,
                  std::vector<double> &work, Solve solve, double (*now)() = thread_seconds) {
  for (auto _ : state) {
    std::copy(rhs.begin(), rhs.end(), work.begin());
    const double t0 = now();
    solve();
    const double t1 = now();
    benchmark::DoNotOptimize(work.data());
    state.SetIterationTime(t1 - t0);
  }
}

// Warns when |ours - eigen| exceeds 1e-9 of the largest |eigen|, both run once.
template <class Ours, class Peer>
void check_agreement(const std::string &what, const Case &k, std::vector<double> &out,
                     Ours ours, Peer peer) {
  ours();
  const std::vector<double> mine = out;
  peer();
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    diff = std::max(diff, std::fabs(mine[i] - out[i]));
    scale = std::max(scale, std::fabs(out[i]));
  }
  if (!(diff <= 1e-9 * scale))
    std::fprintf(stderr, "warning: %s on %s differs from Eigen by %g (of %g)\n", what.c_str(),
                 k.name.c_str(), diff, scale);
}

// --- rows at one and at all threads, wall clock -----------------------------
// CPU time would add the threads up. Results are the same bits at every
// count; what changes is the time.
inline int g_all = 1;  // the OpenMP runtime's thread count at start

struct ThreadRow {
  std::string kernel, matrix;
  double nnz, bytes;
  bool eigen;  // Eigen runs at all threads too
};
inline std::vector<ThreadRow> g_thread_rows;

inline std::string thread_key(const std::string &kernel, const std::string &matrix,
                              const char *who, int threads) {
  return "T/" + kernel + "/" + matrix + "/" + who + "@" + std::to_string(threads);
}

// Registers `body` (a benchmark function) at `threads` threads, wall clock.
template <class F>
void add_timed(const std::string &name, int threads, bool manual, F body) {
  auto *b = benchmark::RegisterBenchmark(name.c_str(), [body, threads](benchmark::State &s) {
    use_threads(threads);
    body(s);
  });
  b->Unit(benchmark::kMicrosecond);
  if (manual)
    b->UseManualTime();
  else
    b->UseRealTime();
}

// ours@1, ours@all and, when given, Eigen@all for one kernel and matrix.
template <class Ours, class Peer>
void add_thread_row(const std::string &kernel, const Case &k, double bytes, bool manual,
                    Ours ours, Peer *eigen) {
  g_thread_rows.push_back({kernel, k.name, double(stored(k.a)), bytes, eigen != nullptr});
  add_timed(thread_key(kernel, k.name, "ours", 1), 1, manual, ours);
  add_timed(thread_key(kernel, k.name, "ours", g_all), g_all, manual, ours);
  if (eigen) add_timed(thread_key(kernel, k.name, "eigen", g_all), g_all, manual, *eigen);
}

// The median, in ns, of the named benchmark; 0 when it did not run.
inline double median_ns(const std::string &name) {
  const auto it = g_median_ns.find(name);
  return it == g_median_ns.end() ? 0.0 : it->second;
}

// Console output as usual, and the median time of every benchmark kept for
// the tables: CPU time, or for the solves the time of the solve alone
// (reported as their manual time).
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const bool manual = run.run_name.time_type == "manual_time";
      const double t = manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      const double ns = t * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A lone run (no repetitions) stands for its own median.
      if (run.run_type == Run::RT_Aggregate || !g_median_ns.count(run.run_name.function_name))
        g_median_ns[run.run_name.function_name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// --- the families ------------------------------------------------------------
void register_products(Case &k);   // kernels_products.cpp: first table
void register_solves(Case &k);     // kernels_solves.cpp: first table
void register_threads(Case &k);    // kernels_threads.cpp: second table
void register_threshold(Case &k);  // kernels_threads.cpp: third table
// kernels_threads.cpp, rows of the measured decisions: c_dusmv_CSR against
// one row at a time; c_dusmm_CSR on 32 row-major columns (after
// register_threads).
void register_row_sums(Case &k);
void register_wide_product(Case &k);

#endif
