// One-vector triangular solves, CSR and CSC, against an order-keeping
// reference sweep (exact) and the dense system (scaled residual).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/dense_reference.h"
#include "support/triangular.h"

namespace {

using sktest::Dense;
using sktest::exactly_equal;
using sktest::Triplet;
using sktest::TriSolver;
using sktest::TriSystem;

constexpr double kGap = 777.0;  // sentinel between strided elements
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> strided_elements(const std::vector<double> &buf, int n,
                                     int inc) {
  std::vector<double> v(n);
  for (int k = 0; k < n; ++k) v[k] = buf[std::size_t(k) * inc];
  return v;
}

::testing::AssertionResult gaps_untouched(const std::vector<double> &buf,
                                          int inc) {
  for (std::size_t k = 0; k < buf.size(); ++k)
    if (k % inc != 0 && buf[k] != kGap)
      return ::testing::AssertionFailure() << "gap " << k << " written";
  return ::testing::AssertionSuccess();
}

class OneVectorSolve : public ::testing::TestWithParam<TriSolver> {};

TEST_P(OneVectorSolve, MatchesReferenceForEveryBaseStrideTransposeAndAlpha) {
  const TriSolver &s = GetParam();
  std::mt19937 rng(7);
  for (int n : {1, 9})
    for (int prop : {0, 1})
      for (int incx : {1, 3})
        for (blas_trans_type T : {blas_no_trans, blas_trans, blas_conj_trans})
          for (double alpha : {1.0, -2.5, 0.0}) {
            SCOPED_TRACE(::testing::Message()
                         << "n=" << n << " prop=" << prop << " incx=" << incx
                         << " T=" << T << " alpha=" << alpha);
            const std::vector<Triplet> entries =
                sktest::random_triangle(s, n, rng);
            const TriSystem sys(s, n, entries, prop);
            const std::vector<double> b = sktest::random_vector(n, rng);
            std::vector<double> x = sktest::spread(b, incx, kGap);

            sys.sv(T, alpha, x.data(), incx);

            const std::vector<double> got = strided_elements(x, n, incx);
            EXPECT_TRUE(exactly_equal(
                got, sktest::reference_solve(s, entries, T, alpha, b)));
            EXPECT_TRUE(gaps_untouched(x, incx));
            if (alpha != 0.0) {
              Dense A = sktest::solver_matrix(s, n, entries);
              if (T == blas_trans) A = A.transposed();
              std::vector<double> rhs(b);
              for (double &v : rhs) v *= alpha;
              EXPECT_LT(sktest::scaled_residual(A, got, rhs), 1e-14);
            }
          }
}

// The transposed solve runs the partner kernel on the same arrays; it must
// agree (to rounding: the partner sweeps in the other orientation) with the
// opposite triangle of the same storage solving the explicit transpose.
TEST_P(OneVectorSolve, TransposedSolveEqualsSolvingTheExplicitTranspose) {
  const TriSolver &s = GetParam();
  const TriSolver &opposite = sktest::tri_solver(
      std::string(s.lower ? "U" : "L") + s.name.substr(1));
  std::mt19937 rng(11);
  for (int seed = 0; seed < 5; ++seed) {
    const int n = 8;
    const std::vector<Triplet> entries = sktest::random_triangle(s, n, rng);
    const TriSystem sys(s, n, entries, 0);
    const TriSystem explicit_t(opposite, n, sktest::transposed(entries), 0);
    const std::vector<double> b = sktest::random_vector(n, rng);
    std::vector<double> x = b, y = b;

    sys.sv(blas_trans, 1.0, x.data(), 1);
    explicit_t.sv(blas_no_trans, 1.0, y.data(), 1);

    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(x[i], y[i], 1e-13 * (1.0 + std::fabs(y[i]))) << "i=" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, OneVectorSolve, ::testing::ValuesIn(sktest::tri_solvers()),
    [](const ::testing::TestParamInfo<TriSolver> &info) {
      return info.param.name;
    });

// alpha = 0 sets the strided elements to zero without reading A: the handle
// here has no arrays at all, and x holds NaN.
TEST(OneVectorSolveAlphaZero, ZeroesEveryStridedElementWithoutReadingTheMatrix) {
  DCSR_struct csr{4, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  DCSC_struct csc{4, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  DCSR_struct_64 csr64{4, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  DCSC_struct_64 csc64{4, 4, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  for (const TriSolver &s : sktest::tri_solvers())
    for (blas_trans_type T : {blas_no_trans, blas_trans}) {
      SCOPED_TRACE(s.name + (T == blas_trans ? " trans" : ""));
      std::vector<double> x =
          sktest::spread(std::vector<double>(4, std::nan("")), 2, kGap);

      const bool rows = s.storage == sktest::Storage::csr;
      if (s.width == sktest::Width::k64) {
        if (rows)
          s.sv_csr_64(T, 0.0, &csr64, x.data(), 2);
        else
          s.sv_csc_64(T, 0.0, &csc64, x.data(), 2);
      } else if (rows) {
        s.sv_csr(T, 0.0, &csr, x.data(), 2);
      } else {
        s.sv_csc(T, 0.0, &csc, x.data(), 2);
      }

      EXPECT_TRUE(exactly_equal(x, {0, kGap, 0, kGap, 0, kGap, 0}));
    }
}

// The lower CSR solve finds its diagonal by number, anywhere in the row; with
// two entries on the diagonal the last one divides and neither is summed.
//
//   row 0: (0,0)=2
//   row 1: (1,1)=9 (superseded), (1,0)=1, (1,1)=4        | 2 . . |
//   row 2: (2,0)=3, (2,2)=8 (in the middle), (2,1)=5      | 1 4 . |
//                                                         | 3 5 8 |
TEST(LowerCsrDiagonal, IsTheLastEntryNumberedAsTheDiagonalAtAnyPosition) {
  const std::vector<Triplet> entries = {{0, 0, 2}, {1, 1, 9}, {1, 0, 1},
                                        {1, 1, 4}, {2, 0, 3}, {2, 2, 8},
                                        {2, 1, 5}};
  for (int prop : {0, 1}) {
    const TriSystem sys(sktest::tri_solver("LD_CSR"), 3, entries, prop);
    std::vector<double> x = {2, 9, 37}, b = {2, 9, 37};

    sys.sv(blas_no_trans, 1.0, x.data(), 1);
    sys.sm(blas_colmajor, blas_no_trans, 1.0, 1, b.data(), 3);

    EXPECT_TRUE(exactly_equal(x, {1, 2, 3})) << "prop " << prop;
    EXPECT_TRUE(exactly_equal(b, {1, 2, 3})) << "prop " << prop;
  }
}

// A line without its diagonal is a structural zero on the diagonal: the
// division by zero gives the IEEE result there and in what depends on it,
// and no other line's diagonal (nor anything outside the line) is used.
struct MissingDiagonal {
  std::string solver;
  std::string what;
  std::vector<Triplet> entries;  // 3 x 3, storage order
  std::vector<double> b;
  std::vector<double> want;
};

void PrintTo(const MissingDiagonal &c, std::ostream *os) {
  *os << c.solver << " " << c.what;
}

class MissingDiagonalSolve : public ::testing::TestWithParam<MissingDiagonal> {};

TEST_P(MissingDiagonalSolve, DividesByZeroInThatLineOnly) {
  const MissingDiagonal &c = GetParam();
  const TriSystem sys(sktest::tri_solver(c.solver), 3, c.entries, 0);
  std::vector<double> x = c.b, block = c.b;

  sys.sv(blas_no_trans, 1.0, x.data(), 1);
  sys.sm(blas_rowmajor, blas_no_trans, 1.0, 1, block.data(), 1);

  EXPECT_TRUE(exactly_equal(x, c.want));
  EXPECT_TRUE(exactly_equal(block, c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingDiagonalSolve,
    ::testing::Values(
        // | 0 . . |  row 0 has nothing numbered 0: there is no earlier row
        // | . 2 . |  to borrow from.
        // | . . 4 |
        MissingDiagonal{"LD_CSR", "FirstRow", {{1, 1, 2}, {2, 2, 4}},
                        {1, 6, 8}, {kInf, 3, 2}},
        // | 2 . . |  row 1 holds (1,0) only: it divides by zero, not by
        // | 1 0 . |  row 0's 2; row 2 then sums inf*1.
        // | . 1 4 |
        MissingDiagonal{"LD_CSR", "LaterRow", {{0, 0, 2}, {1, 0, 1}, {2, 1, 1}, {2, 2, 4}},
                        {2, 3, 8}, {1, kInf, -kInf}},
        // | 2 1 . |  row 2 is empty and comes first in the upward sweep.
        // | . 4 1 |
        // | . . 0 |
        MissingDiagonal{"UD_CSR", "EmptyLastRow", {{0, 0, 2}, {0, 1, 1}, {1, 1, 4}, {1, 2, 1}},
                        {3, 5, 1}, {kInf, -kInf, kInf}},
        // | 2 . . |  column 2 is empty.
        // | 1 4 . |
        // | . 1 0 |
        MissingDiagonal{"LD_CSC", "EmptyLastColumn", {{0, 0, 2}, {1, 0, 1}, {1, 1, 4}, {2, 1, 1}},
                        {2, 5, 2}, {1, 1, kInf}},
        // | 0 1 . |  column 0 is empty and comes last in the upward sweep.
        // | . 4 . |
        // | . . 2 |
        MissingDiagonal{"UD_CSC", "EmptyFirstColumn", {{0, 1, 1}, {1, 1, 4}, {2, 2, 2}},
                        {2, 4, 2}, {kInf, 1, 1}}),
    [](const ::testing::TestParamInfo<MissingDiagonal> &info) {
      return info.param.solver + info.param.what;
    });

}  // namespace
