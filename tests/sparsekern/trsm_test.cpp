// Many-vector triangular solves, CSR and CSC: every column of the block is
// the one-vector sweep followed by the alpha rule, in either block order.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/dense_reference.h"
#include "support/random_lines.h"
#include "support/triangular.h"

namespace {

using sktest::Dense;
using sktest::exactly_equal;
using sktest::Triplet;
using sktest::TriSolver;
using sktest::TriSystem;

constexpr double kGap = 777.0;  // sentinel in the gaps of a padded block

std::vector<double> column(const Dense &X, int l) {
  std::vector<double> v(X.rows());
  for (int i = 0; i < X.rows(); ++i) v[i] = X(i, l);
  return v;
}

// The gaps of a block packed by sktest::pack all still hold kGap.
::testing::AssertionResult gaps_untouched(const std::vector<double> &buf,
                                          blas_order_type order, int ld,
                                          int rows, int cols) {
  const int inner = order == blas_colmajor ? rows : cols;
  for (std::size_t k = 0; k < buf.size(); ++k)
    if (int(k % ld) >= inner && buf[k] != kGap)
      return ::testing::AssertionFailure() << "gap " << k << " written";
  return ::testing::AssertionSuccess();
}

class ManyVectorSolve : public ::testing::TestWithParam<TriSolver> {};

// prop 2 is stored with one-based numbers: any nonzero prop means one-based
// numbering to these kernels, and the block is never moved.
TEST_P(ManyVectorSolve, SolvesEachColumnInEitherOrderAndKeepsTheGaps) {
  const TriSolver &s = GetParam();
  const int n = 7;
  std::mt19937 rng(3);
  for (int k : {0, 1, 6})
    for (blas_order_type order : {blas_colmajor, blas_rowmajor})
      for (int pad : {0, 2})
        for (int prop : {0, 1, 2})
          for (blas_trans_type T : {blas_no_trans, blas_trans, blas_conj_trans})
            for (double alpha : {1.0, 0.5, -3.0}) {
              SCOPED_TRACE(::testing::Message()
                           << "k=" << k << " order=" << order << " pad=" << pad
                           << " prop=" << prop << " T=" << T
                           << " alpha=" << alpha);
              const std::vector<Triplet> entries =
                  sktest::random_triangle(s, n, rng);
              const TriSystem sys(s, n, entries, prop, prop == 2 ? 1 : 0);
              Dense B(n, k);
              for (int l = 0; l < k; ++l) {
                const std::vector<double> v = sktest::random_vector(n, rng);
                for (int i = 0; i < n; ++i) B(i, l) = v[i];
              }
              const int ld = (order == blas_colmajor ? n : k) + pad;
              std::vector<double> buf = sktest::pack(B, order, ld, kGap);

              sys.sm(order, T, alpha, k, buf.data(), ld);

              const Dense X = sktest::unpack(buf, n, k, order, ld);
              EXPECT_TRUE(gaps_untouched(buf, order, ld, n, k));
              for (int l = 0; l < k; ++l)
                EXPECT_TRUE(exactly_equal(
                    column(X, l),
                    sktest::reference_solve(s, entries, T, alpha, column(B, l))))
                    << "column " << l;
              if (k == 1 && prop != 2) {
                // The one-vector kernel on the same column, in place.
                std::vector<double> x = sktest::pack(B, order, ld, kGap);
                sys.sv(T, alpha, x.data(), order == blas_colmajor ? 1 : ld);
                EXPECT_TRUE(exactly_equal(x, buf));
              }
            }
}

TEST_P(ManyVectorSolve, UnrecognisedOrderLeavesTheBlockUntouched) {
  const TriSolver &s = GetParam();
  std::mt19937 rng(5);
  const TriSystem sys(s, 4, sktest::random_triangle(s, 4, rng), 0);
  const std::vector<double> before = sktest::random_vector(8, rng);
  for (blas_trans_type T : {blas_no_trans, blas_trans}) {
    std::vector<double> b = before;

    sys.sm(static_cast<blas_order_type>(3), T, 2.0, 2, b.data(), 4);

    EXPECT_TRUE(exactly_equal(b, before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ManyVectorSolve, ::testing::ValuesIn(sktest::tri_solvers()),
    [](const ::testing::TestParamInfo<TriSolver> &info) {
      return info.param.name;
    });

// alpha = 0 has no shortcut here: the column is solved and multiplied by 0,
// so the infinity from a zero diagonal becomes NaN. The one-vector kernel
// zeroes x instead.
//
//   | 0 . |   column 0 has a stored zero diagonal
//   | . 1 |
TEST(ManyVectorSolveAlphaZero, MultipliesTheSolutionSoInfinityBecomesNaN) {
  const std::vector<Triplet> entries = {{0, 0, 0.0}, {1, 1, 1.0}};
  const TriSystem sys(sktest::tri_solver("LD_CSC"), 2, entries, 0);
  std::vector<double> block = {1, 5}, x = {1, 5};

  sys.sm(blas_colmajor, blas_no_trans, 0.0, 1, block.data(), 2);
  sys.sv(blas_no_trans, 0.0, x.data(), 1);

  EXPECT_TRUE(std::isnan(block[0]));
  EXPECT_EQ(block[1], 0.0);
  EXPECT_TRUE(exactly_equal(x, {0, 0}));
}

// A properties word other than 0 and 1 separates the two families: the
// many-vector kernels take stored numbers as counted from 1 (prop != 0),
// the one-vector kernels address x[c] unless prop is exactly 1, while both
// find the diagonal by number less one.
//
//   | 2 . . |   stored row by row with column numbers 1..3, prop 2
//   | 1 4 . |   b = (2, 9, 37)
//   | 3 5 8 |
TEST(PropertiesWordTwo, ManyVectorCountsFromOneWhileOneVectorAddressesFromZero) {
  const std::vector<Triplet> entries = {{0, 0, 2}, {1, 0, 1}, {1, 1, 4},
                                        {2, 0, 3}, {2, 1, 5}, {2, 2, 8}};
  const TriSystem sys(sktest::tri_solver("LD_CSR"), 3, entries, 2, 1);
  std::vector<double> block = {2, 9, 37}, x = {2, 9, 37};

  sys.sm(blas_colmajor, blas_no_trans, 1.0, 1, block.data(), 3);
  sys.sv(blas_no_trans, 1.0, x.data(), 1);

  EXPECT_TRUE(exactly_equal(block, {1, 2, 3}));
  // row 1: (9 - x[1]*1)/4 = 0; row 2: (37 - (x[1]*3 + x[2]*5))/8 = -18.5
  EXPECT_TRUE(exactly_equal(x, {1, 0, -18.5}));
}

// The lower triangle of a real symmetric Matrix Market file, zero-based, in
// file order; n = 0 when the file cannot be read.
std::vector<Triplet> read_lower_triangle(const std::string &path, int &n) {
  std::ifstream in(path);
  std::string line;
  n = 0;
  while (std::getline(in, line) && line.rfind('%', 0) == 0) {
  }
  int rows = 0, cols = 0, nz = 0;
  if (!(std::istringstream(line) >> rows >> cols >> nz)) return {};
  std::vector<Triplet> entries;
  for (int k = 0; k < nz; ++k) {
    Triplet t{};
    if (!(in >> t.row >> t.col >> t.val)) return {};
    --t.row;
    --t.col;
    if (t.row >= t.col) entries.push_back(t);
  }
  n = rows;
  return entries;
}

// The stored-diagonal solvers on a real power-network matrix: its lower
// triangle (the transpose for the upper solvers), each line rearranged so the
// diagonal sits where the solver and its transposed partner look for it.
TEST(RealMatrix, StoredDiagonalSolversSolveTheTrianglesOf494Bus) {
  int n = 0;
  const std::vector<Triplet> lower =
      read_lower_triangle(std::string(SK_MATRIX_DIR) + "/494_bus.mtx", n);
  if (n == 0) GTEST_SKIP() << "real matrices not available";
  std::mt19937 rng(13);
  for (const char *name : {"LD_CSR", "UD_CSR", "LD_CSC", "UD_CSC"}) {
    const TriSolver &s = sktest::tri_solver(name);
    const std::vector<Triplet> tri = s.lower ? lower : sktest::transposed(lower);
    const bool diag_first = (s.storage == sktest::Storage::csr) != s.lower;
    std::vector<Triplet> entries;
    for (int l = 0; l < n; ++l) {
      std::vector<Triplet> others, diag;
      for (const Triplet &t : tri)
        if (sktest::line_of(s.storage, t) == l)
          (t.row == t.col ? diag : others).push_back(t);
      if (diag_first) others.insert(others.begin(), diag.begin(), diag.end());
      else others.insert(others.end(), diag.begin(), diag.end());
      entries.insert(entries.end(), others.begin(), others.end());
    }
    const TriSystem sys(s, n, entries, 1);
    const Dense A = sktest::solver_matrix(s, n, entries);
    for (blas_trans_type T : {blas_no_trans, blas_trans})
      for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
        SCOPED_TRACE(::testing::Message() << name << " T=" << T << " order=" << order);
        const int k = 5;
        Dense B(n, k);
        for (int l = 0; l < k; ++l) {
          const std::vector<double> v = sktest::random_vector(n, rng);
          for (int i = 0; i < n; ++i) B(i, l) = v[i];
        }
        const int ld = order == blas_colmajor ? n : k;
        std::vector<double> buf = sktest::pack(B, order, ld, kGap);

        sys.sm(order, T, 1.0, k, buf.data(), ld);

        const Dense X = sktest::unpack(buf, n, k, order, ld);
        const Dense opA = T == blas_trans ? A.transposed() : A;
        for (int l = 0; l < k; ++l)
          EXPECT_LT(sktest::scaled_residual(opA, column(X, l), column(B, l)),
                    1e-14);
      }
  }
}

}  // namespace
