// Kernel timings side by side with Eigen, on the same arrays.
//
// One process measures a STREAM-like triad (the machine's bandwidth yardstick)
// and, for every matrix, our products and triangular solves next to the Eigen
// expression that computes the same thing over the very same CSR/CSC arrays
// (Eigen maps them, nothing is copied). After the Google Benchmark run a table
// gives, from the median of the repetitions: ns per stored entry, effective
// GB/s (compulsory traffic only: each array read once, results written once),
// the fraction of the triad bandwidth, and our time over Eigen's. Times are
// CPU times, which a shared machine disturbs less than wall-clock times.
//
// Matrices (kernel_cases.h, generators shared with the tests): generated from
// fixed seeds (1M x 1M banded, ~10 per row; 200k x 200k with ~50 random
// columns per row; the 5-point Laplacian of a 1000 x 1000 grid; 5k x 5k with
// ~10 random columns per row, which fits in cache), plus the real square
// matrices with at least 1000 stored entries found in the shared matrix
// folder (read by the library's reader; skipped when the folder is absent).
// Solves use the lower triangle of each matrix with its diagonal replaced by
// 1 + the sum of the row's off-diagonal magnitudes (well conditioned).
//
// A second table runs the threaded kernels (benchmarks named T/...) at one
// thread and at all threads, Eigen's OpenMP products at all threads and the
// triad at both, in wall-clock time; it reports how much arithmetic each
// core got done alone and with the others before and after the run (the
// most a split over the cores can gain), how long a cache line takes to
// reach that core and come back, and how many cores other processes kept
// busy during the run. A third table times c_dusmv_CSR on small matrices at
// one and all threads next to a plain row loop that always uses all
// threads: where the latter starts to beat one thread is where the kernels'
// threshold belongs. Everything in the first table runs on one thread,
// Eigen included.
//
// A run that includes every row the kernels' measured decisions cite
// rewrites decisions/kernels.md beside this file: each rule, where it is
// made, the rows that measure it and this run's figures, with the command
// and the machine's probes.
//
// Defaults keep the whole run to a few minutes: short minimum time, nine
// repetitions, medians, random interleaving so that ours and Eigen see the
// same machine state. Any --benchmark_* flag given on the command line wins.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "core_probe.h"
#include "kernel_registry.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// a[i] = b[i] + s*c[i] over arrays far larger than the caches; 24 bytes
// moved per element, as STREAM counts them.
constexpr std::size_t kTriadLength = std::size_t(1) << 24;
std::vector<double> g_ta, g_tb, g_tc;

void triad(benchmark::State &state) {
  double *a = g_ta.data();
  const double *b = g_tb.data(), *c = g_tc.data();
  const double s = 3.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTriadLength; ++i) a[i] = b[i] + s * c[i];
    benchmark::ClobberMemory();
  }
}

// The triad split evenly among `threads` threads.
void triad_threads(benchmark::State &state, int threads) {
  double *a = g_ta.data();
  const double *b = g_tb.data(), *c = g_tc.data();
  const double s = 3.0;
  const long n = long(kTriadLength);
  for (auto _ : state) {
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
    benchmark::ClobberMemory();
  }
  (void)threads;
}

// What the probes found of the cores: the arithmetic each gets done, alone
// and with the others, and the round trip of a cache line to the second.
struct SecondCore {
  CoreSpeeds speeds;
  double round_trip_ns;
};

SecondCore probe_second_core() { return {probe_core_speeds(), line_round_trip_ns()}; }

std::vector<std::unique_ptr<Case>> g_small;  // the third table's matrices
std::vector<std::unique_ptr<Case>> g_rows;   // c_dusmv_CSR against one row at a time

void print_table() {
  const double triad_ns = median_ns("triad");
  const double triad_gbs = triad_ns > 0 ? 24.0 * kTriadLength / triad_ns : 0.0;
  std::printf("\nMedians of CPU time. GB/s counts compulsory traffic; triad: %.1f GB/s\n",
              triad_gbs);
  std::printf("%-14s %-10s %9s %7s %6s %9s %7s %6s %7s\n", "kernel", "matrix", "ns/nz", "GB/s",
              "triad", "Eigen", "GB/s", "triad", "ours/E");
  auto fmt_row = [&](const Entry &e, double ns, char *out) {
    const double gbs = e.bytes / ns;
    if (triad_gbs > 0)
      std::sprintf(out, "%9.3f %7.1f %6.2f", ns / e.nnz, gbs, gbs / triad_gbs);
    else
      std::sprintf(out, "%9.3f %7.1f %6s", ns / e.nnz, gbs, "-");
  };
  for (const std::string &row : g_order) {
    const std::string label = row.substr(0, row.find('|'));
    const std::string matrix = row.substr(row.find('|') + 1);
    std::string key = label;
    std::replace(key.begin(), key.end(), ' ', '_');
    key += "/" + matrix;
    const double ours = median_ns(key + "/ours"), peer = median_ns(key + "/eigen");
    if (ours == 0 && peer == 0) continue;
    char a[64] = "        -       -      -", b[64] = "        -       -      -", r[32] = "      -";
    if (ours > 0) fmt_row(g_entries[key + "/ours"], ours, a);
    if (peer > 0) fmt_row(g_entries[key + "/eigen"], peer, b);
    if (ours > 0 && peer > 0) std::sprintf(r, "%7.2f", ours / peer);
    std::string extra;
    const double csr = median_ns("mv_CSR/" + matrix + "/ours");
    if (label == "mv COO" && ours > 0 && csr > 0) {  // against our CSR product
      char s[48];
      std::sprintf(s, "  ours/our CSR %.2f", ours / csr);
      extra = s;
    }
    std::printf("%-14s %-10s %s %s %s%s\n", label.c_str(), matrix.c_str(), a, b, r,
                extra.c_str());
  }
  std::printf("(mv COO's Eigen column is Eigen's CSR product.)\n");
}

void print_probes(FILE *out, const SecondCore &before, const SecondCore &after,
                  double others_cores) {
  print_core_speeds(before.speeds, after.speeds, out);
  std::fprintf(out, "Other processes kept %.2f cores busy on average during the run.\n",
               others_cores);
  if (before.round_trip_ns > 0 && after.round_trip_ns > 0)
    std::fprintf(out,
                 "A cache line to the second core and back: %.0f ns before the run,"
                 " %.0f after (the dearer, the less a split of work over data in one"
                 " core's caches gains).\n",
                 before.round_trip_ns, after.round_trip_ns);
  else
    std::fprintf(out,
                 "A cache line to the second core and back: not measured (two threads"
                 " could not be had).\n");
}

double triad_gbs_at(int threads) {
  const double ns = median_ns("T/triad@" + std::to_string(threads));
  return ns > 0 ? 24.0 * kTriadLength / ns : 0.0;
}

void print_thread_tables(const SecondCore &before, const SecondCore &after, double others) {
  std::printf("\nThreads: %d. Wall-clock medians.\n", g_all);
  print_probes(stdout, before, after, others);
  const double gbN = triad_gbs_at(g_all);
  std::printf("triad: %.1f GB/s at 1 thread, %.1f GB/s at %d\n", triad_gbs_at(1), gbN, g_all);
  std::printf("%-14s %-10s %9s %9s %7s %9s %8s %8s\n", "kernel", "matrix", "us@1", "us@all",
              "speedup", "Eigen@all", "ours/E", "triad@all");
  for (const ThreadRow &r : g_thread_rows) {
    const double one = median_ns(thread_key(r.kernel, r.matrix, "ours", 1));
    const double all = median_ns(thread_key(r.kernel, r.matrix, "ours", g_all));
    const double peer = median_ns(thread_key(r.kernel, r.matrix, "eigen", g_all));
    char e[16] = "        -", q[16] = "       -", t[16] = "       -";
    if (peer > 0) std::sprintf(e, "%9.1f", peer / 1e3);
    if (peer > 0 && all > 0) std::sprintf(q, "%8.2f", all / peer);
    if (r.bytes > 0 && all > 0 && gbN > 0) std::sprintf(t, "%8.2f", r.bytes / all / gbN);
    std::printf("%-14s %-10s %9.1f %9.1f %7.2f %s %s %s\n", r.kernel.c_str(), r.matrix.c_str(),
                one / 1e3, all / 1e3, all > 0 ? one / all : 0.0, e, q, t);
  }
  std::printf("(ours/E: our time at all threads over Eigen's; below 1 is "
              "faster. triad@all: our GB/s at all threads over the triad's.)\n");
  std::printf("\nWhere a second thread pays, c_dusmv_CSR (the kernel chooses)"
              " and a plain row loop (always all threads), us:\n");
  std::printf("%-10s %8s %9s %9s %9s %9s\n", "matrix", "entries", "ours@1", "ours@all",
              "plain@1", "plain@all");
  for (const auto &k : g_small)
    std::printf("%-10s %8d %9.2f %9.2f %9.2f %9.2f\n", k->name.c_str(), stored(k->a),
                median_ns(thread_key("threshold", k->name, "ours", 1)) / 1e3,
                median_ns(thread_key("threshold", k->name, "ours", g_all)) / 1e3,
                median_ns(thread_key("threshold", k->name, "plain", 1)) / 1e3,
                median_ns(thread_key("threshold", k->name, "plain", g_all)) / 1e3);
}

// --- the measured decisions ---------------------------------------------------
// The text of decisions/kernels.md, and the first cited row the run left out.
class Decisions {
 public:
  explicit Decisions(FILE *out) : out_(out) {}
  // The median of a row in ms, or marks the file incomplete.
  double ms(const std::string &row) {
    const double ns = median_ns(row);
    if (ns <= 0) missing_ = row;
    return ns / 1e6;
  }
  const std::string &missing() const { return missing_; }
  template <class... A>
  void put(const char *format, A... a) {
    std::fprintf(out_, format, a...);
  }

 private:
  FILE *out_;
  std::string missing_;
};

const char *const kGenerated[] = {"band1M", "rand200k", "lap1000", "cache5k"};

void decisions_body(Decisions &d) {
  d.put("## c_dusmv_CSR sums four rows side by side only while the matrix fits in the caches' "
        "share\n\n"
        "`src/sparsekern/detail/products.h`, `csr_mv`: four rows at a time from 16 stored "
        "entries per row on average, and only while the arrays (12 bytes per entry) fit in "
        "4 MiB; one row at a time otherwise. Rows `T/rows/<matrix>/ours@1` (the kernel) and "
        "`T/rows/<matrix>/one_row@1` (a plain loop, one row at a time), 50 random columns "
        "per row. The rule holds where ours/one row is below 1 within 4 MiB and about 1 "
        "beyond.\n\n"
        "| matrix | arrays MiB | ours ns/entry | one row ns/entry | ours/one row |\n"
        "|---|---|---|---|---|\n");
  for (const auto &k : g_rows) {
    const double nz = stored(k->a), ours = d.ms(thread_key("rows", k->name, "ours", 1)),
                 one = d.ms(thread_key("rows", k->name, "one_row", 1));
    d.put("| %s | %.1f | %.2f | %.2f | %.2f |\n", k->name.c_str(), 12.0 * nz / (1 << 20),
          ours * 1e6 / nz, one * 1e6 / nz, one > 0 ? ours / one : 0.0);
  }
  d.put("\n## Where c_dusmv_CSR takes a second thread\n\n"
        "`src/sparsekern/detail/threads.h`: the kernels' threshold of work per call. Rows "
        "`T/threshold/<matrix>/ours@T` (the kernel chooses) and `T/threshold/<matrix>/plain@T` "
        "(a plain row loop on T threads at every size), banded, about 10 entries per row, "
        "in the caches; us per call. Where plain@%d first beats plain@1 is where the "
        "threshold belongs on this machine.\n\n"
        "| matrix | entries | ours@1 | ours@%d | plain@1 | plain@%d |\n|---|---|---|---|---|---|\n",
        g_all, g_all, g_all);
  for (const auto &k : g_small)
    d.put("| %s | %d | %.2f | %.2f | %.2f | %.2f |\n", k->name.c_str(), stored(k->a),
          1e3 * d.ms(thread_key("threshold", k->name, "ours", 1)),
          1e3 * d.ms(thread_key("threshold", k->name, "ours", g_all)),
          1e3 * d.ms(thread_key("threshold", k->name, "plain", 1)),
          1e3 * d.ms(thread_key("threshold", k->name, "plain", g_all)));
  d.put("\n## Many-vector solves: asking the caches ahead, and row-major blocks on threads\n\n"
        "`src/sparsekern/detail/trisolve.h`: a column sweep of a block larger than the caches' "
        "share asks for the rows it will update 16 unknowns ahead (band1M, rand200k and "
        "lap1000 here; not cache5k, whose block fits); a row-major block is swept 32 columns "
        "at a time and shared out among threads only beyond the caches' share, in runs of 32 "
        "columns (cache5k stays on one thread). Rows `T/sm LD CSC col k32/<matrix>/ours@T` "
        "and `T/sm LD CSC row k32/<matrix>/ours@T`, 32 right-hand sides, ms per solve. The "
        "build has no switch for the other choices, so these rows follow the chosen paths "
        "from run to run; a change to the rules is measured by running them before and "
        "after it.\n\n"
        "| matrix | col @1 | col @%d | speed-up | row @1 | row @%d | speed-up |\n"
        "|---|---|---|---|---|---|---|\n",
        g_all, g_all);
  for (const char *m : kGenerated) {
    const double c1 = d.ms(thread_key("sm LD CSC col k32", m, "ours", 1)),
                 cN = d.ms(thread_key("sm LD CSC col k32", m, "ours", g_all)),
                 r1 = d.ms(thread_key("sm LD CSC row k32", m, "ours", 1)),
                 rN = d.ms(thread_key("sm LD CSC row k32", m, "ours", g_all));
    d.put("| %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f |\n", m, c1, cN,
          cN > 0 ? c1 / cN : 0.0, r1, rN, rN > 0 ? r1 / rN : 0.0);
  }
  d.put("\nThe one-column solve of band1M, which the asking-ahead flag must not slow (it is "
        "tested per unknown, not made a template parameter): row `sv_LD_CSC/band1M/ours`, "
        "%.2f ms (CPU time).\n",
        d.ms("sv_LD_CSC/band1M/ours"));
  d.put("\n## Products keep row-major panels of sixteen columns\n\n"
        "`src/sparsekern/detail/panels.h`, `kWidestPanel`: a product's 32 sums of a row do "
        "not fit in the registers, so a row-major block of 32 columns is taken as two "
        "panels of 16. Rows `T/mm CSR row k32/<matrix>/ours@1`, ms per product (the build "
        "has no 32-column panel to set beside it):");
  for (const char *m : {"lap1000", "rand200k"})
    d.put(" %s %.2f", m, d.ms(thread_key("mm CSR row k32", m, "ours", 1)));
  d.put(".\n");
}

// Rewrites decisions/kernels.md (beside this file) when every row it cites
// ran, or says why it did not; a filtered run leaves the file as it was.
void write_decisions(int argc, char **argv, const SecondCore &before, const SecondCore &after,
                     double others) {
  const std::string path = std::string(SK_DECISIONS_DIR) + "/kernels.md";
  const std::string draft = path + ".draft";
  FILE *out = std::fopen(draft.c_str(), "w");
  if (!out) {
    std::printf("\n%s could not be written.\n", path.c_str());
    return;
  }
  Decisions d(out);
  std::string command;
  for (int i = 0; i < argc; ++i) command += std::string(i ? " " : "") + argv[i];
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  d.put("# Measured decisions of the sparse kernels\n\n"
        "Written by `kernels_bench` at the end of a run that included every row cited "
        "below; the kernels' comments name these rows. Regenerate with the command below "
        "(from the build folder's parent). Figures are medians of this one run, wall clock "
        "unless said; on a shared machine compare rows within one run, not across runs.\n\n"
        "Command: `%s`  \nFinished: %s, %d threads at most.\n\n```\n",
        command.c_str(), when, g_all);
  print_probes(out, before, after, others);
  d.put("```\n\n");
  decisions_body(d);
  const bool written = std::fclose(out) == 0;
  if (written && d.missing().empty() && std::rename(draft.c_str(), path.c_str()) == 0) {
    std::printf("\n%s rewritten.\n", path.c_str());
    return;
  }
  std::remove(draft.c_str());
  std::printf("\n%s not rewritten: %s.\n", path.c_str(),
              written ? ("the run left out " + d.missing()).c_str() : "a write failed");
}
}  // namespace

int main(int argc, char **argv) {
  if (!initialize_with_defaults(argc, argv,
                                {"--benchmark_min_time=0.05", "--benchmark_repetitions=9",
                                 "--benchmark_report_aggregates_only=true",
                                 "--benchmark_enable_random_interleaving=true"}))
    return 1;

#ifdef _OPENMP
  g_all = omp_get_max_threads();
#endif
  g_ta.assign(kTriadLength, 0.0);
  g_tb = sktest::seeded_values(kTriadLength, 11);
  g_tc = sktest::seeded_values(kTriadLength, 12);
  benchmark::RegisterBenchmark("triad", triad)->Unit(benchmark::kMicrosecond);
  for (int t : {1, g_all})
    add_timed("T/triad@" + std::to_string(t), t, false,
              [t](benchmark::State &s) { triad_threads(s, t); });

  std::vector<std::unique_ptr<Case>> cases;
  cases.push_back(make_case("band1M", sktest::random_rows(1000000, 10, 32, 1), 100));
  cases.push_back(make_case("rand200k", sktest::random_rows(200000, 50, -1, 2), 200));
  cases.push_back(make_case("lap1000", sktest::grid_laplacian(1000), 300));
  cases.push_back(make_case("cache5k", sktest::random_rows(5000, 10, -1, 3), 400));
  for (const char *name : {"watt_2", "olm500", "lund_a", "494_bus"}) {
    Compressed a;
    const std::string path = std::string(SK_MATRIX_DIR) + "/" + name + ".mtx";
    if (read_square_matrix(path, a) && stored(a) >= 1000)
      cases.push_back(make_case(name, std::move(a), 500));
  }
  for (auto &k : cases) {
    register_products(*k);
    register_solves(*k);
  }
  for (std::size_t i = 0; i < 4; ++i) register_threads(*cases[i]);
  register_wide_product(*cases[1]);
  register_wide_product(*cases[2]);
  for (int n : {200, 400, 800, 1600, 3200, 6400, 12800}) {
    g_small.push_back(
        make_case("small" + std::to_string(n), sktest::random_rows(n, 10, 32, 7), 600));
    register_threshold(*g_small.back());
  }
  for (int n : {2000, 5000, 10000, 50000}) {
    g_rows.push_back(
        make_case("rand50_" + std::to_string(n), sktest::random_rows(n, 50, -1, 8), 700));
    register_row_sums(*g_rows.back());
  }

  const SecondCore before = probe_second_core();
  const OthersLoad load;
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double others = load.cores();
  const SecondCore after = probe_second_core();
  print_table();
  print_thread_tables(before, after, others);
  write_decisions(argc, argv, before, after, others);
  return 0;
}
