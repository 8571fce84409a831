/*
 * Checks the functions that read and write the size line of a matrix file, in their int and 64-bit
 * forms. The coordinate reader runs from a table, with each row crossed with both index widths and
 * both stream paths. The array reader and the size-line writers have plain tests of their own.
 * Each text becomes a temporary file opened as a stream. A reading test compares the result code
 * and the stored sizes, and the table cases also compare the text left in the stream, since the
 * entries are read from that point on.
 */
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "mmio/mm_api.h"
#include "mmio/stdio_paths.h"
#include "mmio/temp_files.h"

namespace {

// What a size reader gives: its result, the sizes and what the stream holds
// afterwards.
struct Sizes {
  int result;
  // Wide enough for both readers' values, so one struct serves int and int64_t. A size that was
  // not reached or was refused is expected as 0.
  long long M, N, nz;
  const char *rest;
};

// A row without wide expects the same outcome from both readers, so set it only where a number
// fits int64_t but not int.
struct SizeCase {
  const char *name;
  std::string text;  // what follows the banner line
  Sizes narrow;      // of mm_read_mtx_crd_size
  std::optional<Sizes> wide = std::nullopt;  // of mm_read_mtx_crd_size_64, where it differs
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

// The rest column shows how far a reader went. Numbers on the size line consume that whole line,
// but a continued scan stops right after its last token. So "3 4294967299 3\nnext" leaves "next",
// while "\n7 4294967299 1\nnext" leaves " 1\nnext" with the int reader. A short size line is given
// up once numbers follow: "5 5\n3 1 1 2.5\n" yields 3, 1, 1 and not 5, 5, 3.
const SizeCase kSizes[] = {
    {"AfterComments", "% one\n% two\n5 5 3\n1 1 2.5\n", {0, 5, 5, 3, "1 1 2.5\n"}},
    {"NoComments", "2 3 4\n", {0, 2, 3, 4, ""}},
    {"RestOfSizeLineDropped", "2 3 4 extra\nnext", {0, 2, 3, 4, "next"}},
    // A blank line is not skipped like a comment: the numbers are then
    // scanned from the stream that follows.
    {"AfterBlankLine", "% c\n\n5 5 3\n1 1 2.5\n", {0, 5, 5, 3, "\n1 1 2.5\n"}},
    {"SizeLineTooShortThenNextNumbers", "5 5\n3 1 1 2.5\n", {0, 3, 1, 1, " 2.5\n"}},
    {"EndsAfterComments", "% one\n% two\n", {MMIO_SHORT_INPUT, 0, 0, 0, ""}},
    {"EmptyRest", "", {MMIO_SHORT_INPUT, 0, 0, 0, ""}},
    {"EndsInsideScan", "\n7 8\n", {MMIO_SHORT_INPUT, 7, 8, 0, ""}},
    // A token that is not an integer stops the scan instead of being
    // retried forever.
    {"StuckAtNonInteger", "5 5\nx 1 2 3\n", {MMIO_SHORT_INPUT, 5, 5, 0, "x 1 2 3\n"}},
    {"StuckAfterPartialRead", "\n7 x 1 2 3\n", {MMIO_SHORT_INPUT, 7, 0, 0, "x 1 2 3\n"}},
    // Lines longer than 1024 characters are read whole.
    {"LongCommentSkippedWhole", "%" + std::string(2000, 'c') + " 9 9 9\n4 4 1\n",
     {0, 4, 4, 1, ""}},
    {"LongSizeLine", std::string(1100, ' ') + "2 3 4" + std::string(1100, ' ') + "\nnext",
     {0, 2, 3, 4, "next"}},
    // Sizes outside the range of int are refused, not narrowed (3000000000
    // would read as -1294967296, 4294967299 as 3); the line is consumed.
    // The 64-bit reader reads them, and refuses sizes outside the range of
    // int64_t alike.
    {"IntLimitsKept", "2147483647 1 -2147483648\n", {0, INT_MAX, 1, INT_MIN, ""}},
    {"RowsJustPastIntMax", "2147483648 3 4\nnext", {MMIO_OUT_OF_RANGE, 0, 0, 0, "next"},
     Sizes{0, 2147483648LL, 3, 4, "next"}},
    {"RowsFarPastIntMax", "3000000000 3 4\nnext", {MMIO_OUT_OF_RANGE, 0, 0, 0, "next"},
     Sizes{0, 3000000000LL, 3, 4, "next"}},
    {"ColumnsAtTwoToThe32Plus3", "3 4294967299 3\nnext", {MMIO_OUT_OF_RANGE, 3, 0, 0, "next"},
     Sizes{0, 3, 4294967299LL, 3, "next"}},
    {"EntriesJustBelowIntMin", "3 3 -2147483649\nnext", {MMIO_OUT_OF_RANGE, 3, 3, 0, "next"},
     Sizes{0, 3, 3, -2147483649LL, "next"}},
    {"OutOfRangeInTheContinuedScan", "\n7 4294967299 1\nnext",
     {MMIO_OUT_OF_RANGE, 7, 0, 0, " 1\nnext"}, Sizes{0, 7, 4294967299LL, 1, "\nnext"}},
    {"Int64LimitsKept", "9223372036854775807 1 -9223372036854775808\n",
     {MMIO_OUT_OF_RANGE, 0, 0, 0, ""}, Sizes{0, INT64_MAX, 1, INT64_MIN, ""}},
    {"RowsJustPastInt64Max", "9223372036854775808 3 4\nnext",
     {MMIO_OUT_OF_RANGE, 0, 0, 0, "next"}},
    {"ColumnsFarPastInt64Max", "3 99999999999999999999 4\nnext",
     {MMIO_OUT_OF_RANGE, 3, 0, 0, "next"}},
    {"EntriesJustBelowInt64Min", "3 3 -9223372036854775809\nnext",
     {MMIO_OUT_OF_RANGE, 3, 3, 0, "next"}},
};

using sktest::Width;

class CoordinateSize
    : public TempFiles,
      public ::testing::WithParamInterface<std::tuple<SizeCase, Width, StdioPath>> {
 protected:
  // Built with the fixture and destroyed with it, so the chosen path holds for the whole test body
  // and the adapter is back on before the next case.
  OnStdioPath path_{std::get<2>(GetParam())};
};

TEST_P(CoordinateSize, ReadsSizesAndLeavesStreamAtEntries) {
  const SizeCase c = std::get<0>(GetParam());
  const Width width = std::get<1>(GetParam());
  // The wide expectation applies only to the 64-bit reader and only where the row has one;
  // otherwise both widths share narrow.
  const Sizes expected = width == Width::k64 && c.wide ? *c.wide : c.narrow;
  FILE *f = stream(c.text);
  // The lambda uses only the type of index, which picks the reader through MmApi; its value is
  // ignored.
  sktest::with_width(width, [&](auto index) {
    using Index = decltype(index);
    // Starting at -1 makes an expected 0 meaningful: it shows that the reader stored 0 and did not
    // leave the variable alone.
    Index M = -1, N = -1, nz = -1;

    int result = MmApi<Index>::read_crd_size(f, &M, &N, &nz);

    EXPECT_EQ(result, expected.result);
    EXPECT_EQ(M, expected.M);
    EXPECT_EQ(N, expected.N);
    EXPECT_EQ(nz, expected.nz);
  });
  // Compares std::string with the expected text by content, and drains the stream, so it has to
  // come after the size read.
  EXPECT_EQ(rest(f), expected.rest);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Files, CoordinateSize,
                         ::testing::Combine(::testing::ValuesIn(kSizes),
                                            ::testing::ValuesIn(sktest::kWidths),
                                            ::testing::ValuesIn(kStdioPaths)),
                         [](const auto &info) {
                           // Test names must be unique within the suite, so width and path both go
                           // into the name. The adapter path adds nothing, the portable one adds
                           // "Portable".
                           return std::string(std::get<0>(info.param).name) +
                                  sktest::width_suffix(std::get<1>(info.param)) +
                                  path_suffix(std::get<2>(info.param));
                         });

TEST_F(TempFiles, ArraySizeReadsTwoNumbers) {
  FILE *good = stream("%comment\n3 4\n1.5\n");
  FILE *short_file = stream("%comment\n3\n");
  int M = -1, N = -1;

  EXPECT_EQ(mm_read_mtx_array_size(good, &M, &N), 0);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(N, 4);
  EXPECT_EQ(rest(good), "1.5\n");
  // M and N still hold 3 and 4 from the good file, so N becoming 0 shows that the reader clears
  // its outputs before it fills in what it finds.
  EXPECT_EQ(mm_read_mtx_array_size(short_file, &M, &N), MMIO_SHORT_INPUT);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(N, 0);
  std::fclose(good);
  std::fclose(short_file);

  // The first line overflows int in the rows, the second in the columns, so both numbers are
  // range-checked.
  for (const char *line : {"2147483648 2\n", "2 4294967299\n"}) {
    FILE *huge = stream(line);
    EXPECT_EQ(mm_read_mtx_array_size(huge, &M, &N), MMIO_OUT_OF_RANGE) << line;
    std::fclose(huge);
  }

  // The 64-bit reader: the same, and sizes beyond int.
  const struct {
    const char *text;
    int result;
    int64_t M, N;
  } wide[] = {{"%comment\n3 4\n", 0, 3, 4},
              {"%comment\n3\n", MMIO_SHORT_INPUT, 3, 0},
              {"3000000000 4294967299\n", 0, 3000000000, 4294967299},
              {"2 9223372036854775808\n", MMIO_OUT_OF_RANGE, 2, 0}};
  for (const auto &c : wide) {
    FILE *f = stream(c.text);
    int64_t M64 = -1, N64 = -1;
    EXPECT_EQ(mm_read_mtx_array_size_64(f, &M64, &N64), c.result) << c.text;
    EXPECT_EQ(M64, c.M) << c.text;
    EXPECT_EQ(N64, c.N) << c.text;
    std::fclose(f);
  }
}

// The writers put out the numbers as given, negative ones included, with no check that they make
// sense as sizes.
TEST_F(TempFiles, WritesSizeLines) {
  std::string path = file("sizes", "");
  FILE *f = std::fopen(path.c_str(), "w");
  // Opened with mode "r", so a write to it fails and the writers must report MMIO_WRITE_FAILED.
  FILE *read_only = stream("");

  EXPECT_EQ(mm_write_mtx_crd_size(f, 5, 6, -7), 0);
  EXPECT_EQ(mm_write_mtx_array_size(f, 3, INT_MIN), 0);
  EXPECT_EQ(mm_write_mtx_crd_size_64(f, 3000000000, 4294967299, INT64_MAX), 0);
  EXPECT_EQ(mm_write_mtx_array_size_64(f, INT64_MIN, 4294967299), 0);
  EXPECT_EQ(mm_write_mtx_crd_size(read_only, 5, 6, 7), MMIO_WRITE_FAILED);
  EXPECT_EQ(mm_write_mtx_array_size(read_only, 3, 4), MMIO_WRITE_FAILED);
  EXPECT_EQ(mm_write_mtx_crd_size_64(read_only, 5, 6, 7), MMIO_WRITE_FAILED);
  EXPECT_EQ(mm_write_mtx_array_size_64(read_only, 3, 4), MMIO_WRITE_FAILED);
  // The close flushes the buffered lines; contents reads the file through its path and could miss
  // them before this.
  std::fclose(f);
  std::fclose(read_only);

  EXPECT_EQ(contents(path), "5 6 -7\n3 -2147483648\n3000000000 4294967299 9223372036854775807\n"
                            "-9223372036854775808 4294967299\n");
}

}  // namespace
