/*
 * Tests reading and writing Matrix Market coordinate entries through the mm_ functions, in 32-bit
 * and 64-bit index widths. Case tables hold input text beside the expected result code, arrays and
 * unread text; the parameterised suites cross them with widths and, for reads, with stdio paths.
 * sktest::with_width passes the test body a value whose type becomes Index, and MmApi<Index> then
 * names the functions of that width. Arrays handed out by the whole-file readers belong to the
 * caller, so tests that get them release them with std::free. The writer tests also compare
 * inodes, modes, attributes and folder listings, which tells a replaced file from one written in
 * place and shows a temporary file left behind.
 */
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "mmio/gzip_bytes.h"
#include "mmio/mm_api.h"
#include "mmio/replace.h"
#include "mmio/stdio_paths.h"
#include "mmio/temp_files.h"
#include "mmio/whole_read.h"

namespace {

// Arrays are filled with these two before a read, so that a slot the reader left alone differs
// both from a stored entry and from a zeroed slot. No text in kData contains either number, and
// -7.5 is exact in binary, so comparing with == works.
constexpr int kUnset = -7;
constexpr double kUnsetValue = -7.5;

// A type code is four characters with no terminating zero, so strings are made from it with an
// explicit length of 4. These four differ in the third character, the field, which decides how
// many values follow the indices.
const MM_typecode kReal = {'M', 'C', 'R', 'G'};
const MM_typecode kComplex = {'M', 'C', 'C', 'G'};
const MM_typecode kPattern = {'M', 'C', 'P', 'G'};
const MM_typecode kInteger = {'M', 'C', 'I', 'G'};

// One call of read_crd_data: the text to read, the announced count, and the expected result code,
// arrays and stream position.
struct DataCase {
  const char *name;
  const char *field;  // points at one of the codes above
  std::string text;
  // The announced count, passed to the reader as it stands; it may be larger than the number of
  // entries in the text.
  int nz;
  int result;
  std::vector<int> I, J;
  std::vector<double> val;  // 2 * nz slots; unread ones hold kUnsetValue
  // The text still unread in the stream after the call, which pins down where the reader stops.
  const char *rest;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const DataCase &c, std::ostream *os) { *os << c.name; }

const double u = kUnsetValue;
// Indices are stored before the value is read. ShortKeepsWhatWasRead announces 3 entries but holds
// "1 1 1.5" and "2 2", so both index arrays get 1 and 2, only slot 0 of the values is set, and the
// rest stays unset. Complex entries take two value slots each, so entry k sits at 2k and 2k + 1;
// real entries take one, which leaves the upper half of the array untouched.
const DataCase kData[] = {
    {"RealSpreadIrregularly", kReal, "1 1 1.5 2 2\n-2.5e1\n3\n3 0.125\n", 3, 0, {1, 2, 3},
     {1, 2, 3}, {1.5, -25, 0.125, u, u, u}, ""},
    {"RealSkipsWhiteSpaceAfterLastValue", kReal, "1 2 2.5\n\n  next", 1, 0, {1}, {2},
     {2.5, u}, "next"},
    {"ComplexRealPartFirst", kComplex, "1 2 1.5 -2\n2 1 0 1e-3\n", 2, 0, {1, 2}, {2, 1},
     {1.5, -2, 0, 1e-3}, "\n"},
    {"PatternHasNoValues", kPattern, "1 2\n3\n4 \n", 2, 0, {1, 3}, {2, 4}, {u, u, u, u},
     " \n"},
    {"ShortKeepsWhatWasRead", kReal, "1 1 1.5\n2 2\n", 3, MMIO_SHORT_INPUT,
     {1, 2, kUnset}, {1, 2, kUnset}, {1.5, u, u, u, u, u}, ""},
    {"ValueThatIsNoNumber", kReal, "4 5 abc\n", 1, MMIO_SHORT_INPUT, {4}, {5}, {u, u},
     "abc\n"},
    {"IntegerFieldRefusedWithoutReading", kInteger, "1 1 3\n", 1, MMIO_BAD_TYPE, {kUnset},
     {kUnset}, {u, u}, "1 1 3\n"},
};

using sktest::Width;

// A case table run through both index widths: its name, with the width's
// suffix.
template <class Case>
auto cases_of_both_widths(const Case &table) {
  // Combine makes the cross product as tuples with the case at position 0 and the width at
  // position 1; the naming lambdas below depend on that order.
  return ::testing::Combine(::testing::ValuesIn(table), ::testing::ValuesIn(sktest::kWidths));
}
// A generic lambda, because info has a different type in each suite. It looks at tuple elements 0
// and 1 only, so it also serves tuples that carry a path as a third element. The suffix keeps
// names unique when one case runs in several widths.
const auto name_with_width = [](const auto &info) {
  return std::string(std::get<0>(info.param).name) + sktest::width_suffix(std::get<1>(info.param));
};

// A reading case table run through both index widths and both ways of
// reading a stream (stdio_paths.h).
template <class Case>
auto cases_of_widths_and_paths(const Case &table) {
  return ::testing::Combine(::testing::ValuesIn(table), ::testing::ValuesIn(sktest::kWidths),
                            ::testing::ValuesIn(kStdioPaths));
}
const auto name_with_width_and_path = [](const auto &info) {
  return name_with_width(info) + path_suffix(std::get<2>(info.param));
};

class CoordinateData
    : public TempFiles,
      public ::testing::WithParamInterface<std::tuple<DataCase, Width, StdioPath>> {
 protected:
  // Set up while the fixture is constructed, so it is in force before the test body opens a stream
  // and lasts until the fixture is destroyed. GoogleTest sets the parameter before construction,
  // which makes GetParam() usable here.
  OnStdioPath path_{std::get<2>(GetParam())};
};

// Reads one case in one width and by one stdio path, then checks the result code, all three arrays
// in full, and the text left in the stream.
TEST_P(CoordinateData, ReadsEntriesByField) {
  const DataCase c = std::get<0>(GetParam());
  FILE *f = stream(c.text);
  sktest::with_width(std::get<1>(GetParam()), [&](auto index) {
    using Index = decltype(index);
    std::vector<Index> I(c.nz, kUnset), J(c.nz, kUnset);
    // Two slots per entry is what a complex field needs. The same size is used for the other
    // fields, so that a write past their single slot or into an unused array shows up in the
    // comparison.
    std::vector<double> val(2 * c.nz, kUnsetValue);

    // The matrix sizes are passed as 0 and 0 although the cases expect indices up to 5 to be
    // stored: the reader does not hold the indices against the sizes.
    int result =
        MmApi<Index>::read_crd_data(f, 0, 0, c.nz, I.data(), J.data(), val.data(), c.field);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(I, as<Index>(c.I));
    EXPECT_EQ(J, as<Index>(c.J));
    EXPECT_EQ(val, c.val);
  });
  // For the integer field this must be the whole text, since the field has to be refused before a
  // single character is taken from the stream.
  EXPECT_EQ(rest(f), c.rest);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Fields, CoordinateData, cases_of_widths_and_paths(kData),
                         name_with_width_and_path);

// The field changes from call to call on one stream, so entries stop matching lines. Complex takes
// "1 2 1.5 -2"; real takes "3 4 0.5" and leaves the 7; pattern then takes 7 and, across the line
// break, 5. Only the 6 remains, so the last call finds one index and reports short input.
TEST_F(TempFiles, EntryReaderReadsOneEntryAtATime) {
  for (Width width : sktest::kWidths) sktest::with_width(width, [&](auto index) {
    // The loop runs both widths inside one test, so a failure needs the width added to its
    // message.
    SCOPED_TRACE(sktest::width_suffix(width));
    FILE *f = stream("1 2 1.5 -2\n3 4 0.5 7\n5 6\n");
    using Index = decltype(index);
    const auto read_entry = MmApi<Index>::read_crd_entry;
    // Shared by the calls below and not reset between them: a value that survives a call proves
    // that the call did not write it.
    Index i = 0, j = 0;
    double re = 0, im = 0;

    ASSERT_EQ(read_entry(f, &i, &j, &re, &im, kComplex), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(j, 2);
    EXPECT_EQ(re, 1.5);
    EXPECT_EQ(im, -2);
    ASSERT_EQ(read_entry(f, &i, &j, &re, &im, kReal), 0);
    EXPECT_EQ(re, 0.5);
    EXPECT_EQ(im, -2);  // untouched for real
    // Refusing the field must consume nothing, or the pattern read that follows would not get the
    // 7 as its row.
    EXPECT_EQ(read_entry(f, &i, &j, &re, &im, kInteger), MMIO_BAD_TYPE);
    ASSERT_EQ(read_entry(f, &i, &j, &re, &im, kPattern), 0);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(j, 5);
    EXPECT_EQ(re, 0.5);  // untouched for pattern
    EXPECT_EQ(read_entry(f, &i, &j, &re, &im, kPattern), MMIO_SHORT_INPUT);
    std::fclose(f);
  });
}

// One whole file given to read_crd. A nonzero result and arrays being handed out are independent:
// a file cut short among its entries gives both.
struct FileCase {
  const char *name;
  std::string text;
  int result;
  bool arrays;  // whether arrays are handed out
};
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

// The cases without arrays fail on the banner, the type or the size line, before the number of
// entries is accepted. FewerEntriesThanAnnounced has a good size line, so its arrays come back
// with room for 3 entries and 2 of them filled. Complete has no line break after its last value,
// so the number ends at the end of the file.
const FileCase kFiles[] = {
    {"NoBanner", "MatrixMarket matrix coordinate real general\n1 1 1\n1 1 1\n", MMIO_NO_BANNER, false},
    {"ArrayFormat", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n",
     MMIO_BAD_TYPE, false},
    {"InadmissibleType", "%%MatrixMarket matrix coordinate real hermitian\n1 1 1\n1 1 1\n",
     MMIO_BAD_TYPE, false},
    {"IntegerField", "%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 3\n",
     MMIO_BAD_TYPE, false},
    {"NoSizeLine", "%%MatrixMarket matrix coordinate real general\n% only a comment\n",
     MMIO_SHORT_INPUT, false},
    {"NegativeCount", "%%MatrixMarket matrix coordinate real general\n2 2 -1\n",
     MMIO_SHORT_INPUT, false},
    {"FewerEntriesThanAnnounced",
     "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1.5\n2 2 2.5\n",
     MMIO_SHORT_INPUT, true},
    {"Complete", "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1.5\n2 2 2.5\n3 1 4",
     0, true},
};

class WholeFile : public TempFiles,
                  public ::testing::WithParamInterface<std::tuple<FileCase, Width, StdioPath>> {
 protected:
  OnStdioPath path_{std::get<2>(GetParam())};
};

TEST_P(WholeFile, ReadsOrRefusesAndHandsOutArraysOnlyAfterTheSizeLine) {
  const FileCase c = std::get<0>(GetParam());
  std::string path = file("m.mtx", c.text);
  sktest::with_width(std::get<1>(GetParam()), [&](auto index) {
    using Index = decltype(index);
    // The pointers start as null so that the checks below can tell whether the reader handed out
    // arrays.
    Index M = 0, N = 0, nz = 0;
    Index *I = nullptr, *J = nullptr;
    double *val = nullptr;
    MM_typecode code;

    int result = MmApi<Index>::read_crd(path.c_str(), &M, &N, &nz, &I, &J, &val, code);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(I != nullptr, c.arrays);
    EXPECT_EQ(J != nullptr, c.arrays);
    EXPECT_EQ(val != nullptr, c.arrays);
    if (c.arrays) {
      // Entries never read hold zero.
      EXPECT_EQ(M, 3);
      EXPECT_EQ(nz, 3);
      // With 3 entries announced and 2 present, result is nonzero and the third slot must read 0
      // in each array; for the complete file it holds the entry 3 1 4.
      EXPECT_EQ((std::vector<Index>(I, I + 3)), (std::vector<Index>{1, 2, result ? 0 : 3}));
      EXPECT_EQ((std::vector<Index>(J, J + 3)), (std::vector<Index>{1, 2, result ? 0 : 1}));
      EXPECT_EQ((std::vector<double>(val, val + 3)),
                (std::vector<double>{1.5, 2.5, result ? 0.0 : 4.0}));
    }
    // The arrays are the caller's to free even when the read failed. In the refused cases the
    // pointers are null, which std::free accepts.
    std::free(I);
    std::free(J);
    std::free(val);
  });
}

INSTANTIATE_TEST_SUITE_P(Files, WholeFile, cases_of_widths_and_paths(kFiles),
                         name_with_width_and_path);

// A file that cannot be opened has a result code of its own, apart from the format errors. The
// output variables are uninitialised here, so nothing after the call may look at them or free
// them.
TEST_F(TempFiles, WholeFileReaderReportsMissingFile) {
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;

  EXPECT_EQ(mm_read_mtx_crd((dir_ + "/absent.mtx").c_str(), &M, &N, &nz, &I, &J, &val, code),
            MMIO_OPEN_FAILED);
}

// Standard input and pipes, read through both ways of reading a stream. A
// read that stops early leaves the FIFO's writer to fail on its own, not to
// end the test program with SIGPIPE.
class WholeFileInput : public TempFiles, public ::testing::WithParamInterface<StdioPath> {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    // With SIGPIPE ignored, writing to a FIFO whose reader has gone returns an error to the
    // writing thread. The old handler is kept because signal dispositions belong to the whole
    // process, and TearDown puts it back.
    old_handler_ = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::signal(SIGPIPE, old_handler_);
    TempFiles::TearDown();
  }
  // A member, so it is constructed before SetUp runs and destroyed after TearDown.
  OnStdioPath path_{GetParam()};
  void (*old_handler_)(int) = SIG_DFL;
};

// The name "stdin" makes the reader use the standard input stream instead of opening a file. The
// stream must still be usable afterwards, because rest() goes on reading from it.
TEST_P(WholeFileInput, ReadsStandardInputAndLeavesItOpen) {
  std::string path = file("in.mtx",
                          "%%MatrixMarket matrix coordinate pattern general\n"
                          "2 2 2\n1 2\n2 1\ntail\n");
  // Puts the file behind the process's own stdin stream; the previous standard input is not
  // restored afterwards.
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;

  ASSERT_EQ(mm_read_mtx_crd("stdin", &M, &N, &nz, &I, &J, &val, code), 0);

  EXPECT_EQ(std::string(code, 4), "MCPG");
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(I[1], 2);
  EXPECT_EQ(J[1], 1);
  // A pattern matrix has no values, so the reader sets the pointer to null and only the two index
  // arrays need freeing.
  EXPECT_EQ(val, nullptr);
  // Reading stops right after the last index: the line break that ends the entry is still in the
  // stream.
  EXPECT_EQ(rest(stdin), "\ntail\n");
  std::free(I);
  std::free(J);
}

// Pipes (here a FIFO, written by another thread) read whole, by name and as
// standard input, through the reader's larger buffer: the entries of the
// same text in a regular file, and standard input left just after them.
TEST_P(WholeFileInput, ReadsPipesByNameAndAsStandardInput) {
  const int n = 100000;  // about 3 MB: the buffer is refilled several times
  std::string text = "%%MatrixMarket matrix coordinate real general\n" +
                     std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n) + "\n";
  char line[64];
  for (int k = 0; k < n; ++k) {
    // Seventeen significant digits restore a double exactly. Rows count up while columns cycle
    // from 1 to 97: k = 100 gives row 101, column 4 and a value near -9963. An entry lost or
    // repeated at a buffer boundary therefore changes the arrays.
    std::snprintf(line, sizeof line, "%d %d %.17g\n", k + 1, k % 97 + 1, k * 0.37 - 1e4);
    text += line;
  }
  text += "tail\n";
  // The reference result. The reads through the FIFO are compared with it as a whole, result code
  // included.
  const Read regular = read_file(file("regular.mtx", text));
  ASSERT_EQ(regular.code, 0);
  ASSERT_EQ(regular.val.size(), size_t{n});

  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, and a pipe holds far less than this
  // text, so writing and reading have to run at the same time.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  EXPECT_TRUE(read_file(fifo) == regular);
  // The first writer must finish before the second starts, or two writers would feed the same
  // FIFO. The thread also uses text and fifo by reference, so it has to end while they still
  // exist.
  writer.join();

  writer = std::thread([&] { std::ofstream(fifo, std::ios::binary) << text; });
  // Blocks until the writer thread has opened its end of the FIFO.
  ASSERT_NE(std::freopen(fifo.c_str(), "r", stdin), nullptr);
  EXPECT_TRUE(read_file("stdin") == regular);
  // A pipe cannot be rewound, so whatever the reader's buffer took beyond the last entry would be
  // lost to later reads; the tail must still arrive. Reading to the end also lets the writer
  // finish before the join.
  EXPECT_EQ(rest(stdin), "tail\n");
  writer.join();
}

// The parameter here is a plain StdioPath and not a tuple, so the shared naming lambdas do not
// fit.
INSTANTIATE_TEST_SUITE_P(Paths, WholeFileInput, ::testing::ValuesIn(kStdioPaths),
                         [](const auto &info) { return path_name(info.param); });

// The arrays of a large file are asked for as huge pages, where the system
// has them (their first touches are a large share of a read): the memory
// of the values array carries the advice, and every entry reads right.
TEST_F(TempFiles, WholeFileReaderAsksForHugePagesForLargeArrays) {
  // Being able to open this file is taken as the sign that the kernel supports transparent huge
  // pages.
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "no transparent huge pages on this system";
  const int n = 600000;  // 4.8 MB of values: at least one whole 2 MB page
  std::string text = "%%MatrixMarket matrix coordinate real general\n" +
                     std::to_string(n) + " 1 " + std::to_string(n) + "\n";
  // Entry k is row k + 1, column 1, value k + 0.5, so k = 2 gives "3 1 2.5". All these values are
  // exact in binary and can be compared with == below.
  for (int k = 0; k < n; ++k) text += std::to_string(k + 1) + " 1 " + std::to_string(k) + ".5\n";
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;
  ASSERT_EQ(mm_read_mtx_crd(file("large.mtx", text).c_str(), &M, &N, &nz, &I, &J, &val, code), 0);
  int wrong = 0;
  // Counts the wrong entries and checks the count once, instead of running a check for each of
  // 600000 entries. The || binds tighter than +=, so an entry adds at most 1 however many of its
  // parts are wrong.
  for (int k = 0; k < n; ++k) wrong += I[k] != k + 1 || J[k] != 1 || val[k] != k + 0.5;
  EXPECT_EQ(wrong, 0);

  // The mapping that holds the middle of the values, and its flags ("hg":
  // advised for huge pages).
  const auto middle = reinterpret_cast<std::uintptr_t>(val + n / 2);
  std::ifstream maps("/proc/self/smaps");
  std::string line, flags;
  bool inside = false;
  while (std::getline(maps, line)) {
    unsigned long lo, hi;
    // A header line with an address range opens each mapping and the lines after it describe that
    // mapping, so inside holds until the next header. Both numbers must match: a line such as
    // "AnonHugePages:" starts with a hexadecimal digit and would convert one.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2)
      inside = lo <= middle && middle < hi;
    if (inside && line.rfind("VmFlags:", 0) == 0) flags = line;
  }
  // The spaces on both sides keep "hg" from matching inside another word, and the space added at
  // the end lets it match as the last flag on the line.
  EXPECT_NE((flags + " ").find(" hg "), std::string::npos) << flags;
  std::free(I);
  std::free(J);
  std::free(val);
}

// Returns the physical memory the process now occupies, or 0 when the file cannot be read, since
// the counters then keep their initial values.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  // The first two numbers are the total and the resident size, both counted in pages, hence the
  // multiplication by the page size.
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// After a short read, the elements of the entries never read cost no memory
// until written: reading all of them, and writing one value in every 2 MB,
// adds about what the entries read take and a page per write (a huge page
// there takes 2 MB at its first write, or even at a read).
TEST_F(TempFiles, ArraysLeftUnwrittenByAShortReadCostNoMemoryUntilWritten) {
  if (!std::ifstream("/proc/self/statm")) GTEST_SKIP() << "no /proc/self/statm";
  const int announced = 64 << 20;  // 512 MB of values, 256 MB per index array
  const int present = 100000;      // 2 MB of text: read by several threads
  std::string text = "%%MatrixMarket matrix coordinate real general\n10 10 " +
                     std::to_string(announced) + "\n";
  for (int k = 0; k < present; ++k) text += std::to_string(k % 10 + 1) + " 2 0.25\n";
  const std::string path = file("short.mtx", text);
  // Taken after the text has been built and written out, so that the difference covers the read
  // and the accesses below but not the preparation.
  const long before = resident_bytes();
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;
  ASSERT_EQ(mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &val, code), MMIO_SHORT_INPUT);
  ASSERT_EQ(nz, announced);
  long sum = 0;
  double values = 0;
  // Runs over all announced entries, not just those present. Reading a private page that was never
  // written maps the kernel's shared zero page, which adds nothing to resident memory.
  for (int k = 0; k < nz; ++k) {
    sum += I[k] + J[k];
    values += val[k];
  }
  // The step is 2097152 / 8 = 262144 values, which makes 256 writes from slot 100000 up to the
  // end. At 4 KB a page that is 1 MB; with a huge page behind each write it would be about 512 MB.
  for (int k = present; k < nz; k += (2 << 20) / sizeof(double)) val[k] = 1;
  const long added = resident_bytes() - before;
  // Rows repeat 1 to 10, which sum to 55, over 10000 rounds: 550000. The columns add 2 for each of
  // 100000 entries, giving 750000 in total, so the slots never read must contribute zero.
  EXPECT_EQ(sum, 55L * (present / 10) + 2L * present);
  EXPECT_EQ(values, 0.25 * present);
  // The entries present take 1.6 MB and the scattered writes about 1 MB; the rest of the 48 MB is
  // slack for whatever else the read uses. Arrays that were fully resident would take 1 GB.
  EXPECT_LT(added, 48L << 20) << "resident bytes added by the read and the writes";
  std::free(I);
  std::free(J);
  std::free(val);
}

// Values that "%20.16g" writes exactly enough to be read back unchanged.
struct RoundTrip {
  const char *name;
  const char *field;
  // Values for the four entries the test writes: four for real, eight for complex as pairs of real
  // and imaginary part, and none for pattern.
  std::vector<double> val;
};
void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

const RoundTrip kRoundTrips[] = {
    {"Real", kReal, {0.5, -3.25, 1e-300, 6.02214076e23}},
    {"Complex", kComplex, {0.5, -1, 2.75, 0, -0.125, 1e10, 3, 4}},
    {"Pattern", kPattern, {}},
};

class WriteThenRead : public TempFiles,
                      public ::testing::WithParamInterface<std::tuple<RoundTrip, Width>> {};

// Writes four entries, reads the file back in the same index width, and expects the type code,
// sizes, order and values unchanged.
TEST_P(WriteThenRead, GivesBackWhatWasWritten) {
  const RoundTrip c = std::get<0>(GetParam());
  // The target exists already, as an empty file, so the writer has to put its output over an
  // existing file.
  std::string path = file("out.mtx", "");
  sktest::with_width(std::get<1>(GetParam()), [&](auto index) {
    using Index = decltype(index);
    // The entries are sorted neither by row nor by column, which shows that file order is kept.
    // The sizes 4 and 5 differ so that swapped dimensions would be noticed.
    const std::vector<Index> I = {1, 3, 2, 4}, J = {2, 1, 4, 4};
    Index M, N, nz, *rI, *rJ;
    double *rval;
    MM_typecode code;

    // A pattern matrix is written with a null values pointer, and reading it back gives a null
    // pointer as well.
    ASSERT_EQ(MmApi<Index>::write_crd(path.c_str(), 4, 5, 4, I.data(), J.data(),
                                      c.val.empty() ? nullptr : c.val.data(), c.field),
              0);
    ASSERT_EQ(MmApi<Index>::read_crd(path.c_str(), &M, &N, &nz, &rI, &rJ, &rval, code), 0);

    EXPECT_EQ(std::string(code, 4), std::string(c.field, 4));
    EXPECT_EQ(M, 4);
    EXPECT_EQ(N, 5);
    EXPECT_EQ(std::vector<Index>(rI, rI + nz), I);
    EXPECT_EQ(std::vector<Index>(rJ, rJ + nz), J);
    if (c.val.empty())
      EXPECT_EQ(rval, nullptr);
    else
      EXPECT_EQ(std::vector<double>(rval, rval + c.val.size()), c.val);
    std::free(rI);
    std::free(rJ);
    std::free(rval);
  });
}

INSTANTIATE_TEST_SUITE_P(Fields, WriteThenRead, cases_of_both_widths(kRoundTrips),
                         name_with_width);

// Compares the exact bytes of the output and the state each refused or failed write leaves behind.
TEST_F(TempFiles, WriterLaysOutLinesAndRefusesOtherFields) {
  for (Width width : sktest::kWidths) sktest::with_width(width, [&](auto index) {
    SCOPED_TRACE(sktest::width_suffix(width));
    using Index = decltype(index);
    const auto write = MmApi<Index>::write_crd;
    const Index I[] = {3}, J[] = {1};
    const double val[] = {0.5};
    // Object, format and field are blank, so no banner can be made from this code.
    const MM_typecode cleared = {' ', ' ', ' ', 'G'};
    std::string real = dir_ + "/real.mtx", integer = dir_ + "/int.mtx",
                untyped = dir_ + "/none.mtx";

    EXPECT_EQ(write(real.c_str(), 3, 3, 1, I, J, val, kReal), 0);
    // Both calls give the same result code but leave different things behind. A known field whose
    // entries cannot be written fails after the banner and size line are out; a code without a
    // field fails before a file exists.
    EXPECT_EQ(write(integer.c_str(), 3, 3, 1, I, J, val, kInteger), MMIO_BAD_TYPE);
    EXPECT_EQ(write(untyped.c_str(), 3, 3, 1, I, J, val, cleared), MMIO_BAD_TYPE);
    // Writing to /dev/full fails with "no space left on device". Buffered output may meet that
    // error only when it is flushed, so the writer has to check the flush as well as the writes.
    EXPECT_EQ(write("/dev/full", 3, 3, 1, I, J, val, kReal), MMIO_WRITE_FAILED);
    EXPECT_EQ(write((dir_ + "/no/such/dir").c_str(), 3, 3, 1, I, J, val, kReal),
              MMIO_WRITE_FAILED);

    // Values are written with "%20.16g" after one separating space, so 0.5 is padded on the left
    // to a width of 20.
    EXPECT_EQ(contents(real),
              "%%MatrixMarket matrix coordinate real general\n3 3 1\n3 1                  0.5\n");
    EXPECT_EQ(contents(integer), "%%MatrixMarket matrix coordinate integer general\n3 3 1\n");
    // Opening for reading does not create a file, so null here means that the refused write made
    // none.
    EXPECT_EQ(std::fopen(untyped.c_str(), "r"), nullptr);
  });
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // directory_iterator visits entries in an unspecified order, so they are sorted to compare equal
  // to an expected list.
  std::sort(names.begin(), names.end());
  return names;
}

// Tells writing in place from replacing: a file written in place keeps its inode number, and one
// renamed over the old gets another. Follows symbolic links, and returns 0 when the file cannot be
// examined.
ino_t inode_of(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What the writer produces for a 1 by 1 real matrix with the single entry 0.5. The tests below
// compare against it to see that the new content has arrived in full.
const char kOneEntry[] =
    "%%MatrixMarket matrix coordinate real general\n1 1 1\n1 1                  0.5\n";

// Makes one write fail halfway and checks that the old file is untouched, then lets a small write
// succeed among stale temporary files and checks that it replaces the content and keeps the mode.
TEST_F(TempFiles, WriterReplacesAFileOnlyWhenAllOfItWasWritten) {
  const std::string target = file("m.mtx", "old text\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // Each entry makes a line of 25 bytes, so the output is about 500 KB and passes the 4096 byte
  // limit early.
  const int n = 20000;
  std::vector<int> I(n, 1), J(n, 1);
  std::vector<double> val(n, 0.5);

  // A file size limit makes a write fail part of the way, as a full disk does.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old soft limit can be
  // set again without privileges.
  small.rlim_cur = 4096;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write fails with an error instead, and that is the case under test.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int cut = mm_write_mtx_crd(target.c_str(), 1, 1, n, I.data(), J.data(), val.data(), kReal);
  // The limit holds for every file the process writes, so it is lifted before the checks, whose
  // messages may themselves go to a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(cut, MMIO_WRITE_FAILED);
  // The failed output went to a separate file, so the target still has its old text, and the
  // listing below shows that the partial file was removed.
  EXPECT_EQ(contents(target), "old text\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"m.mtx"});

  // New files left by a killed program with this one's process number take
  // none of the names this one would choose first; they stay.
  std::vector<std::string> names = {"m.mtx"};
  // Occupies the names .m.mtx.<process number>.0.tmp to .63.tmp, so the writer must get past names
  // that are already taken. The substr drops the folder and the slash to leave the bare name.
  for (int k = 0; k < 64; ++k)
    names.push_back(file(".m.mtx." + std::to_string(getpid()) + "." + std::to_string(k) + ".tmp",
                         "stale\n")
                        .substr(dir_.size() + 1));
  std::sort(names.begin(), names.end());

  EXPECT_EQ(mm_write_mtx_crd(target.c_str(), 1, 1, 1, I.data(), J.data(), val.data(), kReal), 0);
  EXPECT_EQ(contents(target), kOneEntry);
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask removes the file type bits. The mode must come from the replaced file and not from
  // the process's umask.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The 64 stale files are still there, and the writer's own temporary file is not.
  EXPECT_EQ(names_in(dir_), names);
}

// A failed write loses its bytes even when later writes and the flush
// succeed: such a file is never committed.
TEST_F(TempFiles, ReplacingFileIsNotCommittedAfterAnyFailedOperation) {
  // The write itself succeeds and only the stream's error indicator is set afterwards, so commit
  // has to look at that indicator and not just at the outcome of its own flush.
  const std::string target = file("m.mtx", "old\n");
  mmio_detail::ReplacingFile out(target.c_str());
  ASSERT_NE(out.stream(), nullptr);
  std::fputs("new\n", out.stream());
  // Reading a stream opened for writing fails and sets its error indicator.
  EXPECT_EQ(std::fgetc(out.stream()), EOF);

  EXPECT_FALSE(out.commit());
  EXPECT_EQ(contents(target), "old\n");
  // out is still in scope here, so the new file must be gone from the folder as soon as commit has
  // failed, not only when the object is destroyed.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"m.mtx"});
}

// A POSIX ACL as the system keeps it in system.posix_acl_access or
// system.posix_acl_default: version 2, then entries of tag, permissions and
// id, sorted by tag.
struct AclEntry {
  // Eight bytes per entry. The id matters only for entries that name a user or group; the others
  // carry kNoId.
  uint16_t tag, perm;
  uint32_t id;
};
std::string posix_acl(std::initializer_list<AclEntry> entries) {
  std::string blob(4, '\0');
  // The header is the version as a 32-bit number with its low byte first, which makes it 2, 0, 0,
  // 0. The ACL of five entries used below is thus 4 + 5 * 8 = 44 bytes long.
  blob[0] = 2;
  for (const AclEntry &e : entries) {
    char bytes[8];
    // Each field is copied to a fixed offset, so the blob does not depend on how the compiler lays
    // out AclEntry.
    std::memcpy(bytes, &e.tag, 2);
    std::memcpy(bytes + 2, &e.perm, 2);
    std::memcpy(bytes + 4, &e.id, 4);
    blob.append(bytes, 8);
  }
  return blob;
}
constexpr uint32_t kNoId = 0xffffffff;
// The values rise in the order in which the entries must appear, so listing entries in this order
// keeps an ACL sorted by tag.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;

// The value of an extended attribute, or "(none)".
std::string attribute(const std::string &path, const char *name) {
  // A value longer than this makes getxattr fail and would be reported as "(none)"; the attributes
  // used here are far shorter.
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  // Built with its length, because an ACL blob contains zero bytes that would end a C string
  // early.
  return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// Replacing a file keeps all that its bytes are not: owner, group, mode,
// extended attributes and ACL (owner rw, user 4242 rw, owning group r, mask
// rw: the mode's group bits are the mask's). A file without an ACL gets none
// from its folder's default ACL.
TEST_F(TempFiles, ReplacingKeepsGroupModeAttributesAndAcl) {
  const int I[] = {1}, J[] = {1};
  const double val[] = {0.5};
  const std::string target = file("kept.mtx", "old\n");
  // The size 3 leaves out the terminating zero. Not all file systems take user attributes, and
  // without them there is nothing to test.
  if (setxattr(target.c_str(), "user.origin", "lab", 3, 0) != 0)
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  const std::string acl = posix_acl({{kUserObj, 6, kNoId}, {kUser, 6, 4242},
                                     {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
  // Only root may give a file to an arbitrary group. The uid -1 leaves the owner as it is. This
  // comes before the first stat, so that the changed group is part of what must be kept.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(target.c_str(), static_cast<uid_t>(-1), 4343), 0);
  }
  struct stat before, after;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0660u);

  EXPECT_EQ(mm_write_mtx_crd(target.c_str(), 1, 1, 1, I, J, val, kReal), 0);

  EXPECT_EQ(contents(target), kOneEntry);
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(attribute(target, "user.origin"), "lab");
  EXPECT_EQ(attribute(target, "system.posix_acl_access"), acl);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept.mtx"});

  const std::string folder = dir_ + "/inherits";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string inherited = posix_acl({{kUserObj, 7, kNoId}, {kUser, 7, 4242},
                                           {kGroupObj, 7, kNoId}, {kMask, 7, kNoId},
                                           {kOther, 7, kNoId}});
  // A file newly created in this folder inherits these entries, including the writer's temporary
  // file, so the writer has to remove them for a target that has no ACL.
  ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(),
                     inherited.size(), 0),
            0);
  // Made outside the folder, so that it has no ACL of its own.
  const std::string plain = folder + "/plain.mtx";
  ASSERT_EQ(std::rename(file("plain.mtx", "old\n").c_str(), plain.c_str()), 0);
  // Sets the mode outright, so that the expected value does not depend on the umask.
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);

  EXPECT_EQ(mm_write_mtx_crd(plain.c_str(), 1, 1, 1, I, J, val, kReal), 0);

  EXPECT_EQ(contents(plain), kOneEntry);
  ASSERT_EQ(stat(plain.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  // Had the inherited ACL stayed, the named user 4242 would have an entry on a file that gave it
  // none before.
  EXPECT_EQ(attribute(plain, "system.posix_acl_access"), "(none)");
}

// Where the new file cannot be given the old one's group (a user not in
// that group), the file is written in place: never left more open.
TEST_F(TempFiles, AFileWhoseGroupANewFileCannotHaveIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string folder = dir_ + "/shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  // Lets the other user pass through the temporary folder to reach the shared one.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The mode given to mkdir is reduced by the umask, so it is set again in full. The other user
  // must be able to create files here, or the writer would go in place for a different reason than
  // the group.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string target = folder + "/theirs.mtx";
  ASSERT_EQ(std::rename(file("theirs.mtx", "old\n").c_str(), target.c_str()), 0);
  // The child will act as the owner, 65534, but not as a member of group 4343. It may write the
  // file, yet may not give a new file that group.
  ASSERT_EQ(chown(target.c_str(), 65534, 4343), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const ino_t inode = inode_of(target);

  // Giving up root cannot be undone, so the write runs in a child process and the parent keeps its
  // identity for the checks.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int I[] = {1}, J[] = {1};
    const double val[] = {0.5};
    // The order matters: after setuid the process may no longer change its groups. Exit status 3
    // stands for a failed change of user and 4 for a failed write. _exit skips the exit handlers
    // and the flushing of output buffers copied from the parent.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(mm_write_mtx_crd(target.c_str(), 1, 1, 1, I, J, val, kReal) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(contents(target), kOneEntry);
  EXPECT_EQ(info.st_gid, 4343u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The same inode shows that the content was written into the existing file, which is also why
  // its group and mode could stay.
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"theirs.mtx"});
}

// A name that fits its folder can be written however long: the new file's
// name is cut to fit.
TEST_F(TempFiles, WriterWritesNamesUpToTheLongestAFolderTakes) {
  const int I[] = {1}, J[] = {1};
  const double val[] = {0.5};
  // Names on common Linux file systems end at 255 bytes. A temporary name of the form used above,
  // with the process number and a counter, adds at least 9 characters, so it fits in full for 200
  // but has to be cut for 255.
  for (size_t length : {200, 240, 255}) {
    const std::string name = std::string(length - 4, 'n') + ".mtx";
    // The first pass creates the file and the second finds it there, so both a new and an existing
    // target are tried at each length.
    for (bool exists : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (exists ? ", replaced" : ", new"));
      EXPECT_EQ(mm_write_mtx_crd((dir_ + "/" + name).c_str(), 1, 1, 1, I, J, val, kReal), 0);
      EXPECT_EQ(contents(dir_ + "/" + name), kOneEntry);
      EXPECT_EQ(names_in(dir_), std::vector<std::string>{name});
    }
    // Cleared away so that the listing for the next length again has a single name.
    std::remove((dir_ + "/" + name).c_str());
  }
}

// What replacing would change beyond the bytes is written in place instead:
// the named file of a link, a file with a second hard link, a file of
// another owner, a file in a folder that takes no new file.
TEST_F(TempFiles, WriterWritesThroughLinksAndInPlaceWhereReplacingWouldChangeMore) {
  const int I[] = {1}, J[] = {1};
  const double val[] = {0.5};
  const auto write = [&](const std::string &name) {
    return mm_write_mtx_crd(name.c_str(), 1, 1, 1, I, J, val, kReal);
  };

  const std::string named = file("named.mtx", "old\n"), link = dir_ + "/link.mtx";
  // The link's target is relative to the folder of the link, so the writer must resolve it from
  // there and not from the working directory.
  ASSERT_EQ(symlink("named.mtx", link.c_str()), 0);
  EXPECT_EQ(write(link), 0);
  struct stat info;
  // lstat looks at the link itself: replacing by name would have turned it into a regular file and
  // left named.mtx with the old text.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(contents(named), kOneEntry);

  const std::string first = file("first.mtx", "old\n"), second = dir_ + "/second.mtx";
  // The global qualifier is needed because the local string named link hides the function.
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  const ino_t shared = inode_of(first);
  EXPECT_EQ(write(first), 0);
  // Renaming a new file over the first name would separate the two links and leave the second with
  // the old text. An unchanged inode means that both names show the new content.
  EXPECT_EQ(inode_of(first), shared);
  EXPECT_EQ(contents(second), kOneEntry);

  // Handing a file to another owner takes root, so other users skip this part.
  if (geteuid() == 0) {
    const std::string theirs = file("theirs.mtx", "old\n");
    ASSERT_EQ(chown(theirs.c_str(), 12345, 12345), 0);
    const ino_t before = inode_of(theirs);
    EXPECT_EQ(write(theirs), 0);
    ASSERT_EQ(stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_ino, before);
    EXPECT_EQ(contents(theirs), kOneEntry);
  }

  // The folder refuses new files to the writer, which may write the file:
  // as root that takes another user, in a child process (no entries, so
  // that the child starts no threads).
  const std::string locked = dir_ + "/locked", inside = locked + "/m.mtx";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::ofstream(inside) << "old\n";
  // Root is not held back by permission bits. A root run therefore makes the folder root's and the
  // file nobody's and writes as nobody; any other user just takes the write permission off the
  // folder.
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chown(inside.c_str(), nobody, nobody), 0);
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  }
  const ino_t before = inode_of(inside);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, since setuid gives up the right to do it. Status 100 marks a
    // failed switch, so that the parent can tell it from a result of the writer.
    if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(100);
    _exit(mm_write_mtx_crd(inside.c_str(), 1, 1, 0, I, J, val, kReal));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Done before the checks that can end the test early, so that the folder can be emptied again
  // whatever the outcome.
  chmod(locked.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(inode_of(inside), before);
  EXPECT_EQ(contents(inside), "%%MatrixMarket matrix coordinate real general\n1 1 0\n");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"m.mtx"});
}

TEST(WholeFileWriter, WritesToStandardOutput) {
  const int I[] = {1, 2}, J[] = {2, 2};

  ::testing::internal::CaptureStdout();
  // The name "stdout" selects the standard output stream. Pattern lines consist of the two indices
  // alone, so a null values pointer is accepted.
  int result = mm_write_mtx_crd("stdout", 2, 2, 2, I, J, nullptr, kPattern);
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "%%MatrixMarket matrix coordinate pattern general\n2 2 2\n1 2\n2 2\n");
}

// An index just past the range of the index type, or far past it (2^32 + 3
// would narrow to 3), or below it, is refused by every reader of that width
// with MMIO_OUT_OF_RANGE: the stream readers, and the whole-file reader on
// a plain and on a compressed file. The entry before it stays stored.
TEST_F(TempFiles, EveryReaderRefusesIndicesOutsideTheRangeOfItsIndexType) {
  // Inputs that do not fit a given width. For 32 bits 2147483648 is one too large and -2147483649
  // one too small; for 64 bits 18446744073709551619 is 2^64 + 3, which would wrap to 3. The number
  // of twenty nines does not fit even an unsigned 64-bit integer.
  struct Refused {
    Width width;
    std::vector<const char *> entries, size_lines;
  } refused[] = {
      {Width::k32,
       {"2147483648 1 2.5\n", "4294967299 1 2.5\n", "1 4294967299 2.5\n",
        "1 -2147483649 2.5\n", "1 99999999999999999999 2.5\n"},
       {"2147483648 3 1\n", "3 4294967299 1\n", "3 3 4294967299\n"}},
      {Width::k64,
       {"9223372036854775808 1 2.5\n", "18446744073709551619 1 2.5\n",
        "1 -9223372036854775809 2.5\n", "1 99999999999999999999 2.5\n"},
       {"9223372036854775808 3 1\n", "3 18446744073709551619 1\n",
        "3 3 -9223372036854775809\n"}},
  };
  // Announces two entries and supplies a good first one, so each refusal happens at the second
  // entry, with something already stored.
  const std::string head = "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 2 0.5\n";
  for (const Refused &r : refused) sktest::with_width(r.width, [&](auto index) {
    using Index = decltype(index);
    using Api = MmApi<Index>;
    for (const char *entry : r.entries) {
      SCOPED_TRACE(entry);
      const std::string text = head + entry;
      MM_typecode code;
      Index M, N, nz;
      FILE *f = stream(text);
      ASSERT_EQ(mm_read_banner(f, code), 0);
      ASSERT_EQ(Api::read_crd_size(f, &M, &N, &nz), 0);
      Index I[2] = {kUnset, kUnset}, J[2] = {kUnset, kUnset};
      double val[2] = {kUnsetValue, kUnsetValue};
      EXPECT_EQ(Api::read_crd_data(f, M, N, nz, I, J, val, code), MMIO_OUT_OF_RANGE);
      EXPECT_EQ(I[0], 1);
      EXPECT_EQ(J[0], 2);
      // Nothing may be stored as the second value, even though the text has a readable 2.5 after
      // the refused index.
      EXPECT_EQ(val[1], kUnsetValue);
      std::fclose(f);

      // The first stream has been used up, so the single-entry reader starts again from the banner
      // of a fresh one.
      f = stream(text);
      ASSERT_EQ(mm_read_banner(f, code), 0);
      ASSERT_EQ(Api::read_crd_size(f, &M, &N, &nz), 0);
      double re, im;
      EXPECT_EQ(Api::read_crd_entry(f, &I[0], &J[0], &re, &im, code), 0);
      EXPECT_EQ(Api::read_crd_entry(f, &I[1], &J[1], &re, &im, code), MMIO_OUT_OF_RANGE);
      std::fclose(f);

      for (const std::string &path : {file("m.mtx", text), file("m.mtx.gz", gzip(text))}) {
        BasicRead<Index> whole = read_file<Index>(path);
        EXPECT_EQ(whole.code, MMIO_OUT_OF_RANGE) << path;
        // The size line was acceptable, so the arrays come back with the announced length of 2 in
        // spite of the error.
        ASSERT_EQ(whole.I.size(), 2u);
        EXPECT_EQ(whole.I[0], 1);
        EXPECT_EQ(whole.val[0], 0.5);
      }
    }
    // Puts the oversized number into rows, columns and count in turn. An entry follows each size
    // line, so running out of input cannot be the cause of the refusal.
    for (const char *size_line : r.size_lines) {
      const std::string text =
          std::string("%%MatrixMarket matrix coordinate real general\n") + size_line + "1 1 1\n";
      EXPECT_EQ(read_file<Index>(file("s.mtx.gz", gzip(text))).code, MMIO_OUT_OF_RANGE)
          << size_line;
      EXPECT_EQ(read_file<Index>(file("s.mtx", text)).code, MMIO_OUT_OF_RANGE) << size_line;
    }
  });
}

// A 3000000000 x 4294967299 matrix, with indices up to the limits of
// int64_t: the 64-bit readers read it exactly, by every path (a stream read
// in place, a pipe, one entry at a time, a whole plain or compressed file);
// the 32-bit readers refuse its size line.
const char kBeyondInt[] =
    "%%MatrixMarket matrix coordinate real general\n"
    "3000000000 4294967299 5\n"
    "1 1 0.5\n"
    "2999999999 4294967299 -1.25\n"
    "2147483648 2147483647 3\n"
    "3000000000 4294967298 1e300\n"
    "9223372036854775807 -9223372036854775808 -0\n";
// The last row and column are the limits of int64_t and lie outside the 3000000000 by 4294967299
// matrix. They must still be stored, because only the range of the index type is checked.
const std::vector<int64_t> kBeyondIntRows = {1, 2999999999, 2147483648, 3000000000, INT64_MAX};
const std::vector<int64_t> kBeyondIntColumns = {1, 4294967299, 2147483647, 4294967298,
                                                INT64_MIN};
const std::vector<double> kBeyondIntValues = {0.5, -1.25, 3, 1e300, -0.0};

// Compares bytes because == takes -0.0 and 0.0 as equal and would not notice a lost sign. The
// sizes are compared first so that memcmp stays within both arrays.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(TempFiles, IndicesBeyondIntAreReadExactlyByThe64BitReadersOnly) {
  const std::string path = file("wide.mtx", kBeyondInt);
  // Expects a stream at its start and leaves closing it to the caller, since a file and a pipe are
  // closed differently. A failed ASSERT returns from this lambda only, not from the test.
  const auto read_stream = [&](FILE *f, const char *what) {
    SCOPED_TRACE(what);
    MM_typecode code;
    int64_t M, N, nz;
    ASSERT_EQ(mm_read_banner(f, code), 0);
    ASSERT_EQ(mm_read_mtx_crd_size_64(f, &M, &N, &nz), 0);
    EXPECT_EQ(M, 3000000000);
    EXPECT_EQ(N, 4294967299);
    // Must hold before the read goes on: the arrays below have room for exactly 5 entries.
    ASSERT_EQ(nz, 5);
    std::vector<int64_t> I(5), J(5);
    std::vector<double> val(5);
    EXPECT_EQ(mm_read_mtx_crd_data_64(f, M, N, nz, I.data(), J.data(), val.data(), code), 0);
    EXPECT_EQ(I, kBeyondIntRows);
    EXPECT_EQ(J, kBeyondIntColumns);
    EXPECT_TRUE(same_bits(val, kBeyondIntValues));
  };
  FILE *f = std::fopen(path.c_str(), "r");
  read_stream(f, "file");
  std::fclose(f);
  // The single quotes keep the shell from splitting a path that contains spaces.
  f = popen(("cat '" + path + "'").c_str(), "r");
  read_stream(f, "pipe");
  // A stream from popen is closed with pclose, which also waits for the child process.
  pclose(f);

  f = std::fopen(path.c_str(), "r");
  MM_typecode code;
  int64_t M, N, nz, i, j;
  ASSERT_EQ(mm_read_banner(f, code), 0);
  ASSERT_EQ(mm_read_mtx_crd_size_64(f, &M, &N, &nz), 0);
  for (size_t k = 0; k < 5; ++k) {
    double re = 0, im = 0;
    EXPECT_EQ(mm_read_mtx_crd_entry_64(f, &i, &j, &re, &im, code), 0);
    EXPECT_EQ(i, kBeyondIntRows[k]);
    EXPECT_EQ(j, kBeyondIntColumns[k]);
    EXPECT_TRUE(same_bits({re}, {kBeyondIntValues[k]}));
  }
  std::fclose(f);

  for (const std::string &name : {path, file("wide.mtx.gz", gzip(kBeyondInt))}) {
    SCOPED_TRACE(name);
    const Read64 wide = read_file<int64_t>(name);
    EXPECT_EQ(wide.code, 0);
    EXPECT_EQ(wide.I, kBeyondIntRows);
    EXPECT_EQ(wide.J, kBeyondIntColumns);
    EXPECT_TRUE(same_bits(wide.val, kBeyondIntValues));
    const Read narrow = read_file(name);
    EXPECT_EQ(narrow.code, MMIO_OUT_OF_RANGE);
    // The 32-bit reader stops at the size line, where 3000000000 is already above 2147483647, so
    // no arrays are handed out.
    EXPECT_TRUE(narrow.I.empty());
  }
  f = std::fopen(path.c_str(), "r");
  int narrow_M, narrow_N, narrow_nz;
  ASSERT_EQ(mm_read_banner(f, code), 0);
  EXPECT_EQ(mm_read_mtx_crd_size(f, &narrow_M, &narrow_N, &narrow_nz), MMIO_OUT_OF_RANGE);
  std::fclose(f);
}

// The 64-bit writer writes such indices and sizes as they are, and they
// read back exactly.
TEST_F(TempFiles, WriterRoundTripsIndicesBeyondInt) {
  const std::string path = dir_ + "/wide.mtx";
  ASSERT_EQ(mm_write_mtx_crd_64(path.c_str(), 3000000000, 4294967299, 5, kBeyondIntRows.data(),
                                kBeyondIntColumns.data(), kBeyondIntValues.data(), kReal),
            0);
  // Values fill a width of 20 after the separating space, and the sign of -0 is written out.
  // Indices are not padded, so the lines differ in length.
  EXPECT_EQ(contents(path),
            "%%MatrixMarket matrix coordinate real general\n"
            "3000000000 4294967299 5\n"
            "1 1                  0.5\n"
            "2999999999 4294967299                -1.25\n"
            "2147483648 2147483647                    3\n"
            "3000000000 4294967298               1e+300\n"
            "9223372036854775807 -9223372036854775808                   -0\n");
  const Read64 back = read_file<int64_t>(path);
  EXPECT_EQ(back.code, 0);
  EXPECT_EQ(back.I, kBeyondIntRows);
  EXPECT_EQ(back.J, kBeyondIntColumns);
  EXPECT_TRUE(same_bits(back.val, kBeyondIntValues));
  EXPECT_EQ(read_file(path).code, MMIO_OUT_OF_RANGE);
}

struct UnsymmetricCase {
  const char *name;
  std::string text;
  int result;
  // The exact text expected on standard output and standard error. The word PATH stands for the
  // temporary file's path, which is known only at run time.
  const char *out, *err;
};
void PrintTo(const UnsymmetricCase &c, std::ostream *os) { *os << c.name; }

// A bad banner is reported on standard output, the other failures on standard error. The index
// -2147483648 fits an int but subtracting 1 for the zero-based form would not; 4294967297 is 2^32
// + 1 and would narrow to 1. In the symmetric case the entry 2 1 is not mirrored, so 2 entries
// stay 2.
const UnsymmetricCase kUnsymmetric[] = {
    {"RealSymmetricReadAsStored",
     "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n1 1 2.5\n2 1 -1\n", 0, "", ""},
    {"NoBanner", "%MatrixMarket\n", -1,
     "mm_read_unsymetric: Could not process Matrix Market banner  in file [PATH]\n", ""},
    {"Pattern", "%%MatrixMarket matrix coordinate pattern general\n1 1 1\n1 1\n", -1, "",
     "Sorry, this application does not support Market Market type: "
     "[matrix coordinate pattern general]\n"},
    {"Complex", "%%MatrixMarket matrix coordinate complex hermitian\n1 1 1\n1 1 1 0\n", -1, "",
     "Sorry, this application does not support Market Market type: "
     "[matrix coordinate complex hermitian]\n"},
    {"NoSize", "%%MatrixMarket matrix coordinate real general\n", -1, "",
     "read_unsymmetric_sparse(): could not parse matrix size.\n"},
    {"NegativeCount", "%%MatrixMarket matrix coordinate real general\n1 1 -2\n", -1, "",
     "read_unsymmetric_sparse(): could not parse matrix size.\n"},
    {"FewerEntriesThanAnnounced",
     "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 2.5\n", -1, "",
     "read_unsymmetric_sparse(): could not read entry 2 of 2.\n"},
    {"RowIndexWithoutZeroBasedForm",
     "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 2.5\n-2147483648 1 1\n", -1,
     "", "read_unsymmetric_sparse(): index out of range in entry 2.\n"},
    {"ColumnIndexWithoutZeroBasedForm",
     "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 -2147483648 1\n", -1, "",
     "read_unsymmetric_sparse(): index out of range in entry 1.\n"},
    {"RowIndexBeyondInt",
     "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 2.5\n4294967297 1 1\n", -1,
     "", "read_unsymmetric_sparse(): index out of range in entry 2.\n"},
    {"SizeBeyondInt", "%%MatrixMarket matrix coordinate real general\n3000000000 2 2\n", -1,
     "", "read_unsymmetric_sparse(): a matrix size is out of range.\n"},
};

class Unsymmetric : public TempFiles, public ::testing::WithParamInterface<UnsymmetricCase> {};

TEST_P(Unsymmetric, ReadsZeroBasedOrPrintsWhyNot) {
  const UnsymmetricCase &c = GetParam();
  std::string path = file("m.mtx", c.text);
  // The pointers are left uninitialised on purpose of the checks below: after a failure in one of
  // these cases the reader itself must have set them to null.
  int M = 0, N = 0, nz = 0, *I, *J;
  double *val;

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The values pointer comes before the two index pointers here, unlike in mm_read_mtx_crd.
  int result = mm_read_unsymmetric_sparse(path.c_str(), &M, &N, &nz, &val, &I, &J);
  // Both captures end before the first check, so that GoogleTest's own failure messages are not
  // swallowed.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, c.result);
  std::string expected_out = c.out;
  if (size_t at = expected_out.find("PATH"); at != std::string::npos)
    expected_out.replace(at, 4, path);
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(err, c.err);
  if (result == 0) {
    // One case succeeds, with the entries 1 1 and 2 1. Each index is lowered by one, so the rows
    // become 0 and 1 and the columns 0 and 0.
    EXPECT_EQ((std::vector<int>(I, I + nz)), (std::vector<int>{0, 1}));
    EXPECT_EQ((std::vector<int>(J, J + nz)), (std::vector<int>{0, 0}));
    EXPECT_EQ((std::vector<double>(val, val + nz)), (std::vector<double>{2.5, -1}));
  } else {
    EXPECT_EQ(I, nullptr);
    EXPECT_EQ(J, nullptr);
    EXPECT_EQ(val, nullptr);
  }
  std::free(I);
  std::free(J);
  std::free(val);
}

INSTANTIATE_TEST_SUITE_P(Files, Unsymmetric, ::testing::ValuesIn(kUnsymmetric),
                         [](const auto &info) { return std::string(info.param.name); });

// A file that cannot be opened returns -1 like the other failures but prints nothing. The output
// variables are not looked at, because they were never initialised.
TEST(UnsymmetricReader, MissingFileFailsSilently) {
  int M, N, nz, *I, *J;
  double *val;

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int result = mm_read_unsymmetric_sparse("/nonexistent/m.mtx", &M, &N, &nz, &val, &I, &J);

  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, -1);
}

}  // namespace
