// The programs on built-in data: their whole printouts, against text the test
// builds from the data and its own arithmetic.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "bsr_reference.h"
#include "program_runner.h"

namespace {

using namespace checks_test;

std::string format(const char *f, ...) {
  char text[256];
  va_list args;
  va_start(args, f);
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// What ArrayPrint writes for `outer` runs of `inner` values (runs back to
// back in `values`), each value with `element`.
std::string array_text(const std::vector<double> &values, int outer, int inner,
                       const char *element) {
  std::string s = format("%d %d\n", outer, inner);
  for (int o = 0; o < outer; ++o) {
    for (int i = 0; i < inner; ++i) s += format(element, values[o * inner + i]);
    s += "\n";
  }
  return s;
}

std::string run_builtin(const char *name) {
  ScratchDir scratch;
  const Result r = run_program(scratch.path(), name);
  EXPECT_EQ(r.status, 0) << name;
  EXPECT_EQ(r.err, "") << name;
  return r.out;
}

TEST(BuiltinPrograms, ConversionsListTheMatrixBeforeAndAfter) {
  const double val[] = {1.1, 2.1, 3.1, 4.1, 5.1};
  std::string coo_csc;
  std::string coo_csr;
  for (int k = 0; k < 5; ++k) {
    coo_csc += format("%10.4g   %10d %10d \n", val[k], 1, k + 1);
    coo_csr += format("%10.4g   %10d %10d \n", val[k], k + 1, k + 1);
  }
  coo_csc += "\n\n";
  coo_csr += "\n\n";
  for (int k = 0; k < 5; ++k) {
    // One entry per column, all in row 1; one diagonal entry per row.
    coo_csc += format(" %10.4g  %10d  %10d\n", val[k], 1, k + 1);
    coo_csr += format(" %10.4g  %10d  %10d\n", val[k], k + 1, k + 1);
  }

  EXPECT_EQ(run_builtin("check_coo_csc"), coo_csc);
  EXPECT_EQ(run_builtin("check_coo_csr"), coo_csr);
}

TEST(BuiltinPrograms, MicroKernelsPrintDotProductScatterAndBlockRow) {
  // The block row: C <- C + block_p * (rows of B from 2*indx[p], ld 1), with
  // C row-major of leading dimension 1, so C(0, 1) and C(1, 0) are C[1].
  std::vector<double> b(28);
  for (int i = 0; i < 28; ++i) b[i] = i % 2 == 0 ? 1.0 : 0.0;
  std::vector<double> c(4, 0.0);
  const int indx[] = {1, 3, 5};
  for (int p = 0; p < 3; ++p) {
    const double *block = &b[2 * indx[p]];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        double t = 0.0;
        for (int l = 0; l < 2; ++l) t += (4 * p + 2 * i + l + 1.0) * block[l + j];
        c[i + j] = t + c[i + j];
      }
  }

  const std::string expected = "r = 82.500000\n" +
                               array_text(std::vector<double>(20, 4.0), 1, 20, "%10.10g ") +
                               "\n\n" + array_text(c, 2, 2, "%10.10g ");

  EXPECT_EQ(run_builtin("check_ublas"), expected);
  EXPECT_EQ(c, (std::vector<double>{15, 39, 24, 0}));
}

TEST(BuiltinPrograms, ReferenceBlockProductOfOnesByTheIdentity) {
  std::vector<double> identity(16, 0.0);
  for (int i = 0; i < 4; ++i) identity[i * 5] = 1.0;

  EXPECT_EQ(run_builtin("check_bsr_ref"),
            array_text(identity, 4, 4, "%10.10g ") +
                array_text(std::vector<double>(16, 0.0), 4, 4, "%10.10g ") +
                array_text(std::vector<double>(16, 1.0), 4, 4, "%10.10g "));
}

TEST(BuiltinPrograms, LibraryBlockProductPrintsTheTwelveByFifteenMatrixTimesB) {
  // Dense A from its 3 x 3 blocks (stored column by column), with the block
  // positions and block columns of the data counted from 1.
  const int pntrb[] = {1, 5, 8, 11};
  const int pntre[] = {5, 8, 11, 15};
  const int bcol[] = {1, 2, 4, 5, 1, 2, 5, 3, 4, 5, 1, 3, 4, 5};
  const std::vector<double> I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<double> P = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<double> Pt = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  const std::vector<double> Q = {10, 11, 12, -13, 14, 15, 16, 17, 18};
  const std::vector<double> Qt = {10, -13, 16, 11, 14, 17, 12, 15, 18};
  const std::vector<double> R = {-1, 2, 3, 4, -5, 6, 7, 8, -9};
  const std::vector<double> Rt = {-1, 4, 7, 2, -5, 8, 3, 6, -9};
  const std::vector<double> *blocks[] = {&I, &P, &Q, &I, &Pt, &I, &I,
                                         &I, &R, &I, &Qt, &Rt, &I, &I};
  double a[12][15] = {};
  for (int br = 0; br < 4; ++br)
    for (int p = pntrb[br] - 1; p < pntre[br] - 1; ++p)
      for (int jj = 0; jj < 3; ++jj)
        for (int ii = 0; ii < 3; ++ii)
          a[br * 3 + ii][(bcol[p] - 1) * 3 + jj] = (*blocks[p])[jj * 3 + ii];
  std::vector<double> b(15);
  for (int r = 0; r < 15; ++r) b[r] = r < 12 ? r + 1.0 : 1.0;
  std::vector<double> c;
  for (int col = 0; col < 2; ++col)
    for (int r = 0; r < 12; ++r) {
      double s = 0.0;
      for (int k = 0; k < 15; ++k) s += a[r][k] * b[k];
      c.push_back(s);
    }

  EXPECT_EQ(run_builtin("check_bsr_lib"), array_text(c, 2, 12, "%10.10g "));
}

// The 5 x 5 matrix a(r, c) = (r + 1) + (c + 1)/10, counted from 0.
double fixed_entry(int r, int c) { return (r + 1) + (c + 1) / 10.0; }

TEST(BuiltinPrograms, FixedBlockSolvesGiveBackBlocksOfOnes) {
  std::string expected;
  for (int c = 0; c < 5; ++c)
    for (int r = c; r < 5; ++r)
      expected += format(" %10.4g  %10d  %10d\n", fixed_entry(r, c), r, c);
  expected += "\n\n";
  const std::vector<double> ones(25, 1.0);
  for (bool lower : {true, false}) {
    DenseMatrix t;
    t.n = 5;
    t.a.assign(25, 0.0);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c)
        if (lower ? r >= c : r <= c) t.a[r + 5 * c] = fixed_entry(r, c);
    std::vector<double> x;
    std::vector<double> product;
    for (int col = 0; col < 5; ++col) {
      const std::vector<double> xc = substitute(t, lower, false, false, {1, 1, 1, 1, 1});
      x.insert(x.end(), xc.begin(), xc.end());
      for (int r = 0; r < 5; ++r) {
        double s = 0.0;
        for (int k = 0; k < 5; ++k) s += t(r, k) * xc[k];
        product.push_back(s);
      }
    }
    expected += lower ? "\nB_LD:\n" : "\nUD\nB:\n";
    expected += array_text(ones, 5, 5, "%f ");
    expected += "\nB:\n" + array_text(x, 5, 5, "%f ");
    expected += "\nC:\n" + array_text(product, 5, 5, "%f ");
    if (lower) {
      EXPECT_EQ(format("%f", x[0]), format("%f", 1 / 1.1));
    }
  }

  EXPECT_EQ(run_builtin("check_trsm_fixed"), expected);
}

TEST(BuiltinPrograms, FixedVectorSolveAppliesTheLastEntryOfEachColumnAsDiagonal) {
  // Column c holds rows c .. 4; the solver divides by the entry of row 4 and
  // eliminates with every other entry of the column, its own row included.
  std::string expected;
  for (int c = 0; c < 5; ++c)
    for (int r = c; r < 5; ++r)
      expected += format(" %10.4g  %10d  %10d\n", (c + 1) + (r + 1) / 10.0, r, c);
  std::vector<double> x = {12.1, 123.3, 55.3, 324.354, 567.322};
  expected += "\n\n" + array_text(x, 1, 5, "%f ") + "\n\n\n\n";
  for (int c = 4; c >= 0; --c) {
    const double z = x[c] / ((c + 1) + 0.5);
    x[c] = z;
    for (int r = c; r < 4; ++r) x[r] -= z * ((c + 1) + (r + 1) / 10.0);
  }
  for (double &v : x) v *= 2.0;
  expected += array_text(x, 1, 5, "%f ");

  EXPECT_EQ(run_builtin("check_trsv_fixed"), expected);
}

// The reference routine of check_bsr_ref.
TEST(BsrReference, CountsFromEitherBaseAndSkipsBlockColumnsWhereBIsZero) {
  // 4 x 4 of 2 x 2 blocks: block row 0 holds block columns 0 and 1, block
  // row 1 only block column 1. The block at (0, 0) holds a NaN, which never
  // reaches C because rows 0 and 1 of B are zero.
  const double nan = std::nan("");
  const double val[] = {nan, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const int indx0[] = {0, 1, 1};
  const int pntrb0[] = {0, 2};
  const int pntre0[] = {2, 3};
  const int indx1[] = {1, 2, 2};
  const int pntrb1[] = {1, 3};
  const int pntre1[] = {3, 4};
  const double b[] = {0, 0, 1, 2, 0, 0, 3, 4};  // 4 x 2, column-major
  double c0[8];
  double c1[8];

  BSR_MatMult_CAB_double(2, 2, 2, val, indx0, pntrb0, pntre0, 2, b, 4, c0, 4, 0);
  BSR_MatMult_CAB_double(2, 2, 2, val, indx1, pntrb1, pntre1, 2, b, 4, c1, 4, 1);

  // Block (0, 1) = [4 6; 5 7], block (1, 1) = [8 10; 9 11] (column by column).
  const std::vector<double> expected = {4 + 12, 5 + 14, 8 + 20, 9 + 22,
                                        12 + 24, 15 + 28, 24 + 40, 27 + 44};
  EXPECT_EQ(std::vector<double>(c0, c0 + 8), expected);
  EXPECT_EQ(std::vector<double>(c1, c1 + 8), expected);
}

}  // namespace
