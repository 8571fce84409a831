// The product sweeps: every loop of the matrix-vector and matrix-matrix
// products lives here once. Entry points choose the views (unit or strided
// vectors, column- or row-major blocks) and the alpha = 1 variant; the
// templates fix, for every variant, where alpha and beta are applied and the
// order in which terms are accumulated.
//
// Index base: positions from pntrb_/pntre_ are reduced by b = (prop_ != 0);
// dense data is addressed from 1 (its origin moved back) only when prop_ is 1.
#ifndef SPARSEKERN_DETAIL_PRODUCTS_H
#define SPARSEKERN_DETAIL_PRODUCTS_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "detail/views.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

inline int pointer_base(int prop) { return prop != 0 ? 1 : 0; }

// y[i] <- y[i]*beta for i = 0 .. n-1, for every beta.
template <class Vec>
void scale_vector(Vec y, int n, double beta) {
  for (int i = 0; i < n; ++i) y[i] = y[i] * beta;
}

// alpha*b, with the multiplication left out for the alpha = 1 variant.
// 1*b equals b in every bit, so where a product is defined with alpha
// even for alpha = 1, the variant without it gives the same results.
template <bool UnitAlpha>
double alpha_times(double alpha, double b) {
  return UnitAlpha ? b : alpha * b;
}

// Calls f(std::true_type) when alpha is 1 and f(std::false_type) otherwise.
template <class F>
void with_alpha(double alpha, F f) {
  if (alpha == 1.0)
    f(std::true_type{});
  else
    f(std::false_type{});
}

// Row i of a CSR matrix: t <- t + (alpha*x[c])*v from t = 0 in storage
// order, from position k (where the previous row ended) up to
// pntre_[i] - b, which k is left at; then y[i] <- y[i]*beta + t. The
// scaling of y[i], due before anything is added to it, is done here rather
// than in a pass of its own: the same two roundings, without walking y twice.
template <bool UnitAlpha, class Vec>
void csr_mv_row(const DCSR_struct &A, int b, int i, double alpha, Vec x,
                double beta, Vec y, int &k) {
  double t = 0.0;
  for (const int end = A.pntre_[i] - b; k < end; ++k)
    t = t + alpha_times<UnitAlpha>(alpha, x[A.indx_[k]]) * A.val_[k];
  y[i] = y[i] * beta + t;
}

// Rows i .. i+R-1 as csr_mv_row would do them one after the other, but with
// their first `common` terms summed side by side: the R chains of dependent
// additions then overlap, which long rows cannot do on their own.
template <int R, bool UnitAlpha, class Vec>
void csr_mv_rows(const DCSR_struct &A, int b, int i, double alpha, Vec x,
                 double beta, Vec y, int &k) {
  const int *idx[R];
  const double *val[R];
  int len[R];
  int common = 0;
  for (int q = 0; q < R; ++q) {
    const int end = std::max(k, A.pntre_[i + q] - b);
    idx[q] = A.indx_ + k;
    val[q] = A.val_ + k;
    len[q] = end - k;
    k = end;
    common = q == 0 ? len[0] : std::min(common, len[q]);
  }
  double t[R];
  for (int q = 0; q < R; ++q) t[q] = 0.0;
  for (int j = 0; j < common; ++j)
    for (int q = 0; q < R; ++q)
      t[q] = t[q] + alpha_times<UnitAlpha>(alpha, x[idx[q][j]]) * val[q][j];
  for (int q = 0; q < R; ++q) {
    for (int j = common; j < len[q]; ++j)
      t[q] = t[q] + alpha_times<UnitAlpha>(alpha, x[idx[q][j]]) * val[q][j];
    y[i + q] = y[i + q] * beta + t[q];
  }
}

// y <- alpha*A*x + beta*y, A in CSR: y[i]*beta for every i and every beta,
// then each row sums t + (alpha*x[c])*v from 0 in storage order and adds t
// to y[i] once. Rows must lie back to back from position 0: one position
// runs through indx_ and val_ together, and only the row ends are read. x
// and y must not overlap: y[i] is scaled when row i is done, and rows may
// be summed four at a time. Rows of ten or so entries already overlap in
// the pipeline; from sixteen entries on average, four are summed side by
// side.
template <class Vec>
void csr_mv(const DCSR_struct &A, double alpha, Vec x, double beta, Vec y) {
  constexpr int kRows = 4;
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) x.shift_origin();
  const bool long_rows =
      A.M_ > 0 && A.pntre_[A.M_ - 1] - A.pntrb_[0] >= 16.0 * A.M_;
  with_alpha(alpha, [&](auto unit) {
    constexpr bool kUnit = decltype(unit)::value;
    int k = 0;
    int i = 0;
    if (long_rows)
      for (; i + kRows <= A.M_; i += kRows)
        csr_mv_rows<kRows, kUnit>(A, b, i, alpha, x, beta, y, k);
    for (; i < A.M_; ++i) csr_mv_row<kUnit>(A, b, i, alpha, x, beta, y, k);
  });
}

// y <- alpha*A*x + beta*y, A in CSC. y is scaled first (from the caller's
// origin); then column after column every term (alpha*x[i])*val_[j] is added
// to y directly.
template <class Vec>
void csc_mv(const DCSC_struct &A, double alpha, Vec x, double beta, Vec y) {
  const int b = pointer_base(A.prop_);
  scale_vector(y, A.M_, beta);
  if (A.prop_ == 1) y.shift_origin();
  with_alpha(alpha, [&](auto unit) {
    for (int i = 0; i < A.N_; ++i) {
      const double ax = alpha_times<decltype(unit)::value>(alpha, x[i]);
      for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
        y[A.indx_[j]] = y[A.indx_[j]] + ax * A.val_[j];
    }
  });
}

// y <- alpha*A*x + beta*y over triplets (R[k], S[k], val_[k]) in storage
// order; y is scaled over `rows` elements first. With Mirror, an entry off
// the diagonal also adds (alpha*x[R])*v to y[S], right after its own term.
// Consecutive triplets of one row add up in a register and reach y[r] once,
// with the same additions in the same order: the register is stored when
// the row changes, and the next row starts from what y holds then, so a row
// met again later continues from its stored sum. A mirrored term never
// lands in the row being summed (it goes to y[S], S != R). x and y must not
// overlap.
template <bool Mirror, class Vec>
void coo_mv(const DCOO_struct &A, const int *R, const int *S, int rows,
            double alpha, Vec x, double beta, Vec y) {
  scale_vector(y, rows, beta);
  if (A.prop_ == 1) {
    x.shift_origin();
    y.shift_origin();
  }
  if (A.nz_ <= 0) return;
  with_alpha(alpha, [&](auto unit) {
    constexpr bool kUnit = decltype(unit)::value;
    int r = R[0];
    double sum = y[r];
    for (int k = 0; k < A.nz_; ++k) {
      if (R[k] != r) {
        y[r] = sum;
        r = R[k];
        sum = y[r];
      }
      const int c = S[k];
      const double v = A.val_[k];
      sum = sum + alpha_times<kUnit>(alpha, x[c]) * v;
      if (Mirror && r != c) y[c] = y[c] + alpha_times<kUnit>(alpha, x[r]) * v;
    }
    y[r] = sum;
  });
}

// Calls f(std::integral_constant<int, W>{}, p0) for panels of W columns
// p0 .. p0+W-1 that cover columns 0 .. k-1 in order, widest first and none
// wider than max_width (8, 4, 2 or 1): a product or solve walks the sparse
// matrix once per panel, not once per column.
template <class F>
void for_each_panel(int k, int max_width, F f) {
  int p = 0;
  if (max_width >= 8)
    for (; p + 8 <= k; p += 8) f(std::integral_constant<int, 8>{}, p);
  if (max_width >= 4)
    for (; p + 4 <= k; p += 4) f(std::integral_constant<int, 4>{}, p);
  if (max_width >= 2)
    for (; p + 2 <= k; p += 2) f(std::integral_constant<int, 2>{}, p);
  for (; p < k; ++p) f(std::integral_constant<int, 1>{}, p);
}

// Columns p0 .. p0+W-1 of a block view; element (r, q) is element
// (r, p0+q) of the block. The start of each column (column-major) or the
// panel's offset in a row (row-major) is worked out once, so that the
// loops over stored entries index with one addition and no multiplication
// per column (column-major).
template <int W, class Blk>
struct Panel;

template <int W>
struct Panel<W, Block<blas_colmajor>> {
  static constexpr bool kAdjacent = false;
  double *col[W];
  Panel(Block<blas_colmajor> b, int p0) {
    for (int q = 0; q < W; ++q) col[q] = b.p + std::ptrdiff_t(p0 + q) * b.ld;
  }
  double &operator()(int r, int q) const { return col[q][r]; }
};

template <int W>
struct Panel<W, Block<blas_rowmajor>> {
  static constexpr bool kAdjacent = true;
  double *p;
  std::ptrdiff_t ld;
  Panel(Block<blas_rowmajor> b, int p0) : p(b.p + p0), ld(b.ld) {}
  double &operator()(int r, int q) const { return p[r * ld + q]; }
};

// P(r, q) <- f(P(r, q), q) for q = 0 .. W-1. Where the W elements are
// adjacent (row-major panels), all are read, then all computed, then all
// stored, a shape the compiler turns into vector instructions; each element
// still gets exactly the operations f gives it. Elsewhere they are updated
// one after the other, which is faster than gathering them.
template <int W, class P, class F>
void update_panel_row(const P &panel, int r, F f) {
  if constexpr (P::kAdjacent) {
    double c[W];
    for (int q = 0; q < W; ++q) c[q] = panel(r, q);
    for (int q = 0; q < W; ++q) c[q] = f(c[q], q);
    for (int q = 0; q < W; ++q) panel(r, q) = c[q];
  } else {
    for (int q = 0; q < W; ++q) panel(r, q) = f(panel(r, q), q);
  }
}

// How many columns of a dense block one pass over a compressed matrix
// should serve. In a row-major block the W elements a stored entry needs
// are adjacent, so W = 8 always pays. In a column-major block they lie in W
// different columns: when the entries of a row (column) of the matrix are
// scattered over a range of the block's rows much larger than the caches,
// W columns multiply the cache and address-translation misses of each entry
// by W, and two columns per pass do better. The range is estimated from up
// to 64 evenly spaced rows (columns); nothing else is read.
inline int panel_width(bool col_major, const int *pntrb, const int *pntre,
                       const int *indx, int outer, int b) {
  constexpr double kBudgetBytes = 4 << 20;
  if (!col_major || outer <= 0) return 8;
  const int samples = std::min(outer, 64);
  double spread = 0.0;
  for (int s = 0; s < samples; ++s) {
    const int i = int(std::int64_t(s) * outer / samples);
    int lo = 0, hi = 0;
    for (int j = pntrb[i] - b, end = pntre[i] - b; j < end; ++j) {
      lo = j == pntrb[i] - b ? indx[j] : std::min(lo, indx[j]);
      hi = j == pntrb[i] - b ? indx[j] : std::max(hi, indx[j]);
    }
    spread += double(hi) - double(lo);
  }
  return spread / samples * sizeof(double) * 8 <= kBudgetBytes ? 8 : 2;
}

// C <- alpha*A*B + beta*C, A in CSR. Element (i,p) of C starts from 0
// (beta = 0, C not read), C(i,p) (beta = 1) or beta*C(i,p), adds
// (alpha*B(c,p))*v in storage order and is stored once. A value cursor
// restarts at val_[0] for every column, so rows must lie back to back. The
// columns of a panel are summed side by side in one walk over the row; each
// element keeps its own order. B and C must not overlap.
template <bool UnitAlpha, class Blk>
void csr_mm(const DCSR_struct &A, int k, double alpha, Blk B, double beta,
            Blk C) {
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) B.shift_origin();
  const int width = panel_width(Blk::kColMajor, A.pntrb_, A.pntre_, A.indx_,
                                A.M_, b);
  for_each_panel(k, width, [&](auto w, int p0) {
    constexpr int W = decltype(w)::value;
    const Panel<W, Blk> Bp(B, p0), Cp(C, p0);
    const double *v = A.val_;
    for (int i = 0; i < A.M_; ++i) {
      double t[W];
      for (int q = 0; q < W; ++q)
        t[q] = beta == 0.0 ? 0.0 : beta == 1.0 ? Cp(i, q) : beta * Cp(i, q);
      for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j) {
        const int c = A.indx_[j];
        const double value = *v++;
        for (int q = 0; q < W; ++q)
          t[q] = t[q] + alpha_times<UnitAlpha>(alpha, Bp(c, q)) * value;
      }
      for (int q = 0; q < W; ++q) Cp(i, q) = t[q];
    }
  });
}

// C <- alpha*A*B + C, A in CSC, C already scaled by the caller: every term
// (alpha*B(i,p))*val_[j] is added to C(r,p) directly, for each column i of
// A and position j in storage order. The columns of a panel are updated side
// by side in one walk over A; every element of C still receives its terms in
// the order of (i, j). B and C must not overlap.
template <bool UnitAlpha, class Blk>
void csc_mm(const DCSC_struct &A, int k, double alpha, Blk B, Blk C) {
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) C.shift_origin();
  const int width = panel_width(Blk::kColMajor, A.pntrb_, A.pntre_, A.indx_,
                                A.N_, b);
  for_each_panel(k, width, [&](auto w, int p0) {
    constexpr int W = decltype(w)::value;
    const Panel<W, Blk> Bp(B, p0), Cp(C, p0);
    for (int i = 0; i < A.N_; ++i) {
      double ab[W];
      for (int q = 0; q < W; ++q) ab[q] = alpha_times<UnitAlpha>(alpha, Bp(i, q));
      for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j) {
        const int r = A.indx_[j];
        const double value = A.val_[j];
        update_panel_row<W>(Cp, r,
                            [&](double c, int q) { return c + ab[q] * value; });
      }
    }
  });
}

// C <- alpha*A*B + C over triplets (R[t], S[t], val_[t]), C already scaled
// by the caller. Each loop nest runs its inner loop along contiguous memory:
//  column-major: for each column p, each triplet adds (alpha*v)*B(S,p);
//  row-major: for each triplet, each column p adds (v*B(S,p))*alpha.
// The alpha = 1 variant leaves out the multiplication by alpha.
template <bool UnitAlpha, class Blk>
void coo_mm(const DCOO_struct &A, const int *R, const int *S, int k,
            double alpha, Blk B, Blk C) {
  if (A.prop_ == 1) {
    B.shift_origin();
    C.shift_origin();
  }
  if constexpr (Blk::kColMajor) {
    for (int p = 0; p < k; ++p) {
      for (int t = 0; t < A.nz_; ++t) {
        const double v = alpha_times<UnitAlpha>(alpha, A.val_[t]);
        C(R[t], p) = C(R[t], p) + v * B(S[t], p);
      }
    }
  } else {
    for (int t = 0; t < A.nz_; ++t) {
      const double v = A.val_[t];
      for (int p = 0; p < k; ++p) {
        const double vb = v * B(S[t], p);
        C(R[t], p) = C(R[t], p) + (UnitAlpha ? vb : vb * alpha);
      }
    }
  }
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_PRODUCTS_H
