// Loading a real coordinate Matrix Market file of 10 million entries:
// a plain loop of formatted reads, our whole-file (in both index widths),
// whole-matrix and entry readers on one and on all threads, from a pipe (the entry reader on a stream the caller
// opened with popen, the whole-file reader on a FIFO) and from a gzip file
// (against `gzip -dc` piped into the reader), Eigen's Matrix Market loader
// and, when the build has it, the earlier version of the unit, all on the
// same file in one run.
// The file is written once per run from a fixed seed into a temporary folder
// (with a gzip copy); throughput is reported in bytes of the plain file per
// second, others_cores tells how much CPU the rest of the machine took
// meanwhile, and peak_MB is the peak resident memory of a fresh process
// doing one such read; the end of the output tells how much arithmetic each
// core got done alone and with the others, before and after the run. Before
// timing, the arrays of every reader of the unit are compared bit for bit
// with the formatted-read loop's. A run that includes every row the
// readers' measured decisions cite rewrites decisions/reading.md beside
// this file (FirstTouch times the first touches of arrays of a read's size).
#include <mmio/mmio.h>

#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <unsupported/Eigen/SparseExtra>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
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
// the reference): the copy is not part of a read. A reader of either index
// width (the file's indices fit an int).
template <class Index>
Triplets read_whole(const std::string &path,
                    int (*read)(const char *, Index *, Index *, Index *, Index **, Index **,
                                double **, char *),
                    bool keep) {
  Triplets t;
  Index M, N, nz, *I, *J;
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
// read of the given file with the given thread count (by the 64-bit reader
// when wide is set). The child reports its own high-water mark (VmHWM): the
// one the system keeps for a child counts the copy of this process it was
// before exec, the reference arrays and all.
double peak_mb(const std::string &path, int threads, bool wide = false) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || dup2(out[1], STDOUT_FILENO) < 0) _exit(2);
    self[n] = '\0';
    std::string t = std::to_string(threads);
    execl(self, self, "--peak-memory", path.c_str(), t.c_str(), wide ? "64" : "32",
          static_cast<char *>(nullptr));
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

// The 64-bit reader on the same file, for its cost against WholeFileReader.
void WholeFileReader64(benchmark::State &state) {
  int threads = state.range(0) ? static_cast<int>(state.range(0)) : all_threads();
  set_threads(threads);
  measure(state, [](bool keep) { return read_whole(path(), mm_read_mtx_crd_64, keep); });
  state.counters["threads"] = threads;
  state.counters["peak_MB"] = peak_mb(path(), threads, true);
  set_threads(all_threads());
}

// mm_read_matrix behind the whole-file reader's signature, with its
// defaults (the file is general: nothing to expand; indices as written):
// what checking the indices against the size line and the rest of the file
// cost over WholeFileReader.
// mm_read_matrix with the given options, in the form of mm_read_mtx_crd.
template <int kStrict>
int read_matrix_whole(const char *fname, int *M, int *N, int *nz, int **I, int **J, double **val,
                      char *code) {
  mm_read_options options{};
  options.strict_lines = kStrict;
  mm_matrix m;
  const int result = mm_read_matrix(fname, &options, &m);
  *M = m.M;
  *N = m.N;
  *nz = m.nz;
  *I = m.I;
  *J = m.J;
  *val = m.val;
  std::memcpy(code, m.type, sizeof(MM_typecode));
  return result;
}

// The whole-matrix read, and with Strict the same read by the strict line
// rules (the file read into memory and parsed there, one entry per line).
template <int Strict>
void MatrixReader(benchmark::State &state) {
  int threads = state.range(0) ? static_cast<int>(state.range(0)) : all_threads();
  set_threads(threads);
  measure(state, [](bool keep) { return read_whole(path(), read_matrix_whole<Strict>, keep); });
  state.counters["threads"] = threads;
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

// The first touches of fresh arrays as large as a whole-file read returns
// (nz ints twice and nz doubles), one write per 4 KiB page, the pages asked
// for as huge pages (range 1, as the reader asks) or not (0).
void FirstTouch(benchmark::State &state) {
  const std::size_t bytes = std::size_t(kEntries) * (2 * sizeof(int) + sizeof(double));
  for (auto _ : state) {
    char *p = static_cast<char *>(std::calloc(bytes, 1));
    if (!p) {
      state.SkipWithError("no memory");
      return;
    }
    if (state.range(0)) {
      constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
      const auto at = reinterpret_cast<std::uintptr_t>(p);
      const std::uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + bytes) & ~(kHuge - 1);
      if (from < to) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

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
MMIO_BENCH(WholeFileReader64)->ArgName("threads")->Arg(1)->Arg(0);
MMIO_BENCH(MatrixReader<0>)->Name("WholeMatrixReader")->ArgName("threads")->Arg(1)->Arg(0);
MMIO_BENCH(MatrixReader<1>)->Name("StrictMatrixReader")->ArgName("threads")->Arg(1)->Arg(0);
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
MMIO_BENCH(FirstTouch)->ArgName("huge")->Arg(0)->Arg(1);

// Console output, and the median wall time (ms) and counters of every row
// kept by "Function/arg" name for the decisions file.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const std::string name = run.run_name.function_name +
                                 (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
        ms_[name] =
            run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto &c : run.counters) counters_[name + ":" + c.first] = c.second;
        repetitions = run.repetitions;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median in ms, or marks the row missing.
  double ms(const std::string &name) { return find(ms_, name); }
  double counter(const std::string &name, const std::string &c) {
    return find(counters_, name + ":" + c);
  }
  std::string missing;
  long long repetitions = 0;  // of the medians

 private:
  double find(const std::map<std::string, double> &m, const std::string &key) {
    const auto it = m.find(key);
    if (it != m.end()) return it->second;
    missing = key;
    return 0;
  }
  std::map<std::string, double> ms_, counters_;
};

// Rewrites decisions/reading.md (beside this file) when every row it cites
// ran, or says why it did not; a filtered run leaves the file as it was.
void write_decisions(int argc, char **argv, MedianKeeper &m, const CoreSpeeds &before,
                     const CoreSpeeds &after, double others) {
  const std::string path = std::string(SK_DECISIONS_DIR) + "/reading.md";
  const std::string draft = path + ".draft";
  FILE *out = std::fopen(draft.c_str(), "w");
  if (!out) {
    std::printf("%s could not be written.\n", path.c_str());
    return;
  }
  std::string command;
  for (int i = 0; i < argc; ++i) command += std::string(i ? " " : "") + argv[i];
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  const double mb = BenchFile::get().bytes / 1e6;
  std::fprintf(out,
               "# Measured decisions of the Matrix Market readers\n\n"
               "Written by `mmio_read_bench` at the end of a run that included every row cited "
               "below; the readers' comments name these rows. Regenerate with the command "
               "below. Figures are medians of %lld repetitions of this run (wall clock; one "
               "read each, many of the small file) of the generated file of %d entries "
               "(%.0f MB); on a shared machine compare rows "
               "within one run, not across runs.\n\n"
               "Command: `%s`  \nFinished: %s, %d threads at most.\n\n```\n",
               m.repetitions, kEntries, mb, command.c_str(), when, all_threads());
  print_core_speeds(before, after, out);
  std::fprintf(out,
               "Other processes kept %.2f cores busy on average during the run.\n```\n\n",
               others);
  const double whole1 = m.ms("WholeFileReader/threads:1");
  const double wholeN = m.ms("WholeFileReader/threads:0");
  const double touch = m.ms("FirstTouch/huge:0"), touch_huge = m.ms("FirstTouch/huge:1");
  std::fprintf(out,
               "## Whole-file reads ask for huge pages for their arrays\n\n"
               "`src/mmio/entries.cpp`, `zeroed`: the arrays of a read are filled at one "
               "element per few dozen bytes of input, so the first touches of their pages are "
               "a large share of a read. Rows `FirstTouch/huge:0` and `FirstTouch/huge:1` (the "
               "first touches of arrays of that size, in 4 KiB pages or asked for as huge "
               "pages) and `WholeFileReader/threads:1` (the read): %.1f ms, %.1f ms, against "
               "a read of %.1f ms (peak %.1f MB).\n\n",
               touch, touch_huge, whole1, m.counter("WholeFileReader/threads:1", "peak_MB"));
  const double wide1 = m.ms("WholeFileReader64/threads:1");
  const double wideN = m.ms("WholeFileReader64/threads:0");
  std::fprintf(out,
               "## One reader for both index widths\n\n"
               "`src/mmio/entries.cpp`, `threaded.cpp`, `scan.h`: the entry parsing, the "
               "threaded run and the size reading are templates over the index type, so "
               "`mm_read_mtx_crd_64` runs the loops of `mm_read_mtx_crd` with 8-byte indices. "
               "Rows `WholeFileReader64/threads:1` and `threads:0` against "
               "`WholeFileReader`: %.1f ms and %.1f ms, %.2f x and %.2f x the 32-bit reads "
               "(peak %.1f MB and %.1f MB: the arrays take 24 instead of 16 bytes an "
               "entry).\n\n",
               wide1, wideN, whole1 > 0 ? wide1 / whole1 : 0.0, wholeN > 0 ? wideN / wholeN : 0.0,
               m.counter("WholeFileReader64/threads:1", "peak_MB"),
               m.counter("WholeFileReader64/threads:0", "peak_MB"));
  const double file = m.ms("EntryArrayReader"), pipe = m.ms("EntryArrayReaderFromPipe");
  std::fprintf(out,
               "## The entry readers take a pipe in large blocks\n\n"
               "`src/mmio/cursors.h`, `PipeCursor`: a stream's own buffer takes a pipe a few "
               "KiB at a time, a system call and a wake-up of the writer each; the reader "
               "takes blocks of up to half the pipe. Rows `EntryArrayReader` (a file) and "
               "`EntryArrayReaderFromPipe` (the output of `cat`): %.1f ms and %.1f ms, the pipe "
               "%.2f x the file.\n\n",
               file, pipe, file > 0 ? pipe / file : 0.0);
  const double small1 = m.ms("SmallFileReader/threads:1");
  const double smallN = m.ms("SmallFileReader/threads:0");
  std::fprintf(out,
               "## Numbers are parsed in place, and large files on several threads\n\n"
               "`src/mmio/scan.h` (`parse_double`: at most 19 significant digits go to the "
               "Eisel-Lemire step with the digits already parsed) and `src/mmio/threaded.cpp` "
               "(files of 1 MB or more on several threads): rows `WholeFileReader/threads:1` "
               "and `threads:0` (all), %.1f ms and %.1f ms (%.2f x); `SmallFileReader` (a "
               "1.2 MB file, near the threshold) %.3f ms and %.3f ms (%.2f x). The build has "
               "no switch for the other parse, so these rows follow the chosen path from run "
               "to run.\n",
               whole1, wholeN, wholeN > 0 ? whole1 / wholeN : 0.0, small1, smallN,
               smallN > 0 ? small1 / smallN : 0.0);
  const double matrix1 = m.ms("WholeMatrixReader/threads:1");
  const double matrixN = m.ms("WholeMatrixReader/threads:0");
  std::fprintf(out,
               "\n## The whole-matrix read adds its checks to the whole-file read\n\n"
               "`src/mmio/matrix.cpp`: `mm_read_matrix` reads the entries with the whole-file "
               "reader, then checks every index against the size line and the rest of the "
               "file; the target is at most 1.05 x the whole-file read. Rows "
               "`WholeMatrixReader/threads:1` and `threads:0`: %.1f ms and %.1f ms, %.3f x and "
               "%.3f x the `WholeFileReader` rows.\n",
               matrix1, matrixN, whole1 > 0 ? matrix1 / whole1 : 0.0,
               wholeN > 0 ? matrixN / wholeN : 0.0);
  const double strict1 = m.ms("StrictMatrixReader/threads:1");
  const double strictN = m.ms("StrictMatrixReader/threads:0");
  std::fprintf(out,
               "\nWith `strict_lines` (one entry per line, every number a whole token; the "
               "file read into memory and parsed there): rows `StrictMatrixReader/threads:1` and "
               "`threads:0`, %.1f ms and %.1f ms, %.3f x and %.3f x the `WholeMatrixReader` "
               "rows.\n",
               strict1, strictN, matrix1 > 0 ? strict1 / matrix1 : 0.0,
               matrixN > 0 ? strictN / matrixN : 0.0);
  const bool written = std::fclose(out) == 0;
  if (written && m.missing.empty() && std::rename(draft.c_str(), path.c_str()) == 0) {
    std::printf("%s rewritten.\n", path.c_str());
    return;
  }
  std::remove(draft.c_str());
  std::printf("%s not rewritten: %s.\n", path.c_str(),
              written ? ("the run left out " + m.missing).c_str() : "a write failed");
}

}  // namespace

int main(int argc, char **argv) {
  // The child of peak_mb: one whole-file read, nothing else.
  if (argc == 5 && std::strcmp(argv[1], "--peak-memory") == 0) {
    set_threads(std::atoi(argv[3]));
    MM_typecode code;
    if (std::strcmp(argv[4], "64") == 0) {
      int64_t M, N, nz, *I, *J;
      double *val;
      if (mm_read_mtx_crd_64(argv[2], &M, &N, &nz, &I, &J, &val, code) != 0) return 1;
    } else {
      int M, N, nz, *I, *J;
      double *val;
      if (mm_read_mtx_crd(argv[2], &M, &N, &nz, &I, &J, &val, code) != 0) return 1;
    }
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
  const OthersLoad load;
  MedianKeeper keeper;
  const int result = run_benchmarks(argc, argv, 9, &keeper);
  const double others = load.cores();
  const CoreSpeeds after = probe_core_speeds();
  print_core_speeds(before, after);
  if (result == 0) write_decisions(argc, argv, keeper, before, after, others);
  return result;
}
