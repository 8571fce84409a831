// Loading a real coordinate Matrix Market file of 10 million entries:
// a plain loop of formatted reads, our whole-file and entry readers, and
// Eigen's Matrix Market loader, all on the same file. The file is written
// once per run from a fixed seed into a temporary folder; throughput is
// reported in bytes of file per second. Before timing, the whole-file
// reader's arrays are compared bit for bit with the formatted-read loop's.
#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <unsupported/Eigen/SparseExtra>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kOrder = 1000000;
constexpr int kEntries = 10000000;

// The file, written on first use and removed at exit.
class BenchFile {
 public:
  static const BenchFile &get() {
    static BenchFile file;
    return file;
  }
  std::string path;
  long long bytes = 0;

 private:
  BenchFile() {
    char dir[] = "/tmp/mmio_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    path = dir_ + "/random.mtx";
    FILE *f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%%%%MatrixMarket matrix coordinate real general\n");
    std::fprintf(f, "%% random entries, values with 17 significant digits\n");
    std::fprintf(f, "%d %d %d\n", kOrder, kOrder, kEntries);
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> index(1, kOrder), exponent(-12, 12);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int k = 0; k < kEntries; ++k) {
      int i = index(rng), j = index(rng);
      std::fprintf(f, "%d %d %.17g\n", i, j, std::ldexp(unit(rng), exponent(rng)));
    }
    bytes = std::ftell(f);
    std::fclose(f);
  }
  ~BenchFile() {
    std::remove(path.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

struct Triplets {
  std::vector<int> I, J;
  std::vector<double> val;
};

// The reference: banner and size by the unit, entries by formatted reads.
bool formatted_read_loop(const std::string &path, Triplets &t) {
  FILE *f = std::fopen(path.c_str(), "r");
  MM_typecode code;
  int M, N, nz;
  bool ok = f && mm_read_banner(f, code) == 0 && mm_read_mtx_crd_size(f, &M, &N, &nz) == 0;
  if (ok) {
    t.I.resize(nz);
    t.J.resize(nz);
    t.val.resize(nz);
    for (int k = 0; k < nz && ok; ++k)
      ok = std::fscanf(f, "%d %d %lg\n", &t.I[k], &t.J[k], &t.val[k]) == 3;
  }
  if (f) std::fclose(f);
  return ok;
}

bool same_as_reference(const int *I, const int *J, const double *val, int nz) {
  Triplets ref;
  return formatted_read_loop(BenchFile::get().path, ref) &&
         nz == static_cast<int>(ref.I.size()) &&
         std::memcmp(I, ref.I.data(), nz * sizeof(int)) == 0 &&
         std::memcmp(J, ref.J.data(), nz * sizeof(int)) == 0 &&
         std::memcmp(val, ref.val.data(), nz * sizeof(double)) == 0;
}

void set_throughput(benchmark::State &state) {
  state.SetBytesProcessed(state.iterations() * BenchFile::get().bytes);
}

void FormattedReadLoop(benchmark::State &state) {
  const std::string &path = BenchFile::get().path;
  for (auto _ : state) {
    Triplets t;
    if (!formatted_read_loop(path, t)) state.SkipWithError("formatted reads failed");
    benchmark::DoNotOptimize(t.val.data());
  }
  set_throughput(state);
}

void WholeFileReader(benchmark::State &state) {
  const std::string &path = BenchFile::get().path;
  bool checked = false;
  for (auto _ : state) {
    int M, N, nz, *I, *J;
    double *val;
    MM_typecode code;
    if (mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &val, code) != 0)
      state.SkipWithError("mm_read_mtx_crd failed");
    if (!checked) {
      state.PauseTiming();
      if (!same_as_reference(I, J, val, nz))
        state.SkipWithError("results differ from the formatted reads");
      checked = true;
      state.ResumeTiming();
    }
    std::free(I);
    std::free(J);
    std::free(val);
  }
  set_throughput(state);
}

void EntryArrayReader(benchmark::State &state) {
  const std::string &path = BenchFile::get().path;
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "r");
    MM_typecode code;
    int M, N, nz;
    if (mm_read_banner(f, code) != 0 || mm_read_mtx_crd_size(f, &M, &N, &nz) != 0)
      state.SkipWithError("header failed");
    Triplets t{std::vector<int>(nz), std::vector<int>(nz), std::vector<double>(nz)};
    if (mm_read_mtx_crd_data(f, M, N, nz, t.I.data(), t.J.data(), t.val.data(), code) != 0)
      state.SkipWithError("mm_read_mtx_crd_data failed");
    std::fclose(f);
    benchmark::DoNotOptimize(t.val.data());
  }
  set_throughput(state);
}

void EigenLoadMarket(benchmark::State &state) {
  const std::string &path = BenchFile::get().path;
  for (auto _ : state) {
    Eigen::SparseMatrix<double> A;
    if (!Eigen::loadMarket(A, path)) state.SkipWithError("loadMarket failed");
    benchmark::DoNotOptimize(A.valuePtr());
  }
  set_throughput(state);
}

BENCHMARK(FormattedReadLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(WholeFileReader)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EntryArrayReader)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EigenLoadMarket)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
