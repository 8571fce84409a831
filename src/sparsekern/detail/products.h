// The product sweeps: every loop of the matrix-vector and matrix-matrix
// products lives here once. Entry points choose the views (unit or strided
// vectors, column- or row-major blocks) and the alpha = 1 variant; the
// templates fix, for every variant, where alpha and beta are applied and the
// order in which terms are accumulated. Numbering follows detail/index_base.h.
// The row sweeps of the CSR products run on several threads for large calls
// (detail/threads.h), each row of the result on one thread. The sweeps are
// templates over the record, so handles of int and of int64_t indices share
// every loop; I names the record's index type (index_of).
#ifndef SPARSEKERN_DETAIL_PRODUCTS_H
#define SPARSEKERN_DETAIL_PRODUCTS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "detail/index_base.h"
#include "detail/index_types.h"
#include "detail/panels.h"
#include "detail/threads.h"
#include "detail/views.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

// Stored entries of rows (columns) 0 .. n-1 lying back to back, plus n: the
// work of one pass over them.
template <class I>
double line_work(const I *pntrb, const I *pntre, I n) {
  return n > 0 ? double(pntre[n - 1]) - pntrb[0] + n : 0.0;
}

// y[i] <- y[i]*beta for i = 0 .. n-1, for every beta.
template <class Vec, class I>
void scale_vector(Vec y, I n, double beta) {
  for (I i = 0; i < n; ++i) y[i] = y[i] * beta;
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

// What a CSR vector sweep does with a column number before it reads x
// through it, with a position read from the row pointers before it walks up
// to it (end), and what it takes y[i] as before adding row i's sum.
// Unchecked passes numbers and positions on (the caller vouches for every
// one) and takes y[i]*beta for every beta. A sweep keeps one guard per run
// of rows and merges it into the caller's when the run is done (from
// several threads at once).
struct Unchecked {
  template <class I>
  I operator()(I c) {
    return c;
  }
  template <class I>
  I end(I e, I) {
    return e;
  }
  static double scaled(double y, double beta) { return y * beta; }
  void merge(Unchecked) {}
};

// The checked variant for callers that cannot vouch for the column numbers
// or the row pointers (both being read anyway, checking them costs no pass
// of its own). Numbers from 0 only, the first pointer 0 and the last one
// `entries` (the caller checks those two). A column number outside
// 0 .. n-1 is noted and x[0] read in its place, so x is never read outside
// its n elements (n >= 1). A row end below the position k where the row
// starts, or beyond `entries`, is noted and taken as k (an empty row), so
// indx_ and val_ are never read outside 0 .. entries-1. Every pair of
// neighbouring pointers is compared so, as every row lies in one run (the
// runs cover the rows without overlap even then: see weighted_split). After a
// sweep that noted a fault the product is void; the caller refuses it. With
// beta = 0 y's old values are not used: y[i] starts from 0*beta, the bits
// the plain sweep gives over a zeroed y (a caller's buffer may hold NaN,
// which NaN*0 would keep).
template <class I>
struct ColumnCheck {
  std::make_unsigned_t<I> n;
  I entries;
  unsigned bad = 0;
  std::atomic<unsigned> *any = nullptr;  // where merge notes a fault

  I operator()(I c) {
    const bool out = std::make_unsigned_t<I>(c) >= n;
    bad |= out;
    return out ? 0 : c;
  }
  I end(I e, I k) {
    const bool out = e < k || e > entries;
    bad |= out;
    return out ? k : e;
  }
  static double scaled(double y, double beta) {
    return beta == 0.0 ? 0.0 * beta : y * beta;
  }
  void merge(const ColumnCheck &run) {
    if (run.bad) any->store(1, std::memory_order_relaxed);
  }
};

// How far ahead of the entries it sums a sweep over rows one at a time asks
// for indx_ and val_ (entries), and how many it sums between two requests.
// From memory the hardware's own fetching of the two streams leaves the
// sweep waiting: asking 256 entries ahead took 15 to 40 % off rows of 10,
// 50 and 500 entries from memory, at either index width (distances of 64
// to 1024 tried; index64_bench's rows mv_csr show the kernel).
inline constexpr int kAheadEntries = 256;
inline constexpr int kAheadStep = 64;

// Asks for the cache lines of indx_ and val_ at positions ahead, ahead + 8,
// ... below `to` (eight values fill a line) and leaves ahead past the last
// one asked for. A request only: it reads nothing and changes no bit.
template <class Csr, class I = index_of<Csr>>
void fetch_ahead(const Csr &A, I &ahead, I to) {
  for (; ahead < to; ahead += 8) {
    __builtin_prefetch(A.val_ + ahead);
    __builtin_prefetch(A.indx_ + ahead);
  }
}

// Row i of a CSR matrix: t <- t + (alpha*x[c])*v from t = 0 in storage
// order, from position k (where the previous row ended) up to
// pntre_[i] - b, which k is left at; then y[i] <- y[i]*beta + t. The
// scaling of y[i], due before anything is added to it, is done here rather
// than in a pass of its own: the same two roundings, without walking y twice.
// Every kAheadStep entries the entries up to kAheadEntries further on, but
// not past `last` (the end of the run), are asked for (fetch_ahead; ahead
// is where the requests stand).
template <bool UnitAlpha, class Csr, class Vec, class Guard,
          class I = index_of<Csr>>
void csr_mv_row(const Csr &A, int b, I i, double alpha, Vec x, double beta,
                Vec y, I &k, I &ahead, I last, Guard &guard) {
  double t = 0.0;
  for (const I end = guard.end(A.pntre_[i] - b, k); k < end;) {
    const I stop = std::min<I>(end, k + kAheadStep);
    fetch_ahead(A, ahead, std::min<I>(stop + kAheadEntries, last));
    for (; k < stop; ++k)
      t = t + alpha_times<UnitAlpha>(alpha, x[guard(A.indx_[k])]) * A.val_[k];
  }
  y[i] = guard.scaled(y[i], beta) + t;
}

// Rows i .. i+R-1 as csr_mv_row would do them one after the other, but with
// their first `common` terms summed side by side: the R chains of dependent
// additions then overlap, which long rows cannot do on their own.
template <int R, bool UnitAlpha, class Csr, class Vec, class Guard,
          class I = index_of<Csr>>
void csr_mv_rows(const Csr &A, int b, I i, double alpha, Vec x, double beta,
                 Vec y, I &k, Guard &guard) {
  const I *idx[R];
  const double *val[R];
  I len[R];
  I common = 0;
  for (int q = 0; q < R; ++q) {
    const I end = std::max<I>(k, guard.end(A.pntre_[i + q] - b, k));
    idx[q] = A.indx_ + k;
    val[q] = A.val_ + k;
    len[q] = end - k;
    k = end;
    common = q == 0 ? len[0] : std::min(common, len[q]);
  }
  double t[R];
  for (int q = 0; q < R; ++q) t[q] = 0.0;
  for (I j = 0; j < common; ++j)
    for (int q = 0; q < R; ++q)
      t[q] = t[q] + alpha_times<UnitAlpha>(alpha, x[guard(idx[q][j])]) * val[q][j];
  for (int q = 0; q < R; ++q) {
    for (I j = common; j < len[q]; ++j)
      t[q] = t[q] + alpha_times<UnitAlpha>(alpha, x[guard(idx[q][j])]) * val[q][j];
    y[i + q] = guard.scaled(y[i + q], beta) + t[q];
  }
}

// y <- alpha*A*x + beta*y, A in CSR: y[i]*beta for every i and every beta,
// then each row sums t + (alpha*x[c])*v from 0 in storage order and adds t
// to y[i] once. Rows must lie back to back from position 0: one position
// runs through indx_ and val_ together, and only the row ends are read. x
// and y must not overlap: y[i] is scaled when row i is done, and rows may
// be summed four at a time. Rows of ten or so entries already overlap in
// the pipeline; from sixteen entries on average, four are summed side by
// side, but only while the matrix's arrays fit in the caches' share (the
// panel budget): there the chains of additions set the pace, while from
// memory the eight interleaved runs of indices and values of four rows are
// fetched more slowly than the two of one row. kernels_bench measures the
// rule: rows T/rows/rand50_* set the kernel beside one row at a time on
// either side of the budget (bench/decisions/kernels.md). Beyond the budget
// a row-at-a-time sweep asks for its entries ahead (csr_mv_row). Large
// calls share the rows out in runs of about equal entries; a run starts its
// position at pntrb_[lo] - b. Guard: see Unchecked and ColumnCheck.
template <class Csr, class Vec, class Guard = Unchecked>
void csr_mv(const Csr &A, double alpha, Vec x, double beta, Vec y,
            Guard guard = {}) {
  using I = index_of<Csr>;
  constexpr int kRows = 4;
  const int b = pointer_base(A.prop_);
  if (numbers_from_one(A.prop_)) x.shift_origin();
  const double entries =
      A.M_ > 0 ? double(A.pntre_[A.M_ - 1]) - A.pntrb_[0] : 0.0;
  const bool from_memory =
      entries * (sizeof(I) + sizeof(double)) > kPanelBudgetBytes;
  const bool long_rows = A.M_ > 0 && entries >= 16.0 * A.M_ && !from_memory;
  const int threads = threads_for(line_work(A.pntrb_, A.pntre_, A.M_), A.M_);
  last_call().rows_at_once = long_rows ? kRows : 1;
  with_alpha(alpha, [&](auto unit) {
    constexpr bool kUnit = decltype(unit)::value;
    for_line_runs(threads, A.pntrb_, A.pntre_, A.M_, [&](I lo, I hi) {
      if (lo >= hi) return;
      Guard run = guard;
      I k = run.end(A.pntrb_[lo] - b, I(0));
      const I last = from_memory ? run.end(A.pntre_[hi - 1] - b, k) : k;
      I i = lo;
      if (long_rows)
        for (; i + kRows <= hi; i += kRows)
          csr_mv_rows<kRows, kUnit>(A, b, i, alpha, x, beta, y, k, run);
      I ahead = k;
      for (; i < hi; ++i)
        csr_mv_row<kUnit>(A, b, i, alpha, x, beta, y, k, ahead, last, run);
      guard.merge(run);
    });
  });
}

// y <- alpha*A*x + beta*y, A in CSC. y is scaled first (from the caller's
// origin); then column after column every term (alpha*x[i])*val_[j] is added
// to y directly.
template <class Csc, class Vec>
void csc_mv(const Csc &A, double alpha, Vec x, double beta, Vec y) {
  using I = index_of<Csc>;
  const int b = pointer_base(A.prop_);
  scale_vector(y, A.M_, beta);
  if (numbers_from_one(A.prop_)) y.shift_origin();
  with_alpha(alpha, [&](auto unit) {
    for (I i = 0; i < A.N_; ++i) {
      const double ax = alpha_times<decltype(unit)::value>(alpha, x[i]);
      for (I j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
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
template <bool Mirror, class Coo, class Vec, class I = index_of<Coo>>
void coo_mv(const Coo &A, const I *R, const I *S, I rows, double alpha, Vec x,
            double beta, Vec y) {
  scale_vector(y, rows, beta);
  if (numbers_from_one(A.prop_)) {
    x.shift_origin();
    y.shift_origin();
  }
  if (A.nz_ <= 0) return;
  with_alpha(alpha, [&](auto unit) {
    constexpr bool kUnit = decltype(unit)::value;
    I r = R[0];
    double sum = y[r];
    for (I k = 0; k < A.nz_; ++k) {
      if (R[k] != r) {
        y[r] = sum;
        r = R[k];
        sum = y[r];
      }
      const I c = S[k];
      const double v = A.val_[k];
      sum = sum + alpha_times<kUnit>(alpha, x[c]) * v;
      if (Mirror && r != c) y[c] = y[c] + alpha_times<kUnit>(alpha, x[r]) * v;
    }
    y[r] = sum;
  });
}

// C <- alpha*A*B + beta*C, A in CSR. Element (i,p) of C starts from 0
// (beta = 0, C not read), C(i,p) (beta = 1) or beta*C(i,p), adds
// (alpha*B(c,p))*v in storage order and is stored once. A value cursor
// restarts at val_[0] for every column, so rows must lie back to back. The
// columns of a panel are summed side by side in one walk over the row; each
// element keeps its own order. Large calls share the rows of C out in runs
// of about equal entries, each run taken panel by panel. B and C must not
// overlap. panel_budget: see panel_width.
template <bool UnitAlpha, class Csr, class Blk, class I = index_of<Csr>>
void csr_mm(const Csr &A, I k, double alpha, Blk B, double beta, Blk C,
            double panel_budget = kPanelBudgetBytes) {
  const int b = pointer_base(A.prop_);
  if (numbers_from_one(A.prop_)) B.shift_origin();
  const int width = panel_width(Blk::kColMajor, A.pntrb_, A.pntre_, A.indx_,
                                A.M_, b, panel_budget);
  const int threads =
      threads_for(line_work(A.pntrb_, A.pntre_, A.M_) * k, A.M_);
  for_line_runs(threads, A.pntrb_, A.pntre_, A.M_, [&](I lo, I hi) {
    if (lo >= hi) return;
    for_each_panel<kWidestPanel<Blk>>(k, width, [&](auto w, I p0) {
      constexpr int W = decltype(w)::value;
      const Panel<W, Blk> Bp(B, p0), Cp(C, p0);
      const double *v = A.val_ + (A.pntrb_[lo] - b);
      for (I i = lo; i < hi; ++i) {
        double t[W];
        for (int q = 0; q < W; ++q)
          t[q] = beta == 0.0 ? 0.0 : beta == 1.0 ? Cp(i, q) : beta * Cp(i, q);
        for (I j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j) {
          const I c = A.indx_[j];
          const double value = *v++;
          for (int q = 0; q < W; ++q)
            t[q] = t[q] + alpha_times<UnitAlpha>(alpha, Bp(c, q)) * value;
        }
        for (int q = 0; q < W; ++q) Cp(i, q) = t[q];
      }
    });
  });
}

// C <- alpha*A*B + C, A in CSC, C already scaled by the caller: every term
// (alpha*B(i,p))*val_[j] is added to C(r,p) directly, for each column i of
// A and position j in storage order. The columns of a panel are updated side
// by side in one walk over A; every element of C still receives its terms in
// the order of (i, j). B and C must not overlap.
template <bool UnitAlpha, class Csc, class Blk, class I = index_of<Csc>>
void csc_mm(const Csc &A, I k, double alpha, Blk B, Blk C,
            double panel_budget = kPanelBudgetBytes) {
  const int b = pointer_base(A.prop_);
  if (numbers_from_one(A.prop_)) C.shift_origin();
  const int width = panel_width(Blk::kColMajor, A.pntrb_, A.pntre_, A.indx_,
                                A.N_, b, panel_budget);
  for_each_panel<kWidestPanel<Blk>>(k, width, [&](auto w, I p0) {
    constexpr int W = decltype(w)::value;
    const Panel<W, Blk> Bp(B, p0), Cp(C, p0);
    for (I i = 0; i < A.N_; ++i) {
      double ab[W];
      for (int q = 0; q < W; ++q) ab[q] = alpha_times<UnitAlpha>(alpha, Bp(i, q));
      for (I j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j) {
        const I r = A.indx_[j];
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
template <bool UnitAlpha, class Coo, class Blk, class I = index_of<Coo>>
void coo_mm(const Coo &A, const I *R, const I *S, I k, double alpha, Blk B,
            Blk C) {
  if (numbers_from_one(A.prop_)) {
    B.shift_origin();
    C.shift_origin();
  }
  if constexpr (Blk::kColMajor) {
    for (I p = 0; p < k; ++p) {
      for (I t = 0; t < A.nz_; ++t) {
        const double v = alpha_times<UnitAlpha>(alpha, A.val_[t]);
        C(R[t], p) = C(R[t], p) + v * B(S[t], p);
      }
    }
  } else {
    for (I t = 0; t < A.nz_; ++t) {
      const double v = A.val_[t];
      for (I p = 0; p < k; ++p) {
        const double vb = v * B(S[t], p);
        C(R[t], p) = C(R[t], p) + (UnitAlpha ? vb : vb * alpha);
      }
    }
  }
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_PRODUCTS_H
