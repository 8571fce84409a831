// Writing 10 million real coordinate entries (the entries of the reading
// benchmark) to a file in a temporary folder: a loop of fprintf calls with
// the "%20.16g" value format, the whole-file writer on one and on all
// threads and, when the build has it, the earlier version of the writer.
// Throughput is in bytes written per second; others_cores tells how much
// CPU the rest of the machine took meanwhile. Before timing, the writer's
// output on all threads is compared with its output on one, and the share
// of values that needed a 17th digit is reported (longer_values).
#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mmio_bench_support.h"

namespace {

constexpr int kOrder = 1000000;
constexpr int kEntries = 10000000;
const MM_typecode kReal = {'M', 'C', 'R', 'G'};

struct Entries {
  std::vector<int> I, J;
  std::vector<double> val;
  std::string dir, path;
  static const Entries &get() {
    static Entries e;
    return e;
  }

 private:
  Entries() : I(kEntries), J(kEntries), val(kEntries) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> index(1, kOrder), exponent(-12, 12);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int k = 0; k < kEntries; ++k) {
      I[k] = index(rng);
      J[k] = index(rng);
      val[k] = std::ldexp(unit(rng), exponent(rng));
    }
    char d[] = "/tmp/mmio_write_bench_XXXXXX";
    if (!mkdtemp(d)) std::abort();
    dir = d;
    path = dir + "/out.mtx";
  }
  ~Entries() {
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

long long file_size(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long long n = std::ftell(f);
  std::fclose(f);
  return n;
}

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fprintf_loop(const Entries &e) {
  FILE *f = std::fopen(e.path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n", kOrder, kOrder,
               kEntries);
  for (int k = 0; k < kEntries; ++k) std::fprintf(f, "%d %d %20.16g\n", e.I[k], e.J[k], e.val[k]);
  return std::fclose(f) == 0;
}

template <class Write>
void measure(benchmark::State &state, Write write) {
  const Entries &e = Entries::get();
  OthersLoad load;
  for (auto _ : state)
    if (!write(e)) state.SkipWithError("writing failed");
  state.SetBytesProcessed(state.iterations() * file_size(e.path));
  report_others_load(state, load);
}

void FprintfLoop(benchmark::State &state) { measure(state, fprintf_loop); }

void Writer(benchmark::State &state) {
  int threads = state.range(0) ? static_cast<int>(state.range(0)) : all_threads();
  const Entries &e = Entries::get();
  // The same bytes on one thread and on all.
  set_threads(1);
  mm_write_mtx_crd(e.path.c_str(), kOrder, kOrder, kEntries, e.I.data(), e.J.data(),
                   e.val.data(), kReal);
  std::string one = contents(e.path);
  set_threads(all_threads());
  mm_write_mtx_crd(e.path.c_str(), kOrder, kOrder, kEntries, e.I.data(), e.J.data(),
                   e.val.data(), kReal);
  if (contents(e.path) != one) state.SkipWithError("output differs between thread counts");
  // Lines with a 17th digit are one byte longer than the fprintf loop's.
  long long longer = static_cast<long long>(one.size());
  fprintf_loop(e);
  longer -= file_size(e.path);

  set_threads(threads);
  measure(state, [](const Entries &x) {
    return mm_write_mtx_crd(x.path.c_str(), kOrder, kOrder, kEntries, x.I.data(), x.J.data(),
                            x.val.data(), kReal) == 0;
  });
  state.counters["threads"] = threads;
  state.counters["longer_values"] = static_cast<double>(longer) / kEntries;
  set_threads(all_threads());
}

#ifdef MMIO_BASELINE
void BaselineWriter(benchmark::State &state) {
  measure(state, [](const Entries &x) {
    return base_mm_write_mtx_crd(x.path.c_str(), kOrder, kOrder, kEntries, x.I.data(),
                                 x.J.data(), x.val.data(), kReal) == 0;
  });
}
#endif

BENCHMARK(FprintfLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef MMIO_BASELINE
BENCHMARK(BaselineWriter)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
BENCHMARK(Writer)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("threads")->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks(argc, argv); }
