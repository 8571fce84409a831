// Many columns at once against one column at a time.
//
// The block products and solves serve several columns of B and C per pass
// over the matrix (up to eight; two in a column-major block when the entries
// of a row spread over far more rows of the block than the caches hold).
// Every column must come out bit for bit as the same kernel computes it when
// called for that column alone (k = 1 over the same storage), for column
// counts that mix panel widths and for both block orders.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"

namespace {

// Zero-based compressed arrays, n x n; row (column) i is ptr[i] .. ptr[i+1].
struct Compressed {
  int n;
  std::vector<int> ptr{0};
  std::vector<int> idx;
  std::vector<double> val;
};

// Random entries per line. With `spread`, each line also holds entries
// near both ends of the numbering, so lines span the whole matrix.
// With `lower`, line i holds its diagonal first (a dominant 4.0) and only
// numbers above i: read as CSC, a lower triangle with the diagonal where the
// column solve takes it; read as CSR, row i of an upper triangle.
Compressed random_lines(int n, int per_line, bool spread, bool lower,
                        unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Compressed a;
  a.n = n;
  for (int i = 0; i < n; ++i) {
    const int lo = lower ? i + 1 : 0;
    auto put = [&](int c) {
      a.idx.push_back(c);
      a.val.push_back(value(gen) * (lower ? 0.2 : 1.0));
    };
    if (lower) {
      a.idx.push_back(i);
      a.val.push_back(4.0);
    }
    if (lo < n) {
      std::uniform_int_distribution<int> col(lo, n - 1);
      for (int t = 0; t < per_line; ++t) put(col(gen));
      if (spread) {
        put(lo);
        put(n - 1);
      }
    }
    a.ptr.push_back(static_cast<int>(a.idx.size()));
  }
  return a;
}

DCSR_struct csr(Compressed &a) {
  return {a.n, a.n, static_cast<int>(a.idx.size()), 0, a.val.data(),
          a.idx.data(), a.ptr.data(), a.ptr.data() + 1, 0};
}

DCSC_struct csc(Compressed &a) {
  return {a.n, a.n, static_cast<int>(a.idx.size()), 0, a.val.data(),
          a.idx.data(), a.ptr.data(), a.ptr.data() + 1, 0};
}

std::vector<double> random_block(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> b(size);
  for (double &e : b) e = value(gen);
  return b;
}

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
  std::vector<int> column_counts;
  std::vector<double> alphas;
  std::vector<double> betas;
};

const Case kCases[] = {
    {"small", 40, 5, false, {8, 11, 13}, {1.0, -1.5}, {0.0, 0.5}},
    {"lines spanning 150000 rows", 150000, 2, true, {11}, {-1.5}, {0.5}}};
const blas_order_type kOrders[] = {blas_colmajor, blas_rowmajor};

TEST(PanelsOfColumns, ProductsEqualOneColumnAtATime) {
  for (const Case &c : kCases) {
    Compressed a = random_lines(c.n, c.per_line, c.spread, false, 11);
    DCSR_struct r = csr(a);
    DCSC_struct s = csc(a);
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
              if (rows)
                c_dusmm_CSR(order, blas_no_trans, k, alpha, &r, bb.data(), ld,
                            beta, together.data(), ld);
              else
                c_dusmm_CSC(order, blas_no_trans, k, alpha, &s, bb.data(), ld,
                            beta, together.data(), ld);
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
    Compressed a = random_lines(c.n, c.per_line, c.spread, true, 12);
    DCSC_struct lower = csc(a);  // diagonal first in each column
    DCSR_struct upper = csr(a);  // diagonal first in each row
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
            if (rows)
              c_dussmUD_CSR(order, blas_no_trans, alpha, &upper, k,
                            together.data(), ld);
            else
              c_dussmLD_CSC(order, blas_no_trans, alpha, &lower, k,
                            together.data(), ld);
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
