// Dense product c_dgemm and its row- and column-major workers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "support/dense_reference.h"

namespace {

using sktest::Dense;
using sktest::exactly_equal;
using sktest::random_dense;

// Goes to pack as the filler for the spare elements. Expected and actual buffers carry the same
// filler and are compared whole, so a write into the padding fails the test.
constexpr double kGap = 777.0;

// C(i,j) = alpha*t + beta*C(i,j), t summed from 0 over l in order.
Dense reference_gemm(double alpha, const Dense &A, const Dense &B, double beta,
                     Dense C) {
  for (int i = 0; i < C.rows(); ++i)
    for (int j = 0; j < C.cols(); ++j) {
      // Results are compared exactly, so the additions must keep this order; another order could
      // round differently. With no columns in A, t stays 0 and the element becomes alpha*0 +
      // beta*C(i, j).
      double t = 0.0;
      for (int l = 0; l < A.cols(); ++l) t = t + A(i, l) * B(l, j);
      C(i, j) = alpha * t + beta * C(i, j);
    }
  return C;
}

// A dense operand packed in `order` with `pad` spare elements per run.
struct Packed {
  // Must be declared before buf: members are initialized in declaration order, and buf's
  // initializer reads ld.
  int ld;
  std::vector<double> buf;
  // The run length is the row count in column-major and the column count in row-major, raised to
  // at least 1 so that an empty operand still has a positive ld. A 3 x 4 operand with pad 3 gets
  // ld 7 in row-major and 6 in column-major.
  Packed(const Dense &X, blas_order_type order, int pad)
      : ld(std::max(order == blas_colmajor ? X.rows() : X.cols(), 1) + pad),
        buf(sktest::pack(X, order, ld, kGap)) {}
};

TEST(DenseProduct, MatchesTheReferenceInBothOrdersAndWritesOnlyC) {
  struct Dims { int M, K, N; };
  std::mt19937 rng(1);
  for (Dims d : {Dims{3, 4, 2}, Dims{1, 1, 1}, Dims{0, 2, 3}, Dims{2, 0, 3},
                 Dims{3, 2, 0}})
    for (blas_order_type order : {blas_rowmajor, blas_colmajor})
      for (int pad : {0, 3})
        for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{2.5, -1.0},
                                   std::pair{0.0, 1.0}, std::pair{-1.0, 0.5}}) {
          SCOPED_TRACE(::testing::Message()
                       << d.M << "x" << d.K << "x" << d.N << " order=" << order
                       << " pad=" << pad << " alpha=" << alpha
                       << " beta=" << beta);
          const Dense A = random_dense(d.M, d.K, rng);
          const Dense B = random_dense(d.K, d.N, rng);
          const Dense C = random_dense(d.M, d.N, rng);
          Packed a(A, order, pad), b(B, order, pad), c(C, order, pad);
          // Starts with the same contents as c, so the worker called directly and the dispatching
          // entry can be compared element for element.
          Packed w(C, order, pad);

          c_dgemm(order, blas_no_trans, blas_no_trans, d.M, d.K, d.N, alpha,
                  a.buf.data(), a.ld, b.buf.data(), b.ld, beta, c.buf.data(),
                  c.ld);
          (order == blas_rowmajor ? dgemm_row_notrans : dgemm_col_notrans)(
              d.M, d.K, d.N, alpha, a.buf.data(), a.ld, b.buf.data(), b.ld,
              beta, w.buf.data(), w.ld);

          // C itself is still the original input, because the calls wrote only to packed copies
          // and reference_gemm takes its C by value.
          const Dense want = reference_gemm(alpha, A, B, beta, C);
          EXPECT_TRUE(exactly_equal(c.buf, sktest::pack(want, order, c.ld, kGap)));
          EXPECT_TRUE(exactly_equal(w.buf, c.buf));
        }
}

TEST(DenseProduct, BetaZeroStillReadsCSoNaNAndInfinityStayNaN) {
  double A[2] = {1, 2}, B[2] = {3, 4};
  double C[2] = {std::nan(""), HUGE_VAL};

  c_dgemm(blas_rowmajor, blas_no_trans, blas_no_trans, 2, 1, 1, 1.0, A, 1, B,
          1, 0.0, C, 1);

  EXPECT_TRUE(std::isnan(C[0]));
  // Infinity turns into NaN because 0 * infinity is NaN; skipping the beta term would leave the
  // finite product 6 here.
  EXPECT_TRUE(std::isnan(C[1]));
}

// Only blas_trans is refused. Row-major treats any other transpose value as
// none; column-major multiplies only when both are blas_no_trans; an unknown
// order does nothing.
TEST(DenseProduct, OtherTransposeValuesAndOrdersFollowTheDispatchRules) {
  double A[4] = {1, 2, 3, 4}, B[4] = {5, 6, 7, 8};
  // A column-major product would be visible: the same arrays would give {23, 34, 31, 46} + 1
  // instead of all ones.
  const std::vector<double> start = {1, 1, 1, 1};
  struct Case {
    blas_order_type order;
    blas_trans_type ta, tb;
    std::vector<double> want;
  };
  // Row-major A*B + C = {19, 22, 43, 50} + 1.
  for (const Case &c :
       {Case{blas_rowmajor, blas_conj_trans, blas_no_trans, {20, 23, 44, 51}},
        Case{blas_rowmajor, blas_no_trans, blas_conj_trans, {20, 23, 44, 51}},
        Case{blas_colmajor, blas_conj_trans, blas_no_trans, start},
        Case{blas_colmajor, blas_no_trans, blas_conj_trans, start},
        Case{static_cast<blas_order_type>(3), blas_no_trans, blas_no_trans,
             start}}) {
    std::vector<double> C = start;

    c_dgemm(c.order, c.ta, c.tb, 2, 2, 2, 1.0, A, 2, B, 2, 1.0, C.data(), 2);

    EXPECT_TRUE(exactly_equal(C, c.want))
        << "order " << c.order << " " << c.ta << " " << c.tb;
  }
}

// The message goes to standard output; the child sends it to standard error
// so that the death test can match it.
TEST(DenseProductDeathTest, TransposedOperandPrintsTheMessageAndExitsWithOne) {
  double A[1] = {1}, B[1] = {1}, C[1] = {0};
  struct Case { blas_order_type order; blas_trans_type ta, tb; };
  for (const Case &c : {Case{blas_rowmajor, blas_trans, blas_no_trans},
                        Case{blas_colmajor, blas_no_trans, blas_trans},
                        Case{blas_colmajor, blas_trans, blas_conj_trans}}) {
    // The statement runs in a child process, so neither the redirection nor the exit reaches the
    // test runner. Flushing comes first because text still buffered for standard output would
    // otherwise follow the redirection and break the match anchored at the start.
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          dup2(fileno(stderr), fileno(stdout));
          c_dgemm(c.order, c.ta, c.tb, 1, 1, 1, 1.0, A, 1, B, 1, 0.0, C, 1);
        },
        ::testing::ExitedWithCode(1), "^dgemm: transpose not supported\\.\n$");
  }
}

}  // namespace
