#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "mmio/temp_files.h"

namespace {

struct SizeCase {
  const char *name;
  std::string text;  // what follows the banner line
  int result;
  int M, N, nz;
  const char *rest;  // what the stream holds afterwards
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

const SizeCase kSizes[] = {
    {"AfterComments", "% one\n% two\n5 5 3\n1 1 2.5\n", 0, 5, 5, 3, "1 1 2.5\n"},
    {"NoComments", "2 3 4\n", 0, 2, 3, 4, ""},
    {"RestOfSizeLineDropped", "2 3 4 extra\nnext", 0, 2, 3, 4, "next"},
    // A blank line is not skipped like a comment: the numbers are then
    // scanned from the stream that follows.
    {"AfterBlankLine", "% c\n\n5 5 3\n1 1 2.5\n", 0, 5, 5, 3, "\n1 1 2.5\n"},
    {"SizeLineTooShortThenNextNumbers", "5 5\n3 1 1 2.5\n", 0, 3, 1, 1, " 2.5\n"},
    {"EndsAfterComments", "% one\n% two\n", MMIO_SHORT_INPUT, 0, 0, 0, ""},
    {"EmptyRest", "", MMIO_SHORT_INPUT, 0, 0, 0, ""},
    {"EndsInsideScan", "\n7 8\n", MMIO_SHORT_INPUT, 7, 8, 0, ""},
    // A token that is not an integer stops the scan instead of being
    // retried forever.
    {"StuckAtNonInteger", "5 5\nx 1 2 3\n", MMIO_SHORT_INPUT, 5, 5, 0, "x 1 2 3\n"},
    {"StuckAfterPartialRead", "\n7 x 1 2 3\n", MMIO_SHORT_INPUT, 7, 0, 0, "x 1 2 3\n"},
    // Lines longer than 1024 characters are read whole.
    {"LongCommentSkippedWhole", "%" + std::string(2000, 'c') + " 9 9 9\n4 4 1\n", 0, 4, 4, 1,
     ""},
    {"LongSizeLine", std::string(1100, ' ') + "2 3 4" + std::string(1100, ' ') + "\nnext", 0,
     2, 3, 4, "next"},
    // Sizes outside the range of int are refused, not narrowed (3000000000
    // would read as -1294967296, 4294967299 as 3); the line is consumed.
    {"IntLimitsKept", "2147483647 1 -2147483648\n", 0, INT_MAX, 1, INT_MIN, ""},
    {"RowsJustPastIntMax", "2147483648 3 4\nnext", MMIO_OUT_OF_RANGE, 0, 0, 0, "next"},
    {"RowsFarPastIntMax", "3000000000 3 4\nnext", MMIO_OUT_OF_RANGE, 0, 0, 0, "next"},
    {"ColumnsAtTwoToThe32Plus3", "3 4294967299 3\nnext", MMIO_OUT_OF_RANGE, 3, 0, 0, "next"},
    {"EntriesJustBelowIntMin", "3 3 -2147483649\nnext", MMIO_OUT_OF_RANGE, 3, 3, 0, "next"},
    {"OutOfRangeInTheContinuedScan", "\n7 4294967299 1\nnext", MMIO_OUT_OF_RANGE, 7, 0, 0,
     " 1\nnext"},
};

class CoordinateSize : public TempFiles, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CoordinateSize, ReadsSizesAndLeavesStreamAtEntries) {
  const SizeCase &c = GetParam();
  FILE *f = stream(c.text);
  int M = -1, N = -1, nz = -1;

  int result = mm_read_mtx_crd_size(f, &M, &N, &nz);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(M, c.M);
  EXPECT_EQ(N, c.N);
  EXPECT_EQ(nz, c.nz);
  EXPECT_EQ(rest(f), c.rest);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Files, CoordinateSize, ::testing::ValuesIn(kSizes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TempFiles, ArraySizeReadsTwoNumbers) {
  FILE *good = stream("%comment\n3 4\n1.5\n");
  FILE *short_file = stream("%comment\n3\n");
  int M = -1, N = -1;

  EXPECT_EQ(mm_read_mtx_array_size(good, &M, &N), 0);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(N, 4);
  EXPECT_EQ(rest(good), "1.5\n");
  EXPECT_EQ(mm_read_mtx_array_size(short_file, &M, &N), MMIO_SHORT_INPUT);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(N, 0);
  std::fclose(good);
  std::fclose(short_file);

  for (const char *line : {"2147483648 2\n", "2 4294967299\n"}) {
    FILE *huge = stream(line);
    EXPECT_EQ(mm_read_mtx_array_size(huge, &M, &N), MMIO_OUT_OF_RANGE) << line;
    std::fclose(huge);
  }
}

TEST_F(TempFiles, WritesSizeLines) {
  std::string path = file("sizes", "");
  FILE *f = std::fopen(path.c_str(), "w");
  FILE *read_only = stream("");

  EXPECT_EQ(mm_write_mtx_crd_size(f, 5, 6, 7), 0);
  EXPECT_EQ(mm_write_mtx_array_size(f, 3, 4), 0);
  EXPECT_EQ(mm_write_mtx_crd_size(read_only, 5, 6, 7), MMIO_WRITE_FAILED);
  EXPECT_EQ(mm_write_mtx_array_size(read_only, 3, 4), MMIO_WRITE_FAILED);
  std::fclose(f);
  std::fclose(read_only);

  EXPECT_EQ(contents(path), "5 6 7\n3 4\n");
}

}  // namespace
