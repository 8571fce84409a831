// Micro kernels: sparse dot product, scaled scatter-add and the block-row
// products under the block sparse row product.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/dense_reference.h"

namespace {

using sktest::Dense;
using sktest::exactly_equal;

// Checks the sparse micro kernels against plain loops written out in the tests, comparing results
// for exact equality, not within a tolerance. Each reference loop therefore has to add its terms
// in the kernel's order, since another order could round differently. Vectors and blocks are laid
// out with this sentinel between the used elements, and whole buffers are compared, so a write
// into a gap fails as surely as a wrong value. The block-row tests draw their data and expected
// result from one fixture.
constexpr double kGap = 777.0;

TEST(SparseDot, ScalesTheSumAndTheOldValueInOrder) {
  // Positions 1..4 are used; index 2 appears twice.
  double x[6] = {100, 0.5, -1.25, 3, 0.1, 100};
  // The 9s lie outside the five elements of y and pair with the 100s in x, so they must stay
  // outside every tested run.
  int ind[6] = {9, 2, 0, 2, 4, 9};
  const std::vector<double> y = {1.5, -2, 0.7, 4, -0.3};
  struct Case { double alpha, beta, r; int ibegin, iend, incy; };
  for (const Case &c : {Case{1.0, 1.0, 2.0, 1, 5, 1}, Case{-2.0, 0.5, 3.0, 1, 5, 2},
                        Case{0.3, 0.0, 7.0, 1, 5, 3}, Case{2.0, 3.0, 4.0, 2, 2, 1}}) {
    SCOPED_TRACE(::testing::Message() << "alpha=" << c.alpha << " incy=" << c.incy
                                      << " run=" << c.ibegin << ".." << c.iend);
    std::vector<double> ys = sktest::spread(y, c.incy, kGap);
    double r = c.r;

    ublas_spdotab(c.alpha, c.ibegin, c.iend, x, ind, ys.data(), c.incy, c.beta, &r);

    // For alpha -2, beta 0.5 and r 3, t is 0.35 - 1.875 + 2.1 - 0.03 = 0.545, giving about 0.41.
    // The empty run 2..2 leaves t at 0, yet beta still applies: 3 * 4 = 12.
    double t = 0.0;
    for (int i = c.ibegin; i < c.iend; ++i) t = t + x[i] * y[ind[i]];
    EXPECT_EQ(r, c.alpha * t + c.beta * c.r);
  }
}

// The old value is multiplied by beta even when beta is 0, and 0 * NaN is NaN; overwriting r would
// lose it.
TEST(SparseDot, BetaZeroKeepsNaNFromTheOldValue) {
  double x[1] = {1}, y[1] = {1};
  int ind[1] = {0};
  double r = std::nan("");

  ublas_spdotab(1.0, 0, 1, x, ind, y, 1, 0.0, &r);

  EXPECT_TRUE(std::isnan(r));
}

TEST(SparseScatter, ScalesNStridedElementsThenAddsEveryTerm) {
  double x[3] = {0.5, -1.5, 2.0};
  int ind[3] = {3, 0, 3};
  struct Case { int N; double alpha, beta; int incy; };
  for (const Case &c : {Case{4, 2.0, -0.5, 1}, Case{4, 1.0, 0.0, 2},
                        Case{2, 0.5, 3.0, 3}, Case{0, -1.0, 5.0, 2}}) {
    SCOPED_TRACE(::testing::Message() << "N=" << c.N << " incy=" << c.incy);
    const std::vector<double> y = {1, 2, 3, 4};
    std::vector<double> ys = sktest::spread(y, c.incy, kGap);

    ublas_spdaxpby(c.N, 0, 3, c.alpha, x, ind, c.beta, ys.data(), c.incy);

    std::vector<double> want = y;
    // N limits only the scaling, not the scatter. With N = 2, alpha 0.5 and beta 3, y becomes {3,
    // 6, 3, 4}; the terms then add 0.25 and 1 to y[3] and -0.75 to y[0], ending at {2.25, 6, 3,
    // 5.25}.
    for (int j = 0; j < c.N; ++j) want[j] = want[j] * c.beta;
    for (int i = 0; i < 3; ++i) want[ind[i]] = want[ind[i]] + c.alpha * x[i];
    EXPECT_TRUE(exactly_equal(ys, sktest::spread(want, c.incy, kGap)));
  }
}

// One block row of three stored 2 x 2 blocks at positions 1..3 (position 0
// belongs to another row) times a B of three block rows and k = 2 columns.
struct BlockRowFixture {
  static constexpr int nb = 2, k = 2;
  std::vector<Dense> blocks;  // by position
  // Block column by position: position 1 holds 2, so its block multiplies rows 4 and 5 of B.
  std::vector<int> indx = {0, 2, 0, 1};
  Dense B = Dense(6, k), C = Dense(nb, k);

  BlockRowFixture() {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Position 0 gets random values too, so a kernel that wrongly included it would change the
    // result.
    for (int p = 0; p < 4; ++p) {
      Dense b(nb, nb);
      for (int r = 0; r < nb; ++r)
        for (int c = 0; c < nb; ++c) b(r, c) = u(rng);
      blocks.push_back(b);
    }
    for (Dense *X : {&B, &C})
      for (int r = 0; r < X->rows(); ++r)
        for (int c = 0; c < k; ++c) (*X)(r, c) = u(rng);
  }

  std::vector<double> values(blas_order_type order) const {
    return sktest::pack_blocks(blocks, order, nb, kGap);
  }

  // beta*C + alpha*sum over positions ibegin..iend-1, one dense product per
  // block (first with beta, then with 1), each kept in its own order.
  Dense reference(double alpha, int ibegin, int iend, double beta) const {
    Dense R = C;
    for (int p = ibegin; p < iend; ++p)
      for (int r = 0; r < nb; ++r)
        for (int c = 0; c < k; ++c) {
          double t = 0.0;
          for (int l = 0; l < nb; ++l)
            t = t + blocks[p](r, l) * B(indx[p] * nb + l, c);
          // Using beta for every block would compound it: beta 2 over three blocks would scale C
          // by 8.
          R(r, c) = alpha * t + (p == ibegin ? beta : 1.0) * R(r, c);
        }
    return R;
  }
};

TEST(BlockRowProduct, AccumulatesStoredBlocksInOrderInBothLayouts) {
  const BlockRowFixture f;
  for (blas_order_type order : {blas_rowmajor, blas_colmajor})
    for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{-1.5, 2.0}}) {
      SCOPED_TRACE(::testing::Message() << "order=" << order << " beta=" << beta);
      std::vector<double> val = f.values(order);
      // The leading dimensions exceed the used length by different amounts, 1 for B and 2 for C,
      // which leaves gaps in both buffers.
      const int ldB = (order == blas_rowmajor ? f.k : 6) + 1;
      const int ldC = (order == blas_rowmajor ? f.k : f.nb) + 2;
      std::vector<double> B = sktest::pack(f.B, order, ldB, kGap);
      std::vector<double> C = sktest::pack(f.C, order, ldC, kGap);
      std::vector<int> indx = f.indx;

      (order == blas_rowmajor ? ublas_bspdotab_row : ublas_bspdotab_col)(
          f.nb, blas_no_trans, 1, f.k, alpha, 1, 4, val.data(), indx.data(),
          B.data(), ldB, beta, C.data(), ldC);

      EXPECT_TRUE(exactly_equal(
          C, sktest::pack(f.reference(alpha, 1, 4, beta), order, ldC, kGap)));
    }
}

// Beta is applied along with the first block, so a run without blocks never applies it, unlike the
// empty run of the sparse dot product.
TEST(BlockRowProduct, EmptyRunLeavesCUnscaledEvenWithNaN) {
  const BlockRowFixture f;
  std::vector<double> val = f.values(blas_rowmajor);
  std::vector<int> indx = f.indx;
  std::vector<double> B(12, 1.0);
  for (auto kernel : {ublas_bspdotab_row, ublas_bspdotab_col}) {
    std::vector<double> C = {std::nan(""), 2, 3, 4};

    kernel(2, blas_no_trans, 1, 2, 1.0, 3, 3, val.data(), indx.data(), B.data(),
           2, 0.0, C.data(), 2);

    EXPECT_TRUE(exactly_equal(C, {std::nan(""), 2, 3, 4}));
  }
}

}  // namespace
