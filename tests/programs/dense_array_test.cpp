// The dense-array helpers, in the build that writes "%f ".
#include "dense_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using checks_test::read_file;
using checks_test::ScratchDir;
namespace fs = std::filesystem;
using checks_test::write_file;

// The header gives rows then columns, but each text line holds one column. Reading the lines in
// order therefore yields the block's memory order with the padding dropped: 1 2, then 3 4, then 5
// 6.
TEST(DenseArray, SavesColumnByColumnAndReadsBackInFileOrder) {
  ScratchDir dir;
  const std::string file = (dir / "block").string();
  // 2 x 3, column-major, leading dimension 4 (rows 2 and 3 are padding).
  double a[12] = {1, 2, -9, -9, 3, 4, -9, -9, 5, 6, -9, -9};

  // The stride is 4 although a column has only 2 rows, so the columns start at a[0], a[4] and
  // a[8]. Were the stride confused with the row count, a -9 would turn up in the text.
  ArraySave(a, 4, 2, 3, file.c_str(), blas_colmajor);

  EXPECT_EQ(read_file(dir / "block"),
            "2 3\n1.000000 2.000000 \n3.000000 4.000000 \n5.000000 6.000000 \n");
  // The block comes back without gaps: values are stored back to back in file order, so its
  // leading dimension is 2, not the 4 it was saved with.
  double back[6] = {};
  ArrayRead(back, 2, 3, file.c_str());
  EXPECT_EQ(std::vector<double>(back, back + 6),
            (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(DenseArray, SavingAsRowMajorListsTheTransposeWhichReadsBackAsRowMajor) {
  ScratchDir dir;
  const std::string file = (dir / "block").string();
  double a[4] = {1, 2, 3, 4};  // column-major [1 3; 2 4]

  ArraySave(a, 2, 2, 2, file.c_str(), blas_rowmajor);

  EXPECT_EQ(read_file(dir / "block"), "2 2\n1.000000 3.000000 \n2.000000 4.000000 \n");
  double back[4] = {};
  ArrayRead(back, 2, 2, file.c_str());
  // Read as row-major, back is a again.
  EXPECT_EQ(std::vector<double>(back, back + 4), (std::vector<double>{1, 3, 2, 4}));
}

// The caller asks for 1 x 12 and the file announces 3 x 4. The shapes differ but both mean 12
// values, so the last one must land in block[11].
TEST(DenseArray, TheFileHeaderDecidesHowManyValuesAreRead) {
  ScratchDir dir;
  write_file(dir / "f", "3 4\n1 2 3 4 5 6 7 8 9 10 11 12\n");
  std::vector<double> block(12, 0.0);

  ArrayRead(block.data(), 1, 12, (dir / "f").string().c_str());

  EXPECT_EQ(block[11], 12.0);
}

TEST(DenseArray, ReadNeverStoresPastTheCallersBlockAndTheStreamMovesPastTheFile) {
  ScratchDir dir;
  // A 2 x 3 block in a file, then a second 1 x 2 block.
  write_file(dir / "f", "2 3\n1 2 3 4 5 6\n1 2\n7 8\n");
  // The block starts at guard[1] and has room for four values, so guard[0] and guard[5] to
  // guard[7] must keep their -1.
  std::vector<double> guard(8, -1.0);
  FILE *f = std::fopen((dir / "f").string().c_str(), "r");

  ArrayRead(guard.data() + 1, 2, 2, f, "f");  // room for 4 of the 6 values
  double second[2] = {};
  // The surplus values 5 and 6 must have been consumed by the first call. Left in the stream, they
  // would be taken here for the header instead of 1 2.
  ArrayRead(second, 1, 2, f, "f");
  std::fclose(f);

  EXPECT_EQ(guard, (std::vector<double>{-1, 1, 2, 3, 4, -1, -1, -1}));
  EXPECT_EQ(second[0], 7.0);
  EXPECT_EQ(second[1], 8.0);
}

// The stream form reports the end of the file by its result instead of ending the program. Setting
// a[0] to 42 between the calls reveals whether the second one touched the block, while a[3] still
// holds the 4 of the first.
TEST(DenseArray, AnExhaustedStreamLeavesTheBlockUnchanged) {
  ScratchDir dir;
  write_file(dir / "f", "2 2\n1 2 3 4\n");
  double a[4] = {9, 9, 9, 9};
  FILE *f = std::fopen((dir / "f").string().c_str(), "r");

  EXPECT_TRUE(ArrayRead(a, 2, 2, f, "f"));
  a[0] = 42.0;
  EXPECT_FALSE(ArrayRead(a, 2, 2, f, "f"));  // nothing left to read
  std::fclose(f);

  EXPECT_EQ(a[0], 42.0);
  EXPECT_EQ(a[3], 4.0);
}

TEST(DenseArray, VectorSaveWritesOneLineUnderAHeaderOfRowsAndOne) {
  ScratchDir dir;
  double x[3] = {0.5, -1, 2};

  ArraySave(x, 3, (dir / "x").string().c_str());

  EXPECT_EQ(read_file(dir / "x"), "3 1\n0.500000 -1.000000 2.000000 \n");
}

// The stride is 3 and each run has 2 values, so a[2] is a gap and a[5] and a[6] lie past the last
// run. Printing zero runs of 4 still writes the header, with no lines after it.
TEST(DenseArray, PrintWalksTheRunsAndSetToValueSkipsTheGaps) {
  double a[7] = {0, 0, 0, 0, 0, 0, 0};
  ArraySetToValue(a, 3, 2, 2, 5.0);  // runs a[0..1] and a[3..4]
  EXPECT_EQ(std::vector<double>(a, a + 7), (std::vector<double>{5, 5, 0, 5, 5, 0, 0}));

  testing::internal::CaptureStdout();
  ArrayPrint(a, 3, 2, 2, stdout);
  ArrayPrint(a, 3, 0, 4, stdout);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2 2\n5.000000 5.000000 \n5.000000 5.000000 \n0 4\n");
}

// In a, the 3 and the 6 are padding, so b must receive 1, 2, 4, 5. Both orders give the same b,
// because two runs of two values are walked either way. The casts are valid only as long as the
// helpers just read their first block, since the array is const.
TEST(DenseArray, CopyAndNormAddressEachBlockWithItsOwnLeadingDimension) {
  const double a[6] = {1, 2, 3, 4, 5, 6};  // 2 x 2 column-major, lda 3
  double b[4] = {};
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    MatrixCopy(const_cast<double *>(a), 3, b, 2, 2, 2, order);
    EXPECT_EQ(MatrixNorm(const_cast<double *>(a), 3, b, 2, 2, 2, order), 0.0);
  }
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{1, 2, 4, 5}));

  b[3] += 2.0;  // element (1, 1): sqrt(2^2) / (2*2)
  EXPECT_EQ(MatrixNorm(const_cast<double *>(a), 3, b, 2, 2, 2, blas_colmajor), 0.5);
}

using DenseArrayDeath = testing::Test;

TEST(DenseArrayDeath, UnknownOrdersEndTheProgramBeforeAnythingIsWritten) {
  ScratchDir dir;
  double a[4] = {};
  const std::string out = (dir / "out").string();
  const auto bad = static_cast<blas_order_type>(3);

  // The statement runs in a child process, so its exit does not end the test, yet a file it
  // created would still be on disk for the next check. The empty pattern accepts whatever is
  // written to standard error.
  EXPECT_EXIT(ArraySave(a, 2, 2, 2, out.c_str(), bad), testing::ExitedWithCode(1), "");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EXIT(MatrixCopy(a, 2, a, 2, 2, 2, bad), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(MatrixNorm(a, 2, a, 2, 2, 2, bad), testing::ExitedWithCode(1), "");
}

// Each refusal is one line on standard output, which the child sends to a file.
TEST(DenseArrayDeath, ReadRefusesFilesThatCannotFillTheBlockWithOneLine) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  // A null text only means that the loop writes nothing: "missing" stays absent, while "folder"
  // already exists as a directory. In the damaged case the count stops at the x, so 2 numbers are
  // reported although a 4 follows it.
  const struct {
    const char *text;  // null: no such file
    const char *name;
    std::string said;
  } cases[] = {
      {nullptr, "missing", "missing: file not found\n"},
      {nullptr, "folder", "folder: is a folder\n"},
      {"", "empty", "empty: empty file; a dense array is needed\n"},
      {"two by two\n", "garbage", "garbage: the header \"rows columns\" of a block cannot be read\n"},
      {"2 -2\n1 2\n", "negative", "negative: the header announces a negative size (2 x -2)\n"},
      {"2 2\n1 2 3\n", "short", "short: holds 3 of the 4 numbers its header announces (2 x 2)\n"},
      {"2 2\n1 2 x 4\n", "damaged", "damaged: holds 2 of the 4 numbers its header announces (2 x 2)\n"},
  };
  const std::string said = (dir / "said").string();
  for (const auto &c : cases) {
    if (c.text) write_file(dir / c.name, c.text);
    double a[4];

    // Only the child changes its folder, which lets the message carry the bare file name. The path
    // in said has to be absolute, as the child opens it after that change and the parent reads it
    // from its own folder. Opening with "w" empties the file for each case.
    EXPECT_EXIT(
        {
          fs::current_path(dir.path());
          std::freopen(said.c_str(), "w", stdout);
          ArrayRead(a, 2, 2, c.name);
        },
        testing::ExitedWithCode(1), "");

    EXPECT_EQ(read_file(said), c.said);
  }
}

TEST(DenseArrayDeath, ASaveIntoAMissingFolderOrOntoAFolderIsRefusedWithOneLine) {
  ScratchDir dir;
  double a[4] = {1, 2, 3, 4};
  const std::string said = (dir / "said").string();
  fs::create_directory(dir / "folder");

  EXPECT_EXIT(
      {
        std::freopen(said.c_str(), "w", stdout);
        ArraySave(a, 2, 2, 2, (dir / "no/file").c_str(), blas_colmajor);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(said), (dir / "no/file").string() + ": cannot write: the folder does not exist\n");
  EXPECT_EXIT(
      {
        std::freopen(said.c_str(), "w", stdout);
        ArraySave(a, 2, (dir / "folder").c_str());
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(said), (dir / "folder").string() + ": cannot write: is a folder\n");
  // The two entries are said and folder, so anything else a refused save left behind raises the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "a temporary file was left";
}

}  // namespace
