// Block sparse row product: blockmul and its row/column paths, the handle
// entries c_dusmm_BSR and c_dusmv_BSR, and the transposed entry dbscmm.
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

constexpr double kGap = 777.0;

// A random block sparse row matrix of Mnb x Nnb blocks of nb x nb. Block row
// 1 is always empty; the others hold a random subset of block columns in
// shuffled order.
struct BsrFixture {
  int nb, Mnb, Nnb;
  std::vector<Dense> blocks;
  std::vector<int> indx, pntrb, pntre;

  BsrFixture(int nb_, int Mnb_, int Nnb_, std::mt19937 &rng)
      : nb(nb_), Mnb(Mnb_), Nnb(Nnb_) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::bernoulli_distribution keep(0.6);
    for (int i = 0; i < Mnb; ++i) {
      pntrb.push_back(int(indx.size()));
      std::vector<int> cols;
      for (int j = 0; j < Nnb; ++j)
        if (i != 1 && keep(rng)) cols.push_back(j);
      std::shuffle(cols.begin(), cols.end(), rng);
      for (int j : cols) {
        Dense b(nb, nb);
        for (int r = 0; r < nb; ++r)
          for (int c = 0; c < nb; ++c) b(r, c) = u(rng);
        blocks.push_back(b);
        indx.push_back(j);
      }
      pntre.push_back(int(indx.size()));
    }
  }

  std::vector<double> values(blas_order_type order) const {
    return sktest::pack_blocks(blocks, order, nb, kGap);
  }

  // Per block row: beta*C_i + alpha*sum_p block_p*B_indx[p], one dense
  // product per stored block in storage order (first with beta, then 1).
  Dense reference(double alpha, const Dense &B, double beta, Dense C) const {
    for (int i = 0; i < Mnb; ++i)
      for (int p = pntrb[i]; p < pntre[i]; ++p)
        for (int r = 0; r < nb; ++r)
          for (int c = 0; c < C.cols(); ++c) {
            double t = 0.0;
            for (int l = 0; l < nb; ++l)
              t = t + blocks[p](r, l) * B(indx[p] * nb + l, c);
            double &out = C(i * nb + r, c);
            out = alpha * t + (p == pntrb[i] ? beta : 1.0) * out;
          }
    return C;
  }
};

std::vector<double> random_values(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double &e : v) e = u(rng);
  return v;
}

int min_ld(blas_order_type order, int rows, int cols) {
  return std::max(order == blas_colmajor ? rows : cols, 1);
}

TEST(BlockProduct, MatchesTheReferenceThroughEveryEntryInBothOrders) {
  std::mt19937 rng(2);
  for (int nb : {1, 2, 3})
    for (int k : {0, 1, 3})
      for (blas_order_type order : {blas_rowmajor, blas_colmajor})
        for (int pad : {0, 2})
          for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{-0.5, 2.0},
                                     std::pair{0.0, 1.0}}) {
            SCOPED_TRACE(::testing::Message()
                         << "nb=" << nb << " k=" << k << " order=" << order
                         << " pad=" << pad << " alpha=" << alpha
                         << " beta=" << beta);
            BsrFixture f(nb, 4, 3, rng);
            const Dense B = random_dense(f.Nnb * nb, k, rng);
            const Dense C = random_dense(f.Mnb * nb, k, rng);
            const int ldB = min_ld(order, B.rows(), k) + pad;
            const int ldC = min_ld(order, C.rows(), k) + pad;
            std::vector<double> val = f.values(order);
            std::vector<double> b = sktest::pack(B, order, ldB, kGap);
            const std::vector<double> want =
                sktest::pack(f.reference(alpha, B, beta, C), order, ldC, kGap);
            DBSR_struct A{nb, f.Mnb, f.Nnb, int(f.indx.size()), 0, 0, 0, 0, 0,
                          val.data(), f.indx.data(), f.pntrb.data(),
                          f.pntre.data(), 0};

            std::vector<double> c1 = sktest::pack(C, order, ldC, kGap);
            blockmul(nb, sparse_blas_zero_base, blas_no_trans, order, f.Mnb,
                     f.Nnb, k, alpha, f.pntrb.data(), f.pntre.data(),
                     val.data(), f.indx.data(), b.data(), ldB, beta, c1.data(),
                     ldC);
            std::vector<double> c2 = sktest::pack(C, order, ldC, kGap);
            (order == blas_rowmajor ? blockmul_row : blockmul_col)(
                nb, blas_no_trans, f.Mnb, k, f.pntrb.data(), f.pntre.data(),
                val.data(), f.indx.data(), alpha, b.data(), ldB, beta,
                c2.data(), ldC);

            EXPECT_TRUE(exactly_equal(c1, want));
            EXPECT_TRUE(exactly_equal(c2, want));
            for (blas_trans_type T : {blas_no_trans, blas_conj_trans}) {
              std::vector<double> c3 = sktest::pack(C, order, ldC, kGap);
              c_dusmm_BSR(order, T, k, alpha, &A, b.data(), ldB, beta,
                          c3.data(), ldC);
              EXPECT_TRUE(exactly_equal(c3, want)) << "T=" << T;
            }
          }
}

// With base 1 the pointers count positions from 1 and the block column
// numbers count block rows of B from 1; block row i still lands in block row
// i of C. Guard rows before and after C must stay untouched.
TEST(BlockProduct, OneBasedNumberingGivesTheZeroBasedResultInsideC) {
  std::mt19937 rng(4);
  const int nb = 2, k = 2;
  BsrFixture f(nb, 3, 3, rng);
  const Dense B = random_dense(f.Nnb * nb, k, rng);
  Dense C(f.Mnb * nb + 2 * nb, k, kGap);  // one guard block row on each side
  for (blas_order_type order : {blas_rowmajor, blas_colmajor}) {
    SCOPED_TRACE(::testing::Message() << "order=" << order);
    std::vector<double> val = f.values(order);
    const int ldB = min_ld(order, B.rows(), k), ldC = min_ld(order, C.rows(), k);
    std::vector<double> b = sktest::pack(B, order, ldB, kGap);
    std::vector<int> pntrb1 = f.pntrb, pntre1 = f.pntre, indx1 = f.indx;
    for (std::vector<int> *v : {&pntrb1, &pntre1, &indx1})
      for (int &e : *v) ++e;
    std::vector<double> zero_based = sktest::pack(C, order, ldC, kGap);
    std::vector<double> one_based = zero_based;
    const std::ptrdiff_t inside = order == blas_rowmajor ? nb * ldC : nb;

    blockmul(nb, sparse_blas_zero_base, blas_no_trans, order, f.Mnb, f.Nnb, k,
             1.5, f.pntrb.data(), f.pntre.data(), val.data(), f.indx.data(),
             b.data(), ldB, 0.0, zero_based.data() + inside, ldC);
    blockmul(nb, sparse_blas_one_base, blas_no_trans, order, f.Mnb, f.Nnb, k,
             1.5, pntrb1.data(), pntre1.data(), val.data(), indx1.data(),
             b.data(), ldB, 0.0, one_based.data() + inside, ldC);

    EXPECT_TRUE(exactly_equal(one_based, zero_based));
    const Dense got = sktest::unpack(one_based, C.rows(), k, order, ldC);
    for (int c = 0; c < k; ++c)
      for (int r : {0, nb - 1, C.rows() - nb, C.rows() - 1})
        EXPECT_EQ(got(r, c), kGap) << "guard row " << r;
  }
}

// beta*C is always formed where a block row has stored blocks, and a block
// row without any keeps its values whatever beta is.
TEST(BlockProduct, BetaZeroKeepsNaNAndEmptyBlockRowsKeepTheirValues) {
  std::vector<int> pntrb = {0, 1}, pntre = {1, 1}, indx = {0};
  std::vector<double> val = {2.0}, B = {3.0};
  std::vector<double> C = {std::nan(""), 5.0};

  blockmul(1, sparse_blas_zero_base, blas_no_trans, blas_colmajor, 2, 1, 1,
           1.0, pntrb.data(), pntre.data(), val.data(), indx.data(), B.data(),
           1, 0.0, C.data(), 2);

  EXPECT_TRUE(std::isnan(C[0]));
  EXPECT_EQ(C[1], 5.0);
}

// nb = 1 is the CSR product over the same arrays (exact with small integers),
// except that an empty row keeps its value instead of being scaled by beta.
//
//   | 1 . 2 |
//   | . . . |   row 1 empty
//   | 3 4 . |
TEST(BlockProduct, BlockSizeOneIsTheCsrProductExceptForEmptyRows) {
  std::vector<double> val = {2, 1, 4, 3};
  std::vector<int> indx = {2, 0, 1, 0}, pntrb = {0, 2, 2}, pntre = {2, 2, 4};
  std::vector<double> B = {1, 2, 3, -1, 0, 5};  // 3 x 2 row-major
  const std::vector<double> C0 = {1, 1, 7, 8, -2, 3};
  std::vector<double> bsr = C0, csr = C0;
  SPARSEMAT_double_CSR A = create_DCSR(3, 3, 4, val.data(), indx.data(),
                                       pntrb.data(), pntre.data(), 0);
  ASSERT_NE(A, nullptr);

  blockmul(1, sparse_blas_zero_base, blas_no_trans, blas_rowmajor, 3, 3, 2,
           1.0, pntrb.data(), pntre.data(), val.data(), indx.data(), B.data(),
           2, 2.0, bsr.data(), 2);
  c_dusmm_CSR(blas_rowmajor, blas_no_trans, 2, 1.0, A, B.data(), 2, 2.0,
              csr.data(), 2);
  destroy_DCSR(A);

  for (int i : {0, 2})
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(bsr[i * 2 + c], csr[i * 2 + c]) << "row " << i;
  EXPECT_EQ(bsr[2], 7.0);
  EXPECT_EQ(bsr[3], 8.0);
  EXPECT_EQ(csr[2], 14.0);
  EXPECT_EQ(csr[3], 16.0);
}

// The transposed product goes to the block sparse column entry, which
// computes nothing.
TEST(BlockProduct, TransposedProductLeavesTheResultUnchanged) {
  std::mt19937 rng(6);
  BsrFixture f(2, 3, 3, rng);
  std::vector<double> val = f.values(blas_colmajor);
  DBSR_struct A{2, 3, 3, int(f.indx.size()), 0, 6, 6, 0, 0, val.data(),
                f.indx.data(), f.pntrb.data(), f.pntre.data(), 0};
  std::vector<double> B(12, 1.0);
  const std::vector<double> before = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<double> C = before, y = before;

  c_dusmm_BSR(blas_colmajor, blas_trans, 2, 1.0, &A, B.data(), 6, 0.0,
              C.data(), 6);
  c_dusmv_BSR(blas_trans, 1.0, &A, B.data(), 1, 0.0, y.data(), 1);

  EXPECT_TRUE(exactly_equal(C, before));
  EXPECT_TRUE(exactly_equal(y, before));
}

TEST(BlockProductDeathTest, TransposedBlockPrintsTheMessageAndExitsWithOne) {
  std::vector<int> pntrb = {0}, pntre = {1}, indx = {0};
  std::vector<double> val = {2.0}, B = {3.0}, C = {0.0};
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));
        blockmul(1, sparse_blas_zero_base, blas_trans, blas_rowmajor, 1, 1, 1,
                 1.0, pntrb.data(), pntre.data(), val.data(), indx.data(),
                 B.data(), 1, 0.0, C.data(), 1);
      },
      ::testing::ExitedWithCode(1), "^dgemm: transpose not supported\\.\n$");
}

// The vector product reads column-major blocks; with unit strides it is the
// one-column column-major block product, and other strides address x and y
// element by element without touching the elements between.
TEST(BlockMatrixVector, EqualsTheOneColumnProductAndHonoursStrides) {
  std::mt19937 rng(8);
  BsrFixture f(3, 3, 2, rng);
  std::vector<double> val = f.values(blas_colmajor);
  DBSR_struct A{3, 3, 2, int(f.indx.size()), 0, 9, 6, 0, 0, val.data(),
                f.indx.data(), f.pntrb.data(), f.pntre.data(), 0};
  const std::vector<double> x = random_values(6, rng);
  const std::vector<double> y0 = random_values(9, rng);
  std::vector<double> block_x = x, block_y = y0, unit_y = y0;

  c_dusmm_BSR(blas_colmajor, blas_no_trans, 1, -1.5, &A, block_x.data(), 6,
              0.5, block_y.data(), 9);
  c_dusmv_BSR(blas_no_trans, -1.5, &A, block_x.data(), 1, 0.5, unit_y.data(), 1);
  std::vector<double> xs = sktest::spread(x, 2, kGap);
  std::vector<double> ys = sktest::spread(y0, 3, kGap);
  c_dusmv_BSR(blas_conj_trans, -1.5, &A, xs.data(), 2, 0.5, ys.data(), 3);

  EXPECT_TRUE(exactly_equal(unit_y, block_y));
  EXPECT_TRUE(exactly_equal(ys, sktest::spread(block_y, 3, kGap)));
}

}  // namespace
