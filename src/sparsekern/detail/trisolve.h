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

#include <algorithm>

#include "detail/index_base.h"
#include "detail/index_types.h"
#include "detail/panels.h"
#include "detail/products.h"
#include "detail/threads.h"
#include "detail/transposed.h"
#include "detail/views.h"
#include "sparsekern/constants.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

enum class Orient { rows, columns };
enum class Order { forward, backward };
enum class Diag { unit, by_number, first, last };

// The arrays of a square compressed matrix and its numbering; I is the
// index type of the handle.
template <class I>
struct TriMatrix {
  const double *val;
  const I *indx;
  const I *pntrb;
  const I *pntre;
  I n;
  int pos_base;
  int shift;
};

template <class Record>
TriMatrix<index_of<Record>> tri_matrix(const Record &a, int shift) {
  return {a.val_, a.indx_, a.pntrb_, a.pntre_, a.M_, pointer_base(a.prop_),
          shift};
}

// W right-hand sides solved side by side: element i of side q is
// y(i, q). One vector (W = 1) or a panel of W columns of a dense block.
template <class Vec>
struct OneSide {
  Vec v;
  double &operator()(std::ptrdiff_t i, int) const { return v[i]; }
  void prefetch(std::ptrdiff_t) const {}  // one-vector sweeps never ask ahead
};

// Solves for unknown i of each of the W sides, the unknowns it depends on
// being final already. The sides never read one another, so solving them
// side by side gives each the same operations in the same order as solving
// it alone; only independent work overlaps.
template <Orient O, Diag D, int W, class I, class Y>
void solve_unknown(const TriMatrix<I> &a, I i, Y y) {
  static_assert(O == Orient::rows || D != Diag::by_number,
                "a column sweep takes its diagonal by position");
  I begin = a.pntrb[i] - a.pos_base;
  I end = a.pntre[i] - a.pos_base;
  double d = 0.0;
  if constexpr (D == Diag::first) {
    if (begin < end) d = a.val[begin++];
  }
  if constexpr (D == Diag::last) {
    if (begin < end) d = a.val[--end];
  }
  if constexpr (O == Orient::rows) {
    double z[W];
    for (int q = 0; q < W; ++q) z[q] = 0.0;
    for (I j = begin; j < end; ++j) {
      if constexpr (D == Diag::by_number) {
        if (a.indx[j] - a.pos_base == i) {
          d = a.val[j];
          continue;
        }
      }
      const I c = a.indx[j] - a.shift;
      const double v = a.val[j];
      for (int q = 0; q < W; ++q) z[q] = z[q] + y(c, q) * v;
    }
    for (int q = 0; q < W; ++q) {
      if constexpr (D == Diag::unit) {
        y(i, q) = y(i, q) - z[q];
      } else {
        y(i, q) = (y(i, q) - z[q]) / d;
      }
    }
  } else {
    double z[W];
    for (int q = 0; q < W; ++q) {
      z[q] = y(i, q);
      if constexpr (D != Diag::unit) {
        z[q] = z[q] / d;
        y(i, q) = z[q];
      }
    }
    for (I j = begin; j < end; ++j) {
      const I r = a.indx[j] - a.shift;
      const double v = a.val[j];
      for (int q = 0; q < W; ++q) y(r, q) = y(r, q) - z[q] * v;
    }
  }
}

// How many unknowns ahead a column sweep of a panel asks for the rows it
// will update (see sweep).
inline constexpr int kPrefetchAhead = 16;

// Solves unknowns 0 .. n-1 (forward) or n-1 .. 0 (backward) in turn. With
// `ahead`, it first asks the caches for the rows that unknown
// kPrefetchAhead steps later reaches through its entries (y.prefetch). A
// column sweep of a block that comes from memory gains: the rows it
// updates are scattered over the block, and the processor's own
// prefetching does not find them. Row sweeps gather from rows solved
// already and gain nothing; for a block in the caches the asking is pure
// cost. `ahead` is tested per unknown (a branch always taken the same way)
// rather than made a template parameter: two instantiations per panel
// width slow the one-column solve. Measured by kernels_bench's rows
// T/sm LD CSC col k32/* and sv_LD_CSC/band1M (bench/decisions/kernels.md).
template <Orient O, Order S, Diag D, int W, class I, class Y>
void sweep(const TriMatrix<I> &a, Y y, bool ahead = false) {
  const auto ask = [&](I u) {
    if (!ahead || u < 0 || u >= a.n) return;
    for (I j = a.pntrb[u] - a.pos_base, end = a.pntre[u] - a.pos_base;
         j < end; ++j)
      y.prefetch(a.indx[j] - a.shift);
  };
  if constexpr (S == Order::forward) {
    for (I i = 0; i < a.n; ++i) {
      ask(i + kPrefetchAhead);
      solve_unknown<O, D, W>(a, i, y);
    }
  } else {
    for (I i = a.n - 1; i >= 0; --i) {
      ask(i - kPrefetchAhead);
      solve_unknown<O, D, W>(a, i, y);
    }
  }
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

// x <- alpha*op(T)^-1*x for one vector. op(T) = T^T (only for blas_trans)
// goes to Partner, the solve of the other storage, over the same arrays. For
// T itself: alpha = 0 zeroes x without reading T; alpha is applied after the
// sweep, and only when it differs from 1.
template <Orient O, Order S, Diag D, auto Partner, class Record>
void solve_vector(blas_trans_type trans, const Record &a, double alpha,
                  double *x, index_of<Record> incx) {
  if (trans == blas_trans) {
    auto at = transposed_system(a);
    Partner(blas_no_trans, alpha, &at, x, incx);
    return;
  }
  auto solve = [&](auto y) {
    if (alpha == 0.0) {
      for (index_of<Record> i = 0; i < a.M_; ++i) y[i] = 0.0;
      return;
    }
    sweep<O, S, D, 1>(tri_matrix(a, numbers_from_one(a.prop_) ? 1 : 0),
                      OneSide<decltype(y)>{y});
    if (alpha != 1.0) scale_vector(y, a.M_, alpha);
  };
  if (incx == 1)
    solve(UnitVector{x});
  else
    solve(StridedVector{x, incx});
}

// B <- alpha*op(T)^-1*B for the k columns of a dense block. op(T) = T^T
// (only for blas_trans) goes to Partner, as for one vector. Each column is
// swept and then, when alpha != 1, scaled (alpha = 0 included, so a non-finite
// solution element becomes NaN); columns are taken in panels of up to
// thirty-two (eight in a column-major block) solved side by side, which leaves
// each column's arithmetic as if it were solved alone. Large calls share the
// columns out among threads in pieces (share_pieces): runs of columns of a
// column-major block, runs of multiples of thirty-two columns of a row-major
// one larger than the panel budget (see below). An order other than column-
// or row-major leaves B untouched. panel_budget: see panel_width.
template <Orient O, Order S, Diag D, auto Partner, class Record,
          class I = index_of<Record>>
void solve_block(blas_order_type order, blas_trans_type trans, double alpha,
                 const Record &a, I k, double *b, I ldb,
                 double panel_budget = kPanelBudgetBytes) {
  if (trans == blas_trans) {
    auto at = transposed_system(a);
    Partner(order, blas_no_trans, alpha, &at, k, b, ldb);
    return;
  }
  const TriMatrix<I> t = tri_matrix(a, pointer_base(a.prop_));
  with_blocks(order, b, ldb, b, ldb, [&](auto blk, auto) {
    using Blk = decltype(blk);
    const int width = panel_width(Blk::kColMajor, t.pntrb, t.pntre, t.indx,
                                  t.n, t.pos_base, panel_budget);
    // A sweep over a part of each row of a row-major block is much slower
    // than one over whole rows, and two threads with sixteen columns each
    // are slower than one thread with all of them. So a row-major block is
    // shared out only in runs of thirty-two columns, and only when it is
    // larger than the panel budget: where it fits in the caches, two cores
    // writing the same rows pass the lines back and forth. Column sweeps
    // ask ahead only for a block larger than the budget (see sweep).
    // Measured by kernels_bench's rows T/sm LD CSC row k32/*
    // (bench/decisions/kernels.md).
    constexpr int kWidest = Blk::kColMajor ? kWidestPanel<Blk> : 32;
    const I runs = (k + kWidest - 1) / kWidest;
    const bool beyond_caches =
        double(Blk::kColMajor ? k : t.n) * ldb * sizeof(double) > panel_budget;
    const bool shared_out = Blk::kColMajor || beyond_caches;
    // Single columns of a column-major block, runs of thirty-two of a
    // row-major one.
    const I units = Blk::kColMajor ? k : runs;
    const int threads =
        shared_out ? threads_for(line_work(t.pntrb, t.pntre, t.n) * k, units)
                   : 1;
    // Pieces of whole panels where there are enough of them to go round.
    const int pieces =
        threads > 1 ? std::max(pieces_for(threads, runs), threads) : 1;
    const auto edge = [&](int piece) -> I {  // first column of a piece
      return Blk::kColMajor
                 ? even_split(k, piece, pieces)
                 : std::min(k, even_split(runs, piece, pieces) * kWidest);
    };
    share_pieces(threads, pieces, [&](int piece) {
      const I first = edge(piece), last = edge(piece + 1);
      for_each_panel<kWidest>(last - first, width, [&](auto w, I p0) {
        constexpr int W = decltype(w)::value;
        const Panel<W, Blk> y(blk, first + p0);
        sweep<O, S, D, W>(t, y, O == Orient::columns && beyond_caches);
        if (alpha != 1.0)
          for (int q = 0; q < W; ++q)
            for (I i = 0; i < t.n; ++i) y(i, q) = y(i, q) * alpha;
      });
    });
  });
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_TRISOLVE_H
