// Dense reference for the sparse kernels' tests.
//
// A sparse input and its dense twin are built from the same triplets. The
// reference loops are plain and keep the kernels' order of arithmetic, so
// results compare with exact equality: where a kernel visits the stored
// entries of a row (column) in increasing column (row) order, the dense loop
// visits every column (row) in increasing order and the unstored entries
// contribute exact zeros. This needs finite dense operands (0 * inf is NaN)
// and fixtures without duplicate triplets, whose separate terms a dense
// matrix cannot keep apart (duplicates are fine with small integer values).
#ifndef SPARSEKERN_TESTS_SUPPORT_DENSE_REFERENCE_H
#define SPARSEKERN_TESTS_SUPPORT_DENSE_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/generated_matrices.h"
#include "support/widths.h"

namespace sktest {

// Dense rows x cols matrix; duplicates of from_triplets add up in input order.
class Dense {
 public:
  Dense(int rows, int cols, double fill = 0.0)
      : rows_(rows), cols_(cols), a_(std::size_t(rows) * cols, fill) {}

  static Dense from_triplets(int rows, int cols,
                             const std::vector<Triplet> &entries) {
    Dense d(rows, cols);
    for (const Triplet &t : entries) d(t.row, t.col) += t.val;
    return d;
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double &operator()(int r, int c) { return a_[std::size_t(r) * cols_ + c]; }
  double operator()(int r, int c) const {
    return a_[std::size_t(r) * cols_ + c];
  }

  Dense transposed() const {
    Dense t(cols_, rows_);
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) t(c, r) = (*this)(r, c);
    return t;
  }

 private:
  int rows_;
  int cols_;
  std::vector<double> a_;
};

inline std::vector<Triplet> transposed(std::vector<Triplet> entries) {
  for (Triplet &t : entries) std::swap(t.row, t.col);
  return entries;
}

// Triplets ordered by row, then column (stable for duplicates).
inline std::vector<Triplet> sorted_by_row(std::vector<Triplet> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Triplet &a, const Triplet &b) {
                     return a.row != b.row ? a.row < b.row : a.col < b.col;
                   });
  return entries;
}

// ---------------------------------------------------------------------------
// Sparse handles over test-owned arrays (plain creators: the handle borrows).
//
// How a properties word prop is stored, mirroring how the kernels read it:
// positions in pntrb_/pntre_ are stored counted from (prop != 0), while row
// and column numbers are stored counted from (prop == 1), because a kernel
// moves the origin of dense data only when prop equals 1. So prop 2 gives
// one-based pointers over zero-based numbers.
inline int pointer_base(int prop) { return prop != 0 ? 1 : 0; }
inline int number_base(int prop) { return prop == 1 ? 1 : 0; }

// I: the index type of the handle (int or std::int64_t).
template <class I>
struct CooMatrixOf {
  std::vector<double> val;
  std::vector<I> row, col;
  typename Api<I>::Coo h = nullptr;

  CooMatrixOf() = default;
  CooMatrixOf(CooMatrixOf &&o) noexcept
      : val(std::move(o.val)), row(std::move(o.row)), col(std::move(o.col)),
        h(std::exchange(o.h, nullptr)) {}
  CooMatrixOf &operator=(CooMatrixOf &&) = delete;
  ~CooMatrixOf() { destroy_handle(h); }
};
using CooMatrix = CooMatrixOf<int>;

// Compressed storage of either kind: `pntr` has one entry per line (row for
// CSR, column for CSC) plus one, pntrb_ = pntr, pntre_ = pntr + 1.
template <class Handle>
struct CompressedMatrix {
  using Index = std::remove_pointer_t<decltype(Handle{}->indx_)>;
  std::vector<double> val;
  std::vector<Index> indx, pntr;
  Handle h = nullptr;

  CompressedMatrix() = default;
  CompressedMatrix(CompressedMatrix &&o) noexcept
      : val(std::move(o.val)), indx(std::move(o.indx)),
        pntr(std::move(o.pntr)), h(std::exchange(o.h, nullptr)) {}
  CompressedMatrix &operator=(CompressedMatrix &&) = delete;
  ~CompressedMatrix() { destroy_handle(h); }
};
template <class I>
using CsrMatrixOf = CompressedMatrix<typename Api<I>::Csr>;
template <class I>
using CscMatrixOf = CompressedMatrix<typename Api<I>::Csc>;
using CsrMatrix = CsrMatrixOf<int>;
using CscMatrix = CscMatrixOf<int>;

// Triplets kept in the given order.
template <class I = int>
CooMatrixOf<I> make_coo(int M, int N, const std::vector<Triplet> &entries,
                        int prop) {
  CooMatrixOf<I> m;
  const int nb = number_base(prop);
  for (const Triplet &t : entries) {
    m.val.push_back(t.val);
    m.row.push_back(t.row + nb);
    m.col.push_back(t.col + nb);
  }
  m.h = Api<I>::create_coo(M, N, I(entries.size()), m.val.data(),
                           m.row.data(), m.col.data(), prop);
  return m;
}

namespace detail {
// Groups entries by `line` (0 .. lines-1), input order within a line; lines
// lie back to back from position 0.
template <class Handle, class Line, class Other, class Create>
CompressedMatrix<Handle> make_compressed(int M, int N, int lines,
                                         const std::vector<Triplet> &entries,
                                         int prop, Line line, Other other,
                                         Create create) {
  using Index = typename CompressedMatrix<Handle>::Index;
  CompressedMatrix<Handle> m;
  const int pb = pointer_base(prop);
  const int nb = number_base(prop);
  m.pntr.push_back(pb);
  for (int l = 0; l < lines; ++l) {
    for (const Triplet &t : entries) {
      if (line(t) != l) continue;
      m.val.push_back(t.val);
      m.indx.push_back(other(t) + nb);
    }
    m.pntr.push_back(Index(m.val.size()) + pb);
  }
  m.h = create(M, N, Index(m.val.size()), m.val.data(), m.indx.data(),
               m.pntr.data(), m.pntr.data() + 1, prop);
  return m;
}
}  // namespace detail

template <class I = int>
CsrMatrixOf<I> make_csr(int M, int N, const std::vector<Triplet> &entries,
                        int prop) {
  return detail::make_compressed<typename Api<I>::Csr>(
      M, N, M, entries, prop, [](const Triplet &t) { return t.row; },
      [](const Triplet &t) { return t.col; }, Api<I>::create_csr);
}

template <class I = int>
CscMatrixOf<I> make_csc(int M, int N, const std::vector<Triplet> &entries,
                        int prop) {
  return detail::make_compressed<typename Api<I>::Csc>(
      M, N, N, entries, prop, [](const Triplet &t) { return t.col; },
      [](const Triplet &t) { return t.row; }, Api<I>::create_csc);
}

// ---------------------------------------------------------------------------
// Strided vectors and dense blocks with sentinel-filled gaps.

// Element k of v at position k*inc; every other position holds `gap`.
inline std::vector<double> spread(const std::vector<double> &v, int inc,
                                  double gap) {
  std::vector<double> out(v.empty() ? 0 : (v.size() - 1) * inc + 1, gap);
  for (std::size_t k = 0; k < v.size(); ++k) out[k * inc] = v[k];
  return out;
}

// rows x cols, elements drawn uniformly from [-1, 1) row after row.
inline Dense random_dense(int rows, int cols, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense X(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) X(r, c) = u(rng);
  return X;
}

inline std::size_t block_offset(blas_order_type order, int ld, int r, int c) {
  return order == blas_colmajor ? std::size_t(c) * ld + r
                                : std::size_t(r) * ld + c;
}

// X laid out in `order` with leading dimension ld; gaps and the tail up to a
// whole number of runs hold `gap`.
inline std::vector<double> pack(const Dense &X, blas_order_type order, int ld,
                                double gap) {
  const int runs = order == blas_colmajor ? X.cols() : X.rows();
  std::vector<double> out(std::size_t(std::max(runs, 1)) * ld, gap);
  for (int r = 0; r < X.rows(); ++r)
    for (int c = 0; c < X.cols(); ++c)
      out[block_offset(order, ld, r, c)] = X(r, c);
  return out;
}

// Blocks of nb x nb one after the other, each laid out in `order` with
// leading dimension nb: the value array of a block sparse matrix.
inline std::vector<double> pack_blocks(const std::vector<Dense> &blocks,
                                       blas_order_type order, int nb,
                                       double gap) {
  std::vector<double> v;
  for (const Dense &b : blocks) {
    const std::vector<double> packed = pack(b, order, nb, gap);
    v.insert(v.end(), packed.begin(), packed.end());
  }
  return v;
}

inline Dense unpack(const std::vector<double> &buf, int rows, int cols,
                    blas_order_type order, int ld) {
  Dense X(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) X(r, c) = buf[block_offset(order, ld, r, c)];
  return X;
}

// ---------------------------------------------------------------------------
// Reference products. A is the dense twin of op(A).

// CSR order: y <- y*beta for every element, then each row summed from 0 in
// increasing column order, t + (alpha*x[j])*A(i,j), and added to y once.
inline std::vector<double> mv_row_sums(const Dense &A, double alpha,
                                       const std::vector<double> &x,
                                       double beta, std::vector<double> y) {
  for (int i = 0; i < A.rows(); ++i) y[i] = y[i] * beta;
  for (int i = 0; i < A.rows(); ++i) {
    double t = 0.0;
    for (int j = 0; j < A.cols(); ++j) t = t + (alpha * x[j]) * A(i, j);
    y[i] = y[i] + t;
  }
  return y;
}

// CSC and coordinate order: y <- y*beta for every element, then every term
// (alpha*x[j])*A(i,j) added to y directly, column after column.
inline std::vector<double> mv_scatter(const Dense &A, double alpha,
                                      const std::vector<double> &x,
                                      double beta, std::vector<double> y) {
  for (int i = 0; i < A.rows(); ++i) y[i] = y[i] * beta;
  for (int j = 0; j < A.cols(); ++j)
    for (int i = 0; i < A.rows(); ++i) y[i] = y[i] + (alpha * x[j]) * A(i, j);
  return y;
}

// The block products start from C unchanged when beta is 1, from zero when
// beta is 0 (C not read) and from beta*C otherwise. alpha = 0 only multiplies
// C by beta (unless beta is 1), so NaN survives even beta = 0.
inline bool scale_only(double alpha, double beta, Dense &C) {
  if (alpha != 0.0) return false;
  if (beta != 1.0)
    for (int i = 0; i < C.rows(); ++i)
      for (int p = 0; p < C.cols(); ++p) C(i, p) = C(i, p) * beta;
  return true;
}

inline double scaled_start(double beta, double c) {
  return beta == 0.0 ? 0.0 : beta == 1.0 ? c : beta * c;
}

// CSR order: C(i,p) summed from its scaled start, t + (alpha*B(j,p))*A(i,j).
inline Dense mm_row_sums(const Dense &A, double alpha, const Dense &B,
                         double beta, Dense C) {
  if (scale_only(alpha, beta, C)) return C;
  for (int p = 0; p < C.cols(); ++p)
    for (int i = 0; i < A.rows(); ++i) {
      double t = scaled_start(beta, C(i, p));
      for (int j = 0; j < A.cols(); ++j) t = t + (alpha * B(j, p)) * A(i, j);
      C(i, p) = t;
    }
  return C;
}

// Where alpha enters each term of a scattering block product.
enum class Term {
  kAlphaTimesDense,  // (alpha*B(j,p))*a
  kAlphaTimesValue,  // (alpha*a)*B(j,p)
  kAlphaLast,        // (a*B(j,p))*alpha
};

inline double term(Term kind, double alpha, double a, double b) {
  switch (kind) {
    case Term::kAlphaTimesDense: return (alpha * b) * a;
    case Term::kAlphaTimesValue: return (alpha * a) * b;
    case Term::kAlphaLast: return (a * b) * alpha;
  }
  return 0.0;
}

// CSC and coordinate order: C scaled first, then every term added to C
// directly, column of A after column of A.
inline Dense mm_scatter(const Dense &A, double alpha, const Dense &B,
                        double beta, Dense C, Term kind) {
  if (scale_only(alpha, beta, C)) return C;
  for (int i = 0; i < C.rows(); ++i)
    for (int p = 0; p < C.cols(); ++p) C(i, p) = scaled_start(beta, C(i, p));
  for (int p = 0; p < C.cols(); ++p)
    for (int j = 0; j < A.cols(); ++j)
      for (int i = 0; i < A.rows(); ++i)
        C(i, p) = C(i, p) + term(kind, alpha, A(i, j), B(j, p));
  return C;
}

// ---------------------------------------------------------------------------
// Exact comparison: equal values, or NaN on both sides.
inline ::testing::AssertionResult exactly_equal(const std::vector<double> &got,
                                                const std::vector<double> &want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure()
           << "size " << got.size() << " != " << want.size();
  for (std::size_t k = 0; k < got.size(); ++k) {
    const bool same = got[k] == want[k] ||
                      (std::isnan(got[k]) && std::isnan(want[k]));
    if (!same)
      return ::testing::AssertionFailure()
             << "element " << k << ": got " << ::testing::PrintToString(got[k])
             << ", want " << ::testing::PrintToString(want[k]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_DENSE_REFERENCE_H
