// End-to-end runs of spmv_files in a temporary folder.
#include <mmio/mmio.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mmio/temp_files.h"

namespace {

const std::string kIdentity =
    "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n2 2 1\n";

// The exit status, or -1 if the shell did not exit normally, and the texts of standard output,
// standard error and y.txt. A y.txt that was not created reads as an empty string.
struct Outcome {
  int status;
  std::string out, err, y;
};

// compare clamps the length to what s holds, so an s shorter than the prefix gives false without a
// size check.
bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string &s, const std::string &suffix) {
  // The size check must come first: with a longer suffix the unsigned subtraction would wrap and
  // compare would throw std::out_of_range.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class SpmvFiles : public TempFiles {
 protected:
  // Runs the program on a matrix text and an x text (files m.mtx and x.txt)
  // with the given arguments after the program name.
  Outcome run(const std::string &matrix, const std::string &x,
          const std::string &args = "m.mtx x.txt y.txt") {
    file("m.mtx", matrix);
    file("x.txt", x);
    // The cd lets args use plain names relative to the temporary folder. args stays unquoted so
    // that the shell splits it into separate arguments, which also lets a case pass too few.
    std::string command = "cd '" + dir_ + "' && '" SPMV_FILES "' " + args +
                          " >out.txt 2>err.txt";
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it can
    // be compared with 0 or 1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contents(dir_ + "/out.txt"),
            contents(dir_ + "/err.txt"), contents(dir_ + "/y.txt")};
  }
};

TEST_F(SpmvFiles, IdentityGivesXBackAndEchoesTheMatrixOneBased) {
  Outcome r = run(kIdentity, "3 4\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.y, "3.000000\n4.000000\n");
  EXPECT_TRUE(starts_with(r.out,
                          "%%MatrixMarket matrix coordinate real general\n2 2 2\n"
                          "1 1                    1\n2 2                    1\n\nDCOO A:\n"))
      << r.out;
  EXPECT_NE(r.out.find("\n x= \n3.000000\n4.000000\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nCSCA1:\n"), std::string::npos);
  EXPECT_TRUE(ends_with(r.out, "\ny = \n3.000000\n4.000000\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(SpmvFiles, RectangularMatrixTimesVector) {
  // A = | 1  0  2 |     x = (1, 2, 3)     y = (7, 6)
  //     | 0  3  0 |
  Outcome r = run("%%MatrixMarket matrix coordinate integer general\n% ints read as reals\n"
              "2 3 3\n1 3 2\n2 2 3\n1 1 1\n",
              "1\n2\n3\n");

  EXPECT_EQ(r.status, 0);
  // Row 1 gives 1*1 + 2*3 = 7 and row 2 gives 3*2 = 6. The file lists entry (1,3) before (1,1), so
  // the product must not rely on sorted entries.
  EXPECT_EQ(r.y, "7.000000\n6.000000\n");
}

struct Refusal {
  const char *name;
  std::string matrix, x, args;
  std::string out, err;  // exact texts; "*" in out: anything
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

// Entry numbers in the messages count from 1. In PatternReadAsReal each entry takes three numbers,
// so the first consumes "1 1" and the 2 of the next line; the second finds only one number left
// and fails as entry 2. The usage text is expected on standard error, the other messages on
// standard output.
const Refusal kRefusals[] = {
    {"TwoFileNames", kIdentity, "3 4", "m.mtx x.txt", "",
     "Usage: " SPMV_FILES " [martix-market-filename] [x-vector filename] [y-vector filename]\n"},
    {"MissingMatrixFile", kIdentity, "3 4", "none.mtx x.txt y.txt", "", ""},
    {"MissingXFile", kIdentity, "3 4", "m.mtx none.txt y.txt", "", ""},
    {"YFileCannotBeCreated", kIdentity, "3 4", "m.mtx x.txt no/such/y.txt", "", ""},
    {"NoBanner", "%%MatrixMarket matrix coordinate real\n2 2 0\n", "", "m.mtx x.txt y.txt",
     "Could not process Matrix Market banner.\n", ""},
    {"ComplexMatrix", "%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1 0\n", "1",
     "m.mtx x.txt y.txt",
     "Sorry, this application does not support Market Market type: "
     "[matrix coordinate complex general]\n",
     ""},
    {"NoSizeLine", "%%MatrixMarket matrix coordinate real general\n% nothing else\n", "1",
     "m.mtx x.txt y.txt", "", ""},
    {"NegativeSize", "%%MatrixMarket matrix coordinate real general\n2 -2 1\n1 1 1\n", "1",
     "m.mtx x.txt y.txt", "Matrix size cannot be used.\n", ""},
    // A pattern file passes the type check and is read as real entries.
    {"PatternReadAsReal", "%%MatrixMarket matrix coordinate pattern general\n2 2 2\n1 1\n2 2\n",
     "1 1", "m.mtx x.txt y.txt", "Matrix entry 2 cannot be read or lies outside the matrix.\n",
     ""},
    {"EntryOutsideMatrix", "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n3 1 1\n",
     "1 1", "m.mtx x.txt y.txt", "Matrix entry 2 cannot be read or lies outside the matrix.\n",
     ""},
    {"ZeroIndex", "%%MatrixMarket matrix coordinate real general\n2 2 1\n0 1 1\n", "1 1",
     "m.mtx x.txt y.txt", "Matrix entry 1 cannot be read or lies outside the matrix.\n", ""},
};

// Inherits run from SpmvFiles and adds only the parameter, so refusals go through the same command
// line as the successful runs.
class SpmvFilesRefusal : public SpmvFiles, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SpmvFilesRefusal, EndsWithStatusOneAndItsMessage) {
  const Refusal &c = GetParam();

  Outcome r = run(c.matrix, c.x, c.args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // Holds both when y.txt is absent and when it is empty, so a refused run must leave no results
  // behind.
  EXPECT_EQ(r.y, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, SpmvFilesRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// The matrix has 3 columns but x has 2 numbers. Those two are still echoed before the message, and
// y stays empty.
TEST_F(SpmvFiles, ShortXFileStopsBeforeComputing) {
  Outcome r = run("%%MatrixMarket matrix coordinate real general\n1 3 1\n1 2 5\n", "1.5 2.5\n");

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      ends_with(r.out, "\n x= \n1.500000\n2.500000\nThe x file holds fewer than 3 numbers.\n"))
      << r.out;
  EXPECT_EQ(r.y, "");
}

// A real matrix times a vector of ones: each y value against the sum of its
// row's values, added column by column in file order as the product adds them.
TEST_F(SpmvFiles, RealMatrixRowSums) {
  const std::string path = std::string(SK_MATRIX_DIR) + "/pores_1.mtx";
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;
  // Any nonzero code skips the test, so it needs the matrix file to be present and readable to
  // check anything.
  if (mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &val, code) != 0)
    GTEST_SKIP() << "no " << path;
  std::vector<double> y(M, 0.0);
  // Indices from the reader are one-based, hence col from 1 and I[k] - 1. Floating-point sums
  // depend on their order, so swapping these loops could change a printed digit.
  for (int col = 1; col <= N; ++col)
    for (int k = 0; k < nz; ++k)
      if (J[k] == col) y[I[k] - 1] += val[k] * 1.0;
  std::string expected;
  char line[64];
  for (double v : y) {
    // The program's output is compared as text, so the expected values need the same six decimals
    // and line ends.
    std::snprintf(line, sizeof line, "%f\n", v);
    expected += line;
  }
  // The reader allocated these three arrays and the caller releases them with free; expected no
  // longer needs them.
  std::free(I);
  std::free(J);
  std::free(val);

  std::string ones;
  // One number per column, since the program refuses an x file with fewer than N.
  for (int i = 0; i < N; ++i) ones += "1\n";

  Outcome r = run(contents(path), ones);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.y, expected);
}

}  // namespace
