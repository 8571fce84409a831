// The 64-bit index kernels against the 32-bit ones and against Eigen's
// SparseMatrix<double, RowMajor/ColMajor, std::int64_t>, on the same matrices.
//
// Matrices (generated from fixed seeds): band1M, 1M x 1M with ~10 columns per
// row within 32 of the diagonal; rand200k, 200k x 200k with ~50 random
// columns per row. Kernels, each at one and at two threads, in one run:
//   mv_csr   y <- A*x by c_dusmv_CSR / _64, Eigen row-major y = A*x;
//   mv_csc   y <- A^T*x by c_dusmv_CSC / _64 over the same arrays read as
//            columns, Eigen column-major y = A^T*x over them;
//   sv_csr   x <- L^-1*x, L the lower triangle with a dominant diagonal
//            (stored last), by c_dussvLD_CSR / _64 and Eigen's
//            triangularView<Lower>().solve;
//   sm_csc   B <- U^-1*B for 8 columns, U = L^T (L's arrays read as columns,
//            diagonal last), by c_dussmUD_CSC / _64 and Eigen's
//            triangularView<Upper>().solve.
// The 32-bit arrays and their int64_t copies hold the same numbers; Eigen maps
// the int64_t arrays, nothing is copied. Wall-clock times, nine repetitions;
// the table gives the medians, 64-bit over 32-bit and 64-bit over Eigen, and
// for one thread the same ratios of the medians of CPU time.
// Eigen threads only its row-major product (OpenMP); its other kernels run
// on one thread whatever the count. Before and after the run the cores are
// probed (core_probe.h), and the table says how many cores other processes
// kept busy meanwhile: figures from a shared machine are only as good as
// that.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "core_probe.h"
#include "support/generated_matrices.h"
#include "sparsekern/sparsekern.h"

namespace {

constexpr int kRhs = 8;

// Zero-based compressed rows of both index widths: the shared generators'
// arrays, widened once for the 64-bit records and Eigen's maps.
using Csr = sktest::Compressed;

Csr widened(Csr a) {
  sktest::csr64(a);
  return a;
}

std::vector<double> random_vector(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double &e : v) e = u(gen);
  return v;
}

using RowMap =
    Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, std::int64_t>>;
using ColMap =
    Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>>;

struct Case {
  std::string name;
  Csr a, l;
  std::vector<double> x, y, b;
  DCSR_struct csr{}, lower{};
  DCSC_struct csc{}, upper{};
  DCSR_struct_64 csr64{}, lower64{};
  DCSC_struct_64 csc64{}, upper64{};
};

template <class Record>
Record record(Csr &a, int *idx, int *ptr) {
  return {a.n, a.n, int(a.idx.size()), 0, a.val.data(), idx, ptr, ptr + 1, 0};
}

template <class Record>
Record record64(Csr &a) {
  return {a.n,
          a.n,
          std::int64_t(a.idx.size()),
          0,
          a.val.data(),
          a.idx64.data(),
          a.ptr64.data(),
          a.ptr64.data() + 1,
          0};
}

std::unique_ptr<Case> make_case(const std::string &name, Csr a,
                                unsigned seed) {
  auto c = std::make_unique<Case>();
  c->name = name;
  c->a = widened(std::move(a));
  c->l = widened(sktest::dominant_lower(c->a));
  c->x = random_vector(c->a.n, seed);
  c->y.assign(c->a.n, 0.0);
  c->b = random_vector(std::size_t(c->a.n) * kRhs, seed + 1);
  c->csr = record<DCSR_struct>(c->a, c->a.idx.data(), c->a.ptr.data());
  c->csc = record<DCSC_struct>(c->a, c->a.idx.data(), c->a.ptr.data());
  c->lower = record<DCSR_struct>(c->l, c->l.idx.data(), c->l.ptr.data());
  c->upper = record<DCSC_struct>(c->l, c->l.idx.data(), c->l.ptr.data());
  c->csr64 = record64<DCSR_struct_64>(c->a);
  c->csc64 = record64<DCSC_struct_64>(c->a);
  c->lower64 = record64<DCSR_struct_64>(c->l);
  c->upper64 = record64<DCSC_struct_64>(c->l);
  return c;
}

RowMap row_map(Csr &a) {
  return RowMap(a.n, a.n, std::int64_t(a.idx.size()), a.ptr64.data(),
                a.idx64.data(), a.val.data());
}
ColMap col_map(Csr &a) {
  return ColMap(a.n, a.n, std::int64_t(a.idx.size()), a.ptr64.data(),
                a.idx64.data(), a.val.data());
}

// One timed kernel: "<matrix>/<kernel>/<who>@<threads>".
void add(const std::string &name, int threads, std::function<void()> body) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [threads, body](benchmark::State &state) {
                                 sparsekern_set_num_threads(threads);
                                 Eigen::setNbThreads(threads);
                                 for (auto _ : state) {
                                   body();
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

void register_case(Case &c) {
  for (int t : {1, 2}) {
    const std::string at = "@" + std::to_string(t);
    const std::string p = c.name + "/";
    add(p + "mv_csr/32" + at, t, [&c] {
      c_dusmv_CSR(blas_no_trans, 1.0, &c.csr, c.x.data(), 1, 0.0, c.y.data(),
                  1);
    });
    add(p + "mv_csr/64" + at, t, [&c] {
      c_dusmv_CSR_64(blas_no_trans, 1.0, &c.csr64, c.x.data(), 1, 0.0,
                     c.y.data(), 1);
    });
    add(p + "mv_csr/eigen" + at, t, [&c] {
      Eigen::Map<Eigen::VectorXd> y(c.y.data(), c.a.n);
      y.noalias() = row_map(c.a) *
                    Eigen::Map<const Eigen::VectorXd>(c.x.data(), c.a.n);
    });
    add(p + "mv_csc/32" + at, t, [&c] {
      c_dusmv_CSC(blas_no_trans, 1.0, &c.csc, c.x.data(), 1, 0.0, c.y.data(),
                  1);
    });
    add(p + "mv_csc/64" + at, t, [&c] {
      c_dusmv_CSC_64(blas_no_trans, 1.0, &c.csc64, c.x.data(), 1, 0.0,
                     c.y.data(), 1);
    });
    add(p + "mv_csc/eigen" + at, t, [&c] {
      Eigen::Map<Eigen::VectorXd> y(c.y.data(), c.a.n);
      y.noalias() = col_map(c.a) *
                    Eigen::Map<const Eigen::VectorXd>(c.x.data(), c.a.n);
    });
    // The solves work in place: each repetition starts from x again (the
    // copy is timed alike for all three).
    add(p + "sv_csr/32" + at, t, [&c] {
      std::copy(c.x.begin(), c.x.end(), c.y.begin());
      c_dussvLD_CSR(blas_no_trans, 1.0, &c.lower, c.y.data(), 1);
    });
    add(p + "sv_csr/64" + at, t, [&c] {
      std::copy(c.x.begin(), c.x.end(), c.y.begin());
      c_dussvLD_CSR_64(blas_no_trans, 1.0, &c.lower64, c.y.data(), 1);
    });
    add(p + "sv_csr/eigen" + at, t, [&c] {
      std::copy(c.x.begin(), c.x.end(), c.y.begin());
      Eigen::Map<Eigen::VectorXd> y(c.y.data(), c.a.n);
      row_map(c.l).triangularView<Eigen::Lower>().solveInPlace(y);
    });
    auto block = std::make_shared<std::vector<double>>(c.b.size());
    add(p + "sm_csc/32" + at, t, [&c, block] {
      std::copy(c.b.begin(), c.b.end(), block->begin());
      c_dussmUD_CSC(blas_colmajor, blas_no_trans, 1.0, &c.upper, kRhs,
                    block->data(), c.a.n);
    });
    add(p + "sm_csc/64" + at, t, [&c, block] {
      std::copy(c.b.begin(), c.b.end(), block->begin());
      c_dussmUD_CSC_64(blas_colmajor, blas_no_trans, 1.0, &c.upper64, kRhs,
                       block->data(), c.a.n);
    });
    add(p + "sm_csc/eigen" + at, t, [&c, block] {
      std::copy(c.b.begin(), c.b.end(), block->begin());
      Eigen::Map<Eigen::MatrixXd> B(block->data(), c.a.n, kRhs);
      col_map(c.l).triangularView<Eigen::Upper>().solveInPlace(B);
    });
  }
}

// Keeps the median real time and the median CPU time of this process (us)
// of every benchmark.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median, cpu;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// CPU ticks of every process (busy) and of this one, and the wall clock in
// ticks, from /proc.
struct Ticks {
  double busy = 0, self = 0, wall = 0;
};
Ticks read_ticks() {
  Ticks t;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double v[8] = {};
  stat >> cpu;
  for (double &e : v) stat >> e;
  t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];  // all but idle, iowait
  std::ifstream self("/proc/self/stat");
  std::string field;
  for (int i = 1; i <= 15 && self >> field; ++i)
    if (i == 14 || i == 15) t.self += std::stod(field);
  t.wall = std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() *
           double(sysconf(_SC_CLK_TCK));
  return t;
}

// The medians of real time, and for one thread the ratios of CPU time too:
// on cores that other processes share, a descheduled repetition lengthens
// the real time but not the CPU time.
void print_table(const std::map<std::string, double> &median,
                 const std::map<std::string, double> &cpu,
                 const std::vector<std::string> &cases) {
  std::printf("\n%-10s %-7s %3s %10s %10s %10s %8s %9s %9s %10s\n", "matrix",
              "kernel", "thr", "32-bit us", "64-bit us", "Eigen us", "64/32",
              "64/Eigen", "cpu 64/32", "cpu 64/Eig");
  for (const std::string &c : cases)
    for (const char *k : {"mv_csr", "mv_csc", "sv_csr", "sm_csc"})
      for (int t : {1, 2}) {
        const std::string stem = c + "/" + k + "/";
        const std::string at = "@" + std::to_string(t);
        const auto get = [&](const std::map<std::string, double> &m,
                             const char *who) {
          const auto it = m.find(stem + who + at);
          return it == m.end() ? 0.0 : it->second;
        };
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        const double t32 = get(median, "32"), t64 = get(median, "64"),
                     te = get(median, "eigen");
        std::printf("%-10s %-7s %3d %10.1f %10.1f %10.1f %8.2f %9.2f", c.c_str(),
                    k, t, t32, t64, te, ratio(t64, t32), ratio(t64, te));
        if (t == 1)
          std::printf(" %9.2f %10.2f", ratio(get(cpu, "64"), get(cpu, "32")),
                      ratio(get(cpu, "64"), get(cpu, "eigen")));
        std::printf("\n");
      }
}

}  // namespace

int main(int argc, char **argv) {
  if (!initialize_with_defaults(
          argc, argv,
          {"--benchmark_min_time=0.05", "--benchmark_repetitions=9",
           "--benchmark_report_aggregates_only=true",
           "--benchmark_enable_random_interleaving=true"}))
    return 1;
  std::vector<std::unique_ptr<Case>> cases;
  cases.push_back(make_case("band1M", sktest::random_rows(1000000, 10, 32, 1), 100));
  cases.push_back(make_case("rand200k", sktest::random_rows(200000, 50, -1, 2), 200));
  std::vector<std::string> names;
  for (auto &c : cases) {
    register_case(*c);
    names.push_back(c->name);
  }

  const CoreSpeeds before = probe_core_speeds();
  const Ticks start = read_ticks();
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const Ticks end = read_ticks();
  const CoreSpeeds after = probe_core_speeds();

  print_table(reporter.median, reporter.cpu, names);
  const double others =
      (end.busy - start.busy - (end.self - start.self)) / (end.wall - start.wall);
  std::printf("\nCores before the run: %s\n", before.text().c_str());
  std::printf("Cores after the run:  %s\n", after.text().c_str());
  std::printf("Other processes kept %.2f cores busy on average during the run.\n",
              std::max(0.0, others));
  return 0;
}
