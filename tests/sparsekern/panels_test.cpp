// Many columns at once against one column at a time.
//
// The block products and solves serve several columns of B and C per pass
// over the matrix (up to sixteen (products) or thirty-two (solves) in a
// row-major block and eight in a column-major one; two in a column-major
// block when the entries of a row spread over far more rows of the block
// than the panel budget, the caches' share, allows). Every column must come out bit for bit as the
// same kernel computes it when called for that column alone (k = 1 over the
// same storage), for column counts that mix panel widths and for both block
// orders. A small budget brings the two-column panels within reach of a
// small matrix.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "detail/block_scale.h"
#include "detail/products.h"
#include "detail/trisolve.h"
#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/random_lines.h"

namespace {

using sktest::Compressed;
using sktest::Lines;
using sktest::random_block;
using sktest::random_lines;
using namespace sparsekern::detail;

// Offset of column p's first element, and leading dimension, of an n x k
// block with two doubles of padding per column (row).
std::ptrdiff_t column_start(blas_order_type order, int n, int p) {
  return order == blas_colmajor ? std::ptrdiff_t(p) * (n + 2) : p;
}
int leading(blas_order_type order, int n, int k) {
  return order == blas_colmajor ? n + 2 : k + 2;
}
std::size_t block_size(blas_order_type order, int n, int k) {
  return order == blas_colmajor ? std::size_t(n + 2) * k
                                : std::size_t(n) * (k + 2);
}

struct Case {
  const char *name;
  int n;
  int per_line;
  bool spread;
  double panel_budget;  // bytes
  int column_major_width;  // the panel width this budget gives
  std::vector<int> column_counts;
  std::vector<double> alphas;
  std::vector<double> betas;
};

const Case kCases[] = {
    {"small", 40, 5, false, kPanelBudgetBytes, 8, {8, 11, 13, 27, 45}, {1.0, -1.5},
     {0.0, 0.5}},
    {"lines spanning 3000 rows, 64 KiB budget", 3000, 2, true, 64 << 10, 2,
     {11}, {-1.5}, {0.5}}};
const blas_order_type kOrders[] = {blas_colmajor, blas_rowmajor};

// The column-major panel width the kernels choose for a's lines.
int width_for(const Compressed &a, double budget) {
  return panel_width(true, a.ptr.data(), a.ptr.data() + 1, a.idx.data(), a.n,
                     0, budget);
}

// The kernels with the case's panel budget, all k columns at once, as
// c_dusmm_CSR / c_dusmm_CSC and c_dussmUD_CSR / c_dussmLD_CSC call them.
void product(bool rows, blas_order_type order, int k, double alpha,
             DCSR_struct &r, DCSC_struct &s, double *B, int ld, double beta,
             double *C, double budget) {
  if (!rows) prepare_block(order, C, ld, s.M_, k, beta);
  with_blocks(order, B, ld, C, ld, [&](auto Bv, auto Cv) {
    with_alpha(alpha, [&](auto unit) {
      constexpr bool kUnit = decltype(unit)::value;
      if (rows)
        csr_mm<kUnit>(r, k, alpha, Bv, beta, Cv, budget);
      else
        csc_mm<kUnit>(s, k, alpha, Bv, Cv, budget);
    });
  });
}

void solve(bool rows, blas_order_type order, double alpha, DCSR_struct &upper,
           DCSC_struct &lower, int k, double *b, int ld, double budget) {
  if (rows)
    solve_block<Orient::rows, Order::backward, Diag::first, c_dussmLD_CSC>(
        order, blas_no_trans, alpha, upper, k, b, ld, budget);
  else
    solve_block<Orient::columns, Order::forward, Diag::first, c_dussmUD_CSR>(
        order, blas_no_trans, alpha, lower, k, b, ld, budget);
}

TEST(PanelsOfColumns, ProductsEqualOneColumnAtATime) {
  for (const Case &c : kCases) {
    Compressed a = random_lines(c.n, c.per_line, Lines::any, 11, false, c.spread);
    ASSERT_EQ(width_for(a, c.panel_budget), c.column_major_width) << c.name;
    DCSR_struct r = sktest::csr(a);
    DCSC_struct s = sktest::csc(a);
    for (int k : c.column_counts)
      for (blas_order_type order : kOrders)
        for (double alpha : c.alphas)
          for (double beta : c.betas) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " k=" << k << " order=" << order
                         << " alpha=" << alpha << " beta=" << beta);
            const int ld = leading(order, c.n, k);
            const std::vector<double> b =
                random_block(block_size(order, c.n, k), 1);
            const std::vector<double> c0 =
                random_block(block_size(order, c.n, k), 2);
            for (bool rows : {true, false}) {
              std::vector<double> together = c0, alone = c0;
              std::vector<double> bb = b;
              product(rows, order, k, alpha, r, s, bb.data(), ld, beta,
                      together.data(), c.panel_budget);
              for (int p = 0; p < k; ++p) {
                const std::ptrdiff_t off = column_start(order, c.n, p);
                if (rows)
                  c_dusmm_CSR(order, blas_no_trans, 1, alpha, &r,
                              bb.data() + off, ld, beta, alone.data() + off,
                              ld);
                else
                  c_dusmm_CSC(order, blas_no_trans, 1, alpha, &s,
                              bb.data() + off, ld, beta, alone.data() + off,
                              ld);
              }
              EXPECT_TRUE(sktest::exactly_equal(together, alone))
                  << (rows ? "c_dusmm_CSR" : "c_dusmm_CSC");
            }
          }
  }
}

TEST(PanelsOfColumns, SolvesEqualOneColumnAtATime) {
  for (const Case &c : kCases) {
    Compressed a =
        random_lines(c.n, c.per_line, Lines::upper_diag_first, 12, false, c.spread);
    ASSERT_EQ(width_for(a, c.panel_budget), c.column_major_width) << c.name;
    DCSC_struct lower = sktest::csc(a);  // diagonal first in each column
    DCSR_struct upper = sktest::csr(a);  // diagonal first in each row
    for (int k : c.column_counts)
      for (blas_order_type order : kOrders)
        for (double alpha : c.alphas) {
          SCOPED_TRACE(testing::Message() << c.name << " k=" << k << " order="
                                          << order << " alpha=" << alpha);
          const int ld = leading(order, c.n, k);
          const std::vector<double> b0 =
              random_block(block_size(order, c.n, k), 3);
          for (bool rows : {true, false}) {
            std::vector<double> together = b0, alone = b0;
            solve(rows, order, alpha, upper, lower, k, together.data(), ld,
                  c.panel_budget);
            for (int p = 0; p < k; ++p) {
              double *col = alone.data() + column_start(order, c.n, p);
              if (rows)
                c_dussmUD_CSR(order, blas_no_trans, alpha, &upper, 1, col, ld);
              else
                c_dussmLD_CSC(order, blas_no_trans, alpha, &lower, 1, col, ld);
            }
            EXPECT_TRUE(sktest::exactly_equal(together, alone))
                << (rows ? "c_dussmUD_CSR" : "c_dussmLD_CSC");
          }
        }
  }
}

}  // namespace
