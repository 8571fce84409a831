// Column panels of a dense block: the products and solves that serve
// several columns of B (C) per pass over a compressed matrix take them in
// panels of up to sixteen (products) or thirty-two (solves) in a row-major
// block and eight in a column-major one, each column keeping the arithmetic
// it would get alone.
#ifndef SPARSEKERN_DETAIL_PANELS_H
#define SPARSEKERN_DETAIL_PANELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "detail/threads.h"
#include "detail/views.h"

namespace sparsekern::detail {

// Calls f(std::integral_constant<int, W>{}, p0) (p0 of the type of k) for
// panels of W columns
// p0 .. p0+W-1 that cover columns 0 .. k-1 in order, widest first and none
// wider than max_width (32 or 16 where Widest allows it, 8, 4, 2 or 1): a
// product or solve walks the sparse matrix once per panel, not once per
// column. The calling thread's record keeps the widest W taken.
template <int Widest = 8, class I, class F>
void for_each_panel(I k, int max_width, F walk) {
  int &widest = last_call().widest_panel;
  const auto f = [&](auto w, I p0) {
    widest = std::max(widest, int(decltype(w)::value));
    walk(w, p0);
  };
  I p = 0;
  if constexpr (Widest >= 32) {
    if (max_width >= 32)
      for (; p + 32 <= k; p += 32) f(std::integral_constant<int, 32>{}, p);
  }
  if constexpr (Widest >= 16) {
    if (max_width >= 16)
      for (; p + 16 <= k; p += 16) f(std::integral_constant<int, 16>{}, p);
  }
  if (max_width >= 8)
    for (; p + 8 <= k; p += 8) f(std::integral_constant<int, 8>{}, p);
  if (max_width >= 4)
    for (; p + 4 <= k; p += 4) f(std::integral_constant<int, 4>{}, p);
  if (max_width >= 2)
    for (; p + 2 <= k; p += 2) f(std::integral_constant<int, 2>{}, p);
  for (; p < k; ++p) f(std::integral_constant<int, 1>{}, p);
}

// The widest panel of a block view's layout for the products: 16 columns
// of a row-major block lie in two or three 64-byte lines of each row, all
// of which a pass over the matrix then uses; the W columns of a
// column-major panel lie in W different places (see panel_width). The
// solves take wider row-major panels (see solve_block); a product's 32
// sums of a row do not fit in the registers, and 32-column panels are not
// faster. kernels_bench's rows T/mm CSR row k32/* time the products of 32
// row-major columns (bench/decisions/kernels.md).
template <class Blk>
inline constexpr int kWidestPanel = Blk::kColMajor ? 8 : 16;

// Columns p0 .. p0+W-1 of a block view; element (r, q) is element
// (r, p0+q) of the block. The start of each column (column-major) or the
// panel's offset in a row (row-major) is worked out once, so that the
// loops over stored entries index with one addition and no multiplication
// per column (column-major).
template <int W, class Blk>
struct Panel;

// prefetch(r) asks the caches for the lines that hold row r of the panel,
// to be written; it reads and changes nothing.
template <int W>
struct Panel<W, Block<blas_colmajor>> {
  static constexpr bool kAdjacent = false;
  double *col[W];
  Panel(Block<blas_colmajor> b, std::ptrdiff_t p0) {
    for (int q = 0; q < W; ++q) col[q] = b.p + (p0 + q) * b.ld;
  }
  double &operator()(std::ptrdiff_t r, int q) const { return col[q][r]; }
  void prefetch(std::ptrdiff_t r) const {
    for (int q = 0; q < W; ++q) __builtin_prefetch(col[q] + r, 1, 3);
  }
};

template <int W>
struct Panel<W, Block<blas_rowmajor>> {
  static constexpr bool kAdjacent = true;
  double *p;
  std::ptrdiff_t ld;
  Panel(Block<blas_rowmajor> b, std::ptrdiff_t p0) : p(b.p + p0), ld(b.ld) {}
  double &operator()(std::ptrdiff_t r, int q) const { return p[r * ld + q]; }
  void prefetch(std::ptrdiff_t r) const {
    const char *row = reinterpret_cast<const char *>(p + r * ld);
    for (int at = 0; at < W * 8; at += 64) __builtin_prefetch(row + at, 1, 3);
    __builtin_prefetch(row + W * 8 - 1, 1, 3);  // a row across one more line
  }
};

// P(r, q) <- f(P(r, q), q) for q = 0 .. W-1. Where the W elements are
// adjacent (row-major panels), all are read, then all computed, then all
// stored, a shape the compiler turns into vector instructions; each element
// still gets exactly the operations f gives it. Elsewhere they are updated
// one after the other, which is faster than gathering them.
template <int W, class P, class F>
void update_panel_row(const P &panel, std::ptrdiff_t r, F f) {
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
// are adjacent, so the widest panel always pays (32: the caller's widest
// then decides). In a column-major
// block they lie in W different columns: when the entries of a row
// (column) of the matrix are scattered over a range of the block's rows
// much larger than the caches, W columns multiply the cache and
// address-translation misses of each entry by W, and two columns per pass
// do better. The range is estimated from up
// to 64 evenly spaced rows (columns); nothing else is read. budget_bytes is
// what eight columns of that range may span (the caches' share, by default).
inline constexpr double kPanelBudgetBytes = 4 << 20;

template <class I>
int panel_width(bool col_major, const I *pntrb, const I *pntre, const I *indx,
                I outer, int b, double budget_bytes = kPanelBudgetBytes) {
  if (!col_major) return 32;
  if (outer <= 0) return 8;
  const int samples = int(std::min<I>(outer, 64));
  double spread = 0.0;
  for (int s = 0; s < samples; ++s) {
    const I i = I(std::int64_t(s) * outer / samples);
    I lo = 0, hi = 0;
    for (I j = pntrb[i] - b, end = pntre[i] - b; j < end; ++j) {
      lo = j == pntrb[i] - b ? indx[j] : std::min(lo, indx[j]);
      hi = j == pntrb[i] - b ? indx[j] : std::max(hi, indx[j]);
    }
    spread += double(hi) - double(lo);
  }
  return spread / samples * sizeof(double) * 8 <= budget_bytes ? 8 : 2;
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_PANELS_H
