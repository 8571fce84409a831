// The sweeps shared by the sixteen sparse triangular solves.
//
// A sweep solves T·y = y in place for one strided vector y, T square and
// triangular, given by compressed arrays. A many-vector solve is this sweep
// applied to each column of the dense block, a column being a strided vector.
// What tells the solves apart is fixed at compile time:
//   Orient - rows (CSR: each unknown is gathered from those already found)
//            or columns (CSC: each unknown, once found, is scattered into
//            the unknowns still to come);
//   Order  - unknowns from first to last (lower) or last to first (upper);
//   Diag   - where the divisor of an unknown sits: nowhere (unit diagonal),
//            the entry whose number less the base is i (the last such entry
//            when there are several; rows only), or the first or the last
//            entry of the row or column.
//
// Numbering, at run time: row (column) i occupies positions
// pntrb[i] - pos_base .. pntre[i] - pos_base - 1, and a stored number c
// addresses vector element c - shift. The one-vector solves use shift 1 only
// when prop_ == 1; the many-vector solves use shift = pos_base. The two agree
// for prop_ 0 and 1 and differ for any other prop_.
//
// Arithmetic, per unknown i, exactly in this order:
//   rows:    z = 0; z = z + y[c]*v for each off-diagonal entry in storage
//            order; then y_i = (y_i - z)/d, or y_i = y_i - z for a unit
//            diagonal;
//   columns: z = y_i/d and y_i = z, or z = y_i for a unit diagonal; then
//            y_r = y_r - z*v for each off-diagonal entry in storage order.
//
// Missing diagonal: a row or column with nothing in the diagonal's place
// (empty, under the first/last rules; without an entry numbered i, under the
// by-number rule) has a structural zero on its diagonal, and the sweep divides
// by 0.0: the IEEE result, exactly as for a stored zero. A line without its
// diagonal never borrows another line's, and no entry outside the line is
// ever read.
#ifndef SPARSEKERN_DETAIL_TRISOLVE_H
#define SPARSEKERN_DETAIL_TRISOLVE_H

#include <cstddef>

#include "detail/products.h"
#include "detail/transposed.h"
#include "sparsekern/constants.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

enum class Orient { rows, columns };
enum class Order { forward, backward };
enum class Diag { unit, by_number, first, last };

// The arrays of a square compressed matrix and its numbering.
struct TriMatrix {
  const double *val;
  const int *indx;
  const int *pntrb;
  const int *pntre;
  int n;
  int pos_base;
  int shift;
};

template <class Record>
TriMatrix tri_matrix(const Record &a, int shift) {
  return {a.val_, a.indx_, a.pntrb_, a.pntre_, a.M_, pointer_base(a.prop_),
          shift};
}

// W vectors swept side by side: element i of vector w is p[i*inc + w*step].
// One strided vector is the case W = 1; W adjacent columns of a block are
// the case inc = 1, step = ldb (column-major) or inc = ldb, step = 1
// (row-major). The vectors never interact, so sweeping them together gives
// each one exactly the arithmetic of sweeping it alone; it only lets one pass
// over the matrix serve several columns.
template <int W>
struct Lanes {
  double *p;
  std::ptrdiff_t inc;
  std::ptrdiff_t step;
  double &operator()(std::ptrdiff_t i, int w) const {
    return p[i * inc + w * step];
  }
};

// Solves for unknown i, the unknowns it depends on being final already.
template <Orient O, Diag D, int W>
void solve_unknown(const TriMatrix &a, int i, Lanes<W> y) {
  static_assert(O == Orient::rows || D != Diag::by_number,
                "a column sweep takes its diagonal by position");
  int begin = a.pntrb[i] - a.pos_base;
  int end = a.pntre[i] - a.pos_base;
  double d = 0.0;
  if constexpr (D == Diag::first) {
    if (begin < end) d = a.val[begin++];
  }
  if constexpr (D == Diag::last) {
    if (begin < end) d = a.val[--end];
  }
  double z[W] = {};
  if constexpr (O == Orient::rows) {
    for (int j = begin; j < end; ++j) {
      if constexpr (D == Diag::by_number) {
        if (a.indx[j] - a.pos_base == i) {
          d = a.val[j];
          continue;
        }
      }
      const int c = a.indx[j] - a.shift;
      for (int w = 0; w < W; ++w) z[w] = z[w] + y(c, w) * a.val[j];
    }
    for (int w = 0; w < W; ++w) {
      if constexpr (D == Diag::unit) {
        y(i, w) = y(i, w) - z[w];
      } else {
        y(i, w) = (y(i, w) - z[w]) / d;
      }
    }
  } else {
    for (int w = 0; w < W; ++w) {
      z[w] = y(i, w);
      if constexpr (D != Diag::unit) {
        z[w] = z[w] / d;
        y(i, w) = z[w];
      }
    }
    for (int j = begin; j < end; ++j) {
      const int r = a.indx[j] - a.shift;
      for (int w = 0; w < W; ++w) y(r, w) = y(r, w) - z[w] * a.val[j];
    }
  }
}

template <Orient O, Order S, Diag D, int W>
void sweep(const TriMatrix &a, Lanes<W> y) {
  if constexpr (S == Order::forward) {
    for (int i = 0; i < a.n; ++i) solve_unknown<O, D>(a, i, y);
  } else {
    for (int i = a.n - 1; i >= 0; --i) solve_unknown<O, D>(a, i, y);
  }
}

template <int W>
void scale(Lanes<W> y, int n, double alpha) {
  for (int i = 0; i < n; ++i)
    for (int w = 0; w < W; ++w) y(i, w) = y(i, w) * alpha;
}

// x <- alpha*T^-1*x for one vector. alpha = 0 zeroes x without reading T;
// alpha is applied after the sweep, and only when it differs from 1.
template <Orient O, Order S, Diag D, class Record>
void solve_vector(const Record &a, double alpha, double *x, int incx) {
  const Lanes<1> y{x, incx, 0};
  if (alpha == 0.0) {
    for (int i = 0; i < a.M_; ++i) y(i, 0) = 0.0;
    return;
  }
  sweep<O, S, D>(tri_matrix(a, a.prop_ == 1 ? 1 : 0), y);
  if (alpha != 1.0) scale(y, a.M_, alpha);
}

// Sweeps W columns of B starting at column l side by side and then, when
// alpha != 1, scales them.
template <Orient O, Order S, Diag D, int W>
void solve_columns(const TriMatrix &t, blas_order_type order, double alpha,
                   double *b, int ldb, int l) {
  const Lanes<W> y =
      order == blas_colmajor
          ? Lanes<W>{b + static_cast<std::ptrdiff_t>(l) * ldb, 1, ldb}
          : Lanes<W>{b + l, ldb, 1};
  sweep<O, S, D>(t, y);
  if (alpha != 1.0) scale(y, t.n, alpha);
}

// B <- alpha*T^-1*B for the k columns of a dense block. Every column is swept
// and then, when alpha != 1, scaled (alpha = 0 included, so a non-finite
// solution element becomes NaN); a column's result never enters another.
// Columns go kLanes at a time, the rest one by one, which changes no
// column's arithmetic. An order other than column- or row-major leaves B
// untouched.
constexpr int kLanes = 4;

template <Orient O, Order S, Diag D, class Record>
void solve_block(blas_order_type order, double alpha, const Record &a, int k,
                 double *b, int ldb) {
  if (order != blas_colmajor && order != blas_rowmajor) return;
  const TriMatrix t = tri_matrix(a, pointer_base(a.prop_));
  int l = 0;
  for (; l + kLanes <= k; l += kLanes)
    solve_columns<O, S, D, kLanes>(t, order, alpha, b, ldb, l);
  for (; l < k; ++l) solve_columns<O, S, D, 1>(t, order, alpha, b, ldb, l);
}

// The transposed system, handed to the partner solve: A's arrays read in the
// other orientation. The record lives on the caller's stack, so obtaining it
// cannot fail and nothing is released. It keeps A's own M_ and N_: a solve
// reads only M_, and N_ of a triangular handle need not be meaningful.
template <class Record>
auto transposed_system(const Record &a) {
  auto t = transposed_view(a);
  t.M_ = a.M_;
  t.N_ = a.N_;
  return t;
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_TRISOLVE_H
