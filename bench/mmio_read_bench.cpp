// Loading a real coordinate Matrix Market file of 10 million entries:
// a plain loop of formatted reads, our whole-file and entry readers on one
// and on all threads, from a pipe (the entry reader on a stream the caller
// opened with popen, the whole-file reader on a FIFO) and from a gzip file
// (against `gzip -dc` piped into the reader), Eigen's Matrix Market loader
// and, when the build has it, the earlier version of the unit, all on the
// same file in one run.
// The file is written once per run from a fixed seed into a temporary folder
// (with a gzip copy); throughput is reported in bytes of the plain file per
// second, others_cores tells how much CPU the rest of the machine took
// meanwhile, and peak_MB is the peak resident memory of a fresh process
// doing one such read; the end of the output tells how much arithmetic each
// core got done alone and with the others, before and after the run. Before timing, the arrays of every reader of the
// unit are compared bit for bit with the formatted-read loop's.
#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <unsupported/Eigen/SparseExtra>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core_probe.h"
#include "mmio_bench_support.h"
#include "random_mtx_file.h"

namespace {

constexpr int kOrder = 1000000;
constexpr int kEntries = 10000000;
// About 1.2 MB, just above the size from which the reader uses threads.
constexpr int kSmallEntries = 35000;

// The file, written on first use and removed at exit.
class BenchFile {
 public:
  static const BenchFile &get() {
    static BenchFile file;
    return file;
  }
  std::string path, gz, small;  // small: the first kSmallEntries entries
  std::string fifo;              // a FIFO in the same folder
  long long bytes = 0, small_bytes = 0;

 private:
  BenchFile() {
    char dir[] = "/tmp/mmio_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    path = dir_ + "/random.mtx";
    gz = dir_ + "/random.mtx.gz";
    small = dir_ + "/small.mtx";
    fifo = dir_ + "/pipe";
    if (mkfifo(fifo.c_str(), 0600) != 0) std::abort();
    bytes = write(path, kEntries);
    small_bytes = write(small, kSmallEntries);
    std::string command = "gzip -c '" + path + "' > '" + gz + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  static long long write(const std::string &name, int entries) {
    const long long n = write_random_mtx(name, kOrder, entries);
    if (n < 0) std::abort();
    return n;
  }
  ~BenchFile() {
    std::remove(path.c_str());
    std::remove(small.c_str());
    std::remove(gz.c_str());
    std::remove(fifo.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

struct Triplets {
  int code = -1;
  std::vector<int> I, J;
  std::vector<double> val;
};

using EntryReader = int (*)(FILE *, int, int, int, int *, int *, double *, const char *);
using WholeReader = int (*)(const char *, int *, int *, int *, int **, int **, double **, char *);

// Banner and size by the unit, entries by formatted reads (null reader) or
// by the given entry reader; from the named file or the output of a command.
Triplets read_stream(const std::string &source, bool command, EntryReader read) {
  Triplets t;
  FILE *f = command ? popen(source.c_str(), "r") : std::fopen(source.c_str(), "r");
  MM_typecode code;
  int M, N, nz;
  if (f && mm_read_banner(f, code) == 0 && mm_read_mtx_crd_size(f, &M, &N, &nz) == 0) {
    t.I.resize(nz);
    t.J.resize(nz);
    t.val.resize(nz);
    if (read) {
      t.code = read(f, M, N, nz, t.I.data(), t.J.data(), t.val.data(), code);
    } else {
      t.code = 0;
      for (int k = 0; k < nz && t.code == 0; ++k)
        if (std::fscanf(f, "%d %d %lg\n", &t.I[k], &t.J[k], &t.val[k]) != 3) t.code = 1;
    }
  }
  if (f) command ? pclose(f) : std::fclose(f);
  return t;
}

// The arrays are copied out only when keep is set (for the check against
// the reference): the copy is not part of a read.
Triplets read_whole(const std::string &path, WholeReader read, bool keep) {
  Triplets t;
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;
  t.code = read(path.c_str(), &M, &N, &nz, &I, &J, &val, code);
  if (t.code == 0 && keep) {
    t.I.assign(I, I + nz);
    t.J.assign(J, J + nz);
    t.val.assign(val, val + nz);
  }
  std::free(I);
  std::free(J);
  std::free(val);
  return t;
}

// A whole-file read of the file through the FIFO, which `cat` writes.
Triplets read_whole_from_pipe(WholeReader read, bool keep) {
  const BenchFile &b = BenchFile::get();
  FILE *writer = popen(("cat '" + b.path + "' > '" + b.fifo + "'").c_str(), "r");
  Triplets t = read_whole(b.fifo, read, keep);
  if (t.code == MMIO_OPEN_FAILED) close(open(b.fifo.c_str(), O_RDONLY | O_NONBLOCK));  // frees cat
  if (writer) pclose(writer);
  return t;
}

bool same_as_reference(const Triplets &t) {
  static const Triplets ref = read_stream(BenchFile::get().path, false, nullptr);
  return t.code == 0 && ref.code == 0 && t.I == ref.I && t.J == ref.J &&
         std::memcmp(t.val.data(), ref.val.data(), ref.val.size() * sizeof(double)) == 0 &&
         t.val.size() == ref.val.size();
}

// Peak resident memory, in MB, of a fresh process making one whole-file
// read of the given file with the given thread count. The child reports its
// own high-water mark (VmHWM): the one the system keeps for a child counts
// the copy of this process it was before exec, the reference arrays and all.
double peak_mb(const std::string &path, int threads) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || dup2(out[1], STDOUT_FILENO) < 0) _exit(2);
    self[n] = '\0';
    std::string t = std::to_string(threads);
    execl(self, self, "--peak-memory", path.c_str(), t.c_str(), static_cast<char *>(nullptr));
    _exit(2);
  }
  close(out[1]);
  char text[64] = {};
  ssize_t got = child < 0 ? -1 : read(out[0], text, sizeof text - 1);
  close(out[0]);
  int status;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0 || got <= 0) return -1;
  return std::atof(text) / 1024.0;
}

// Times reads made by run(false), after an untimed run(true) whose arrays
// are checked against the reference (unless check is off). keep: see
// read_whole.
void measure(benchmark::State &state, const std::function<Triplets(bool keep)> &run,
             bool check = true) {
  if (check && !same_as_reference(run(true))) {
    state.SkipWithError("results differ from the formatted reads");
    return;
  }
  OthersLoad load;
  for (auto _ : state) {
    Triplets t = run(false);
    benchmark::DoNotOptimize(t.val.data());
  }
  state.SetBytesProcessed(state.iterations() * BenchFile::get().bytes);
  report_others_load(state, load);
}

const std::string &path() { return BenchFile::get().path; }
std::string cat() { return "cat '" + BenchFile::get().path + "'"; }
std::string gunzip() { return "gzip -dc '" + BenchFile::get().gz + "'"; }

void FormattedReadLoop(benchmark::State &state) {
  measure(state, [](bool) { return read_stream(path(), false, nullptr); }, false);
}

void WholeFileReader(benchmark::State &state) {
  int threads = state.range(0) ? static_cast<int>(state.range(0)) : all_threads();
  set_threads(threads);
  measure(state, [](bool keep) { return read_whole(path(), mm_read_mtx_crd, keep); });
  state.counters["threads"] = threads;
  state.counters["peak_MB"] = peak_mb(path(), threads);
  set_threads(all_threads());
}

// Around the threshold: all threads must not be slower than one.
void SmallFileReader(benchmark::State &state) {
  int threads = state.range(0) ? static_cast<int>(state.range(0)) : all_threads();
  set_threads(threads);
  OthersLoad load;
  for (auto _ : state) {
    Triplets t = read_whole(BenchFile::get().small, mm_read_mtx_crd, false);
    benchmark::DoNotOptimize(t.val.data());
  }
  state.SetBytesProcessed(state.iterations() * BenchFile::get().small_bytes);
  state.counters["threads"] = threads;
  report_others_load(state, load);
  set_threads(all_threads());
}

void EntryArrayReader(benchmark::State &state) {
  set_threads(1);
  measure(state, [](bool) { return read_stream(path(), false, mm_read_mtx_crd_data); });
  set_threads(all_threads());
}

void EntryArrayReaderFromPipe(benchmark::State &state) {
  measure(state, [](bool) { return read_stream(cat(), true, mm_read_mtx_crd_data); });
}

void WholeFileReaderFromPipe(benchmark::State &state) {
  measure(state, [](bool keep) { return read_whole_from_pipe(mm_read_mtx_crd, keep); });
}

void WholeFileReaderGzip(benchmark::State &state) {
  measure(state, [](bool keep) { return read_whole(BenchFile::get().gz, mm_read_mtx_crd, keep); });
  state.counters["peak_MB"] = peak_mb(BenchFile::get().gz, all_threads());
}

void EntryArrayReaderFromGzipPipe(benchmark::State &state) {
  measure(state, [](bool) { return read_stream(gunzip(), true, mm_read_mtx_crd_data); });
}

#ifdef MMIO_BASELINE
void BaselineWholeFileReader(benchmark::State &state) {
  measure(state, [](bool keep) { return read_whole(path(), base_mm_read_mtx_crd, keep); });
}

void BaselineEntryArrayReader(benchmark::State &state) {
  measure(state, [](bool) { return read_stream(path(), false, base_mm_read_mtx_crd_data); });
}

void BaselineWholeFileReaderFromPipe(benchmark::State &state) {
  measure(state, [](bool keep) { return read_whole_from_pipe(base_mm_read_mtx_crd, keep); });
}

void BaselineEntryArrayReaderFromPipe(benchmark::State &state) {
  measure(state, [](bool) { return read_stream(cat(), true, base_mm_read_mtx_crd_data); });
}
#endif

void EigenLoadMarket(benchmark::State &state) {
  OthersLoad load;
  for (auto _ : state) {
    Eigen::SparseMatrix<double> A;
    if (!Eigen::loadMarket(A, path())) state.SkipWithError("loadMarket failed");
    benchmark::DoNotOptimize(A.valuePtr());
  }
  state.SetBytesProcessed(state.iterations() * BenchFile::get().bytes);
  report_others_load(state, load);
}

// One read per repetition, nine repetitions (run_benchmarks below): a median
// of single reads, which a read slowed by the host leaves alone, where the
// mean of a repetition would take it in (about one read in three took a
// one-thread read from about 590 ms to 780-900, with 270-320 ms of system
// time instead of about 60, while huge pages were still granted; measured).
#define MMIO_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)
MMIO_BENCH(FormattedReadLoop);
#ifdef MMIO_BASELINE
MMIO_BENCH(BaselineWholeFileReader);
#endif
MMIO_BENCH(WholeFileReader)->ArgName("threads")->Arg(1)->Arg(0);
BENCHMARK(SmallFileReader)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
#ifdef MMIO_BASELINE
MMIO_BENCH(BaselineEntryArrayReader);
#endif
MMIO_BENCH(EntryArrayReader);
#ifdef MMIO_BASELINE
MMIO_BENCH(BaselineEntryArrayReaderFromPipe);
#endif
MMIO_BENCH(EntryArrayReaderFromPipe);
#ifdef MMIO_BASELINE
MMIO_BENCH(BaselineWholeFileReaderFromPipe);
#endif
MMIO_BENCH(WholeFileReaderFromPipe);
MMIO_BENCH(WholeFileReaderGzip);
MMIO_BENCH(EntryArrayReaderFromGzipPipe);
MMIO_BENCH(EigenLoadMarket);

}  // namespace

int main(int argc, char **argv) {
  // The child of peak_mb: one whole-file read, nothing else.
  if (argc == 4 && std::strcmp(argv[1], "--peak-memory") == 0) {
    set_threads(std::atoi(argv[3]));
    int M, N, nz, *I, *J;
    double *val;
    MM_typecode code;
    if (mm_read_mtx_crd(argv[2], &M, &N, &nz, &I, &J, &val, code) != 0) return 1;
    // "VmHWM:   123456 kB" -> "123456"
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) {
        std::printf("%ld\n", std::atol(line.c_str() + 6));
        return 0;
      }
    return 1;
  }
  BenchFile::get();  // written before any timing
  const CoreSpeeds before = probe_core_speeds();
  const int result = run_benchmarks(argc, argv, 9);
  const CoreSpeeds after = probe_core_speeds();
  print_core_speeds(before, after);
  return result;
}
