// Large regular files are read and written by several threads: the arrays
// read and the bytes written are the same at every thread count, and a bad
// or unusual entry anywhere gives the code and the stored entries of the
// one-thread reading. The record of each call tells which path ran, so a
// threaded path that is switched off fails here too.
#include <mmio/mmio.h>
#include <sparsekern/threads.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include "mmio/gzip_bytes.h"
#include "mmio/mm_api.h"
#include "sparsekern/detail/threads.h"
#include "mmio/temp_files.h"
#include "mmio/whole_read.h"

namespace {

using sktest::Width;

const int kThreadCounts[] = {1, 2, 3, 4, 7};

void set_threads(int n) {
#ifdef _OPENMP
  omp_set_num_threads(n);
#else
  (void)n;
#endif
}

// Entries of the field, about 30 bytes each: several blocks for most thread
// counts. Tidy: one entry per line, single spaces. Otherwise lines vary in
// layout (several blanks, tabs, blank lines).
std::string matrix(const char *field, int n, int values, bool tidy = false) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::string text = std::string("%%MatrixMarket matrix coordinate ") + field + " general\n" +
                     std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n) + "\n";
  char number[40];
  for (int k = 0; k < n; ++k) {
    text += std::to_string(k % 1000 + 1) + (k % 17 || tidy ? " " : " \t ") +
            std::to_string(k / 3 + 1);
    for (int v = 0; v < values; ++v) {
      std::snprintf(number, sizeof number, k % 5 ? " %.17g" : " %.6e",
                    std::ldexp(unit(rng), k % 60 - 30));
      text += number;
    }
    text += k % 29 || tidy ? "\n" : "\n\n";
  }
  return text;
}

// Reads the file at every thread count with the reader of index type Index;
// each must equal the one-thread read, which is returned.
template <class Index>
BasicRead<Index> same_at_every_thread_count(const std::string &path, int expected_code) {
  SCOPED_TRACE(sizeof(Index) == 8 ? "64-bit indices" : "32-bit indices");
  set_threads(1);
  BasicRead<Index> serial = read_file<Index>(path);
  EXPECT_EQ(serial.code, expected_code);
  for (int threads : kThreadCounts) {
    set_threads(threads);
    EXPECT_TRUE(read_file<Index>(path) == serial) << threads << " threads";
  }
  set_threads(1);
  return serial;
}

// The same for both index widths. Unless the 64-bit reader's code differs
// (code64, for an index beyond int), its read is the 32-bit one's.
void expect_same_at_every_thread_count(const std::string &path, int expected_code,
                                       std::optional<int> code64 = std::nullopt) {
  const Read narrow = same_at_every_thread_count<int>(path, expected_code);
  const Read64 wide = same_at_every_thread_count<int64_t>(path, code64.value_or(expected_code));
  if (!code64) {
    EXPECT_TRUE(wide == narrow.as<int64_t>());
  }
}

TEST_F(TempFiles, ThreadedReadGivesTheSameArraysForEveryField) {
  for (bool tidy : {true, false}) {
    SCOPED_TRACE(tidy ? "one entry per line" : "varied lines");
    expect_same_at_every_thread_count(file("real.mtx", matrix("real", 100000, 1, tidy)), 0);
    expect_same_at_every_thread_count(file("complex.mtx", matrix("complex", 60000, 2, tidy)), 0);
    expect_same_at_every_thread_count(file("pattern.mtx", matrix("pattern", 200000, 0, tidy)),
                                      0);
  }
}

// Threads place the entries of a block by counting its lines while each line
// holds one entry; a file that breaks that rule further on (in a later block)
// must still read as with one thread.
TEST_F(TempFiles, ThreadedReadOfOneEntryPerLineTakesIrregularLinesFurtherOn) {
  const std::string tidy = matrix("real", 100000, 1, true);
  size_t at = 0;  // the start of entry 80000
  for (int line = 0; line < 80000 + 2; ++line) at = tidy.find('\n', at) + 1;
  const size_t space = tidy.find(' ', at), end = tidy.find('\n', at);
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"two entries on a line", tidy.substr(0, end) + " " + tidy.substr(end + 1)},
      {"an entry over two lines", tidy.substr(0, space) + "\n" + tidy.substr(space + 1)},
      {"a blank line", tidy.substr(0, end) + "\n \t" + tidy.substr(end)},
      {"no line end after the last entry", tidy.substr(0, tidy.size() - 1)},
      {"a blank line after the last entry", tidy + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_at_every_thread_count(file("irregular.mtx", c.text), 0);
  }
  std::string crlf, one_line = tidy;
  for (char ch : tidy) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  expect_same_at_every_thread_count(file("crlf.mtx", crlf), 0);
  const size_t entries = tidy.find('\n', tidy.find('\n') + 1) + 1;
  std::replace(one_line.begin() + entries, one_line.end(), '\n', ' ');
  expect_same_at_every_thread_count(file("one_line.mtx", one_line), 0);
}

// Entry 80000 of 100000 (in a later block) replaced by the text given.
TEST_F(TempFiles, ThreadedReadHandsUnusualAndBadEntriesToTheSerialReader) {
  std::string text = matrix("real", 100000, 1);
  size_t at = 0;
  for (int line = 0; line < 80000 + 2; ++line) at = text.find('\n', at) + 1;
  while (text[at] == '\n') ++at;
  size_t end = text.find('\n', at);
  struct Case {
    const char *entry;
    int code;
    std::optional<int> code64 = std::nullopt;  // where the 64-bit reader's differs
  } cases[] = {
      {"7 8 inf", 0},
      {"7 8 0x1.8p3", 0},
      {"7 8 1e400", 0},
      {"99999999999999999999 8 1", MMIO_OUT_OF_RANGE},
      {"2147483648 8 1", MMIO_OUT_OF_RANGE, 0},
      {"7 4294967299 1", MMIO_OUT_OF_RANGE, 0},
      {"9223372036854775807 8 1", MMIO_OUT_OF_RANGE, 0},
      {"7 -9223372036854775809 1", MMIO_OUT_OF_RANGE},
      {"7 8 abc", MMIO_SHORT_INPUT},
      {"7 8 1.5,", MMIO_SHORT_INPUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    std::string bad = text.substr(0, at) + c.entry + text.substr(end);
    expect_same_at_every_thread_count(file("bad.mtx", bad), c.code, c.code64);
  }
  // Fewer entries than announced.
  std::string shorter = text.substr(0, at);
  expect_same_at_every_thread_count(file("short.mtx", shorter), MMIO_SHORT_INPUT);
}

// A row number written with 40000 digits (leading zeros) across the point
// 1 MiB after the size line, where a share of a block ends: no thread finds
// white space there within its look-ahead, so first only the shares before
// it are read by threads, then the serial reader takes over.
TEST_F(TempFiles, ThreadedReadLeavesATokenLongerThanItsLookAheadToTheSerialReader) {
  std::string text = matrix("real", 100000, 1);
  const size_t entries_start = text.find('\n', text.find('\n') + 1) + 1;
  size_t line = text.rfind('\n', entries_start + (size_t{1} << 20) - 20000) + 1;
  text.insert(line, 40000, '0');
  expect_same_at_every_thread_count(file("long.mtx", text), 0);
}

// With a second thread, a compressed file is decompressed on a thread of its
// own while the entries are parsed: the same arrays, the same refusal of a
// damaged file, at every thread count.
TEST_F(TempFiles, CompressedFilesReadTheSameWhileDecompressedAhead) {
  const std::string text = matrix("real", 100000, 1);
  set_threads(1);
  const Read plain = read_file(file("plain.mtx", text));
  ASSERT_EQ(plain.code, 0);
  const std::string packed = gzip(text);
  std::string flipped = packed;
  flipped[packed.size() / 2] ^= 0x10;
  for (int threads : kThreadCounts) {
    set_threads(threads);
    EXPECT_TRUE(read_file(file("one.gz", packed)) == plain) << threads << " threads";
    EXPECT_TRUE(read_file<int64_t>(file("one.gz", packed)) == plain.as<int64_t>())
        << threads << " threads, 64-bit indices";
    EXPECT_TRUE(read_file(file("two.gz", gzip(text.substr(0, 1000001)) +
                                             gzip(text.substr(1000001)))) == plain)
        << threads << " threads";
    for (const std::string &bytes : {packed.substr(0, packed.size() / 2), flipped,
                                     packed.substr(0, packed.size() - 4)})
      EXPECT_EQ(read_file(file("damaged.gz", bytes)).code, MMIO_SHORT_INPUT)
          << threads << " threads";
  }
  set_threads(1);
}

TEST_F(TempFiles, ReadInsideACallersParallelRegionUsesOneThreadAndGivesTheSame) {
  std::string path = file("real.mtx", matrix("real", 60000, 1));
  set_threads(1);
  Read serial = read_file(path);
  set_threads(2);
  Read inside[2];
#ifdef _OPENMP
#pragma omp parallel num_threads(2)
  inside[omp_get_thread_num()] = read_file(path);
#else
  inside[0] = read_file(path);
#endif
  set_threads(1);
  EXPECT_TRUE(inside[0] == serial);
#ifdef _OPENMP
  EXPECT_TRUE(inside[1] == serial);
#endif
}

// The 64-bit writer writes the 32-bit writer's bytes for the same indices,
// and indices of up to 20 characters (beyond int) at every thread count
// alike, which read back exactly.
TEST_F(TempFiles, ThreadedWriterWritesTheSameBytes) {
  const int n = 60000;
  std::vector<int> I(n), J(n);
  std::vector<int64_t> wide_I(n), wide_J(n);
  std::vector<double> val(2 * n);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < n; ++k) {
    I[k] = k + 1;
    J[k] = n - k;
    wide_I[k] = k % 2 ? INT64_MIN + k : INT64_MAX - k;
    wide_J[k] = -(int64_t{k} * 3000000019);
    val[2 * k] = unit(rng);
    val[2 * k + 1] = std::ldexp(unit(rng), k % 100 - 50);
  }
  const std::string path = dir_ + "/out.mtx";
  for (const char field : {'R', 'C', 'P'}) {
    const MM_typecode code = {'M', 'C', field, 'G'};
    std::string one, wide_one;
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(testing::Message() << field << " " << threads << " threads");
      set_threads(threads);
      ASSERT_EQ(mm_write_mtx_crd(path.c_str(), n, n, n, I.data(), J.data(), val.data(), code), 0);
      if (threads == 1) one = contents(path);
      else EXPECT_TRUE(contents(path) == one);
      ASSERT_EQ(mm_write_mtx_crd_64(path.c_str(), n, n, n, as<int64_t>(I).data(),
                                    as<int64_t>(J).data(), val.data(), code),
                0);
      EXPECT_TRUE(contents(path) == one) << "64-bit writer";

      ASSERT_EQ(mm_write_mtx_crd_64(path.c_str(), INT64_MAX, 4294967299, n, wide_I.data(),
                                    wide_J.data(), val.data(), code),
                0);
      if (threads == 1) wide_one = contents(path);
      else EXPECT_TRUE(contents(path) == wide_one);
    }
    const Read64 back = read_file<int64_t>(path);
    EXPECT_EQ(back.code, 0);
    EXPECT_TRUE(back.I == wide_I && back.J == wide_J);
    const size_t values = field == 'P' ? 0 : field == 'C' ? 2 * n : n;
    EXPECT_TRUE(back.val == std::vector<double>(val.begin(), val.begin() + values));
  }
  set_threads(1);
}

using sparsekern::detail::last_call;

// Restores the thread counts when a test ends.
struct Counts {
  ~Counts() {
    sparsekern_set_num_threads(0);
    set_threads(1);
  }
};

// sparsekern_set_num_threads governs the reader (whatever the runtime's
// count): at two threads a large file is cut into many shares a block, which
// take every entry but the last (left to the serial reader) whatever the
// layout;
// at one thread nothing is read by threads.
TEST_F(TempFiles, ThreadedReadSharesOutAllButTheLastEntry) {
  struct Case {
    const char *what;
    std::string text;
    int nz;
  } cases[] = {
      {"real, one entry per line", matrix("real", 100000, 1, true), 100000},
      {"real, varied lines", matrix("real", 100000, 1), 100000},
      {"complex", matrix("complex", 60000, 2, true), 60000},
      {"pattern, varied lines", matrix("pattern", 200000, 0), 200000},
  };
  Counts restore;
  set_threads(1);
  for (const Case &c : cases) {
    const std::string path = file("shared.mtx", c.text);
    for (Width width : sktest::kWidths) sktest::with_width(width, [&](auto index) {
      using Index = decltype(index);
      SCOPED_TRACE(c.what + sktest::width_suffix(width));
      sparsekern_set_num_threads(2);
      last_call() = {};
      EXPECT_EQ(read_file<Index>(path).code, 0);
#ifdef _OPENMP
      EXPECT_EQ(last_call().team, 2);
      EXPECT_EQ(last_call().threaded_entries, c.nz - 1);
      // Each block is cut into more shares than threads (so that a thread
      // slowed by the system holds the others back by one share at most), and
      // every share of a block is parsed, as the shares meet end to end.
      EXPECT_GE(last_call().blocks, 1);
      EXPECT_GE(last_call().shares, 8 * last_call().blocks);
#endif
      set_threads(4);
      sparsekern_set_num_threads(1);
      last_call() = {};
      EXPECT_EQ(read_file<Index>(path).code, 0);
      EXPECT_EQ(last_call().shares, 0);
      EXPECT_EQ(last_call().threaded_entries, 0);
      set_threads(1);
    });
  }
}

// A file of 2.7 MB whose size line and indices lie beyond int (a
// 3000000000 x 4294967299 matrix): the 64-bit reader reads it exactly at
// 1, 2 and 7 threads, plain (all but its last entry by threads at 2) and
// compressed; the 32-bit reader refuses it at every count.
TEST_F(TempFiles, IndicesBeyondIntReadExactlyAtEveryThreadCountPlainAndCompressed) {
  const int n = 60000;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::string text = "%%MatrixMarket matrix coordinate real general\n"
                     "3000000000 4294967299 " + std::to_string(n) + "\n";
  Read64 expected;
  expected.nz = n;
  char value[40];
  for (int k = 0; k < n; ++k) {
    expected.I.push_back(3000000000 - int64_t{k} * 49999);
    expected.J.push_back(k % 3 ? 4294967299 - k : 2147483648 + k);
    std::snprintf(value, sizeof value, "%.17g", std::ldexp(unit(rng), k % 60 - 30));
    expected.val.push_back(std::strtod(value, nullptr));
    text += std::to_string(expected.I.back()) + " " + std::to_string(expected.J.back()) + " " +
            value + "\n";
  }
  ASSERT_GT(text.size(), size_t{1} << 20);
  const std::string plain = file("wide.mtx", text), packed = file("wide.mtx.gz", gzip(text));
  Counts restore;
  set_threads(1);
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    sparsekern_set_num_threads(threads);
    last_call() = {};
    EXPECT_TRUE(read_file<int64_t>(plain) == expected);
#ifdef _OPENMP
    if (threads == 2) {
      EXPECT_EQ(last_call().threaded_entries, n - 1);
    }
#endif
    EXPECT_TRUE(read_file<int64_t>(packed) == expected) << "compressed";
    EXPECT_EQ(read_file(plain).code, MMIO_OUT_OF_RANGE);
    EXPECT_EQ(read_file(packed).code, MMIO_OUT_OF_RANGE);
  }
}

// A compressed file is inflated on a thread of its own while it is parsed,
// when a second thread is allowed; the writer formats on a team then.
TEST_F(TempFiles, ReadAheadAndWriterTeamFollowTheCount) {
  const std::string text = matrix("real", 60000, 1);
  const std::string packed = file("ahead.gz", gzip(text)), out = dir_ + "/out.mtx";
  std::vector<int> I(40000, 1), J(40000, 1);
  std::vector<double> val(40000, 0.5);
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  Counts restore;
  set_threads(1);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    sparsekern_set_num_threads(threads);
    last_call() = {};
    EXPECT_EQ(read_file(packed).code, 0);
    ASSERT_EQ(mm_write_mtx_crd(out.c_str(), 1, 1, 40000, I.data(), J.data(), val.data(), code),
              0);
#ifdef _OPENMP
    EXPECT_EQ(last_call().read_ahead, threads > 1);
    EXPECT_EQ(last_call().team, threads);
#else
    EXPECT_FALSE(last_call().read_ahead);
#endif
  }
}

// A runtime that gives a smaller team than asked for (here a thread limit
// of 1 while four threads are asked for) still gets every entry written and
// read, in a child process that starts with that limit.
TEST_F(TempFiles, TeamsSmallerThanAskedForReadAndWriteEverything) {
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("OMP_THREAD_LIMIT", "1", 1);
      execl("/proc/self/exe", "child",
            "--gtest_filter=TempFiles.TeamsSmallerThanAskedForReadAndWriteEverything",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return;
  }
  const int n = 60000;
  std::vector<int> I(n), J(n);
  std::vector<double> val(n);
  for (int k = 0; k < n; ++k) {
    I[k] = k + 1;
    J[k] = n - k;
    val[k] = k * 0.25;
  }
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  const std::string path = dir_ + "/limited.mtx";
  Counts restore;
  std::string one;
  for (int threads : {1, 4}) {
    sparsekern_set_num_threads(threads);
    ASSERT_EQ(mm_write_mtx_crd(path.c_str(), n, n, n, I.data(), J.data(), val.data(), code), 0);
    if (threads == 1) one = contents(path);
    else EXPECT_TRUE(contents(path) == one);
    const Read back = read_file(path);
    EXPECT_EQ(back.code, 0);
    EXPECT_TRUE(back.I == I && back.J == J && back.val == val) << threads << " threads";
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Sets the x87 control word of this thread and of a team of n threads, which
// the runtime keeps for the next parallel region of that size (the reader's).
void set_control_word(fpu_control_t word, int n) {
  _FPU_SETCW(word);
#ifdef _OPENMP
#pragma omp parallel num_threads(n)
  _FPU_SETCW(word);
#else
  (void)n;
#endif
}

// A program may narrow the x87 unit's precision (valgrind emulates it in
// doubles): texts of 17 and 18 digits beyond 2^53, converted by 64-bit
// integer products, must still read back exactly, by every reader at every
// thread count.
TEST_F(TempFiles, ValuesStayExactWhenTheX87PrecisionIsNarrowed) {
  constexpr int kEntries = 40000;  // 1.4 MB: read by several threads
  std::mt19937_64 rng(11);
  std::string text = "%%MatrixMarket matrix coordinate real general\n" +
                     std::to_string(kEntries) + " 1 " + std::to_string(kEntries) + "\n";
  std::vector<double> expected;
  for (int k = 0; k < kEntries; ++k) {
    char value[40];
    const unsigned long long w = (1ull << 53) + rng() % (1000000000000000000ull - (1ull << 53));
    std::snprintf(value, sizeof value, "%llue%d", w, static_cast<int>(rng() % 55) - 27);
    expected.push_back(std::strtod(value, nullptr));
    text += std::to_string(k + 1) + " 1 " + value + "\n";
  }
  const std::string path = file("narrowed.mtx", text);
  fpu_control_t saved;
  _FPU_GETCW(saved);
  const fpu_control_t narrowed = (saved & ~_FPU_EXTENDED) | _FPU_SINGLE;

  for (int threads : kThreadCounts) {
    set_threads(threads);
    set_control_word(narrowed, threads);
    const Read whole = read_file(path);
    set_control_word(saved, threads);
    EXPECT_EQ(whole.code, 0);
    EXPECT_TRUE(whole.val == expected) << threads << " threads";
  }
  set_threads(1);

  _FPU_SETCW(narrowed);
  FILE *f = stream(text), *g = stream(text);
  MM_typecode code;
  int M, N, nz, i, j, codes = 0;
  std::vector<int> I(kEntries), J(kEntries);
  std::vector<double> entries(kEntries), one_by_one(100);
  codes |= mm_read_banner(f, code) | mm_read_mtx_crd_size(f, &M, &N, &nz);
  codes |= mm_read_mtx_crd_data(f, M, N, nz, I.data(), J.data(), entries.data(), code);
  codes |= mm_read_banner(g, code) | mm_read_mtx_crd_size(g, &M, &N, &nz);
  for (double &v : one_by_one) codes |= mm_read_mtx_crd_entry(g, &i, &j, &v, nullptr, code);
  _FPU_SETCW(saved);
  std::fclose(f);
  std::fclose(g);
  EXPECT_EQ(codes, 0);
  EXPECT_TRUE(entries == expected);
  EXPECT_TRUE(std::equal(one_by_one.begin(), one_by_one.end(), expected.begin()));
}
#endif

}  // namespace
