// Views of the caller's dense vectors and blocks used by the product sweeps.
//
// Indices, strides and leading dimensions are taken as std::ptrdiff_t, so one
// view serves handles of int and of int64_t indices alike.
//
// A view is a pointer plus what is needed to reach element i (vectors) or
// (r, c) (blocks). Sweeps are templates over the view type, so the common
// unit-stride case compiles to plain indexing without multiplications and the
// strided case multiplies each index by its stride. shift_origin() moves the
// origin back by one element (vectors) or one row (blocks), so that numbers
// counted from 1 address the data directly; the views never dereference the
// moved origin itself.
#ifndef SPARSEKERN_DETAIL_VIEWS_H
#define SPARSEKERN_DETAIL_VIEWS_H

#include <cstddef>

#include "sparsekern/constants.h"

namespace sparsekern::detail {

struct UnitVector {
  double *p;
  double &operator[](std::ptrdiff_t i) const { return p[i]; }
  void shift_origin() { --p; }
};

struct StridedVector {
  double *p;
  std::ptrdiff_t inc;
  double &operator[](std::ptrdiff_t i) const { return p[i * inc]; }
  void shift_origin() { p -= inc; }
};

// Calls f(x, y) with unit-stride views when incx = incy = 1 and with strided
// views otherwise.
template <class F>
void with_vectors(double *x, std::ptrdiff_t incx, double *y,
                  std::ptrdiff_t incy, F f) {
  if (incx == 1 && incy == 1)
    f(UnitVector{x}, UnitVector{y});
  else
    f(StridedVector{x, incx}, StridedVector{y, incy});
}

// Element (r, c) at p[c*ld + r] (column-major) or p[r*ld + c] (row-major).
template <blas_order_type Order>
struct Block {
  static_assert(Order == blas_colmajor || Order == blas_rowmajor);
  static constexpr bool kColMajor = Order == blas_colmajor;
  double *p;
  std::ptrdiff_t ld;
  double &operator()(std::ptrdiff_t r, std::ptrdiff_t c) const {
    return kColMajor ? p[c * ld + r] : p[r * ld + c];
  }
  void shift_origin() { p -= kColMajor ? 1 : ld; }
};

// Calls f(B, C) with block views of the given order; an order that is
// neither column- nor row-major calls nothing.
template <class F>
void with_blocks(blas_order_type order, double *B, std::ptrdiff_t ldb,
                 double *C, std::ptrdiff_t ldc, F f) {
  if (order == blas_colmajor)
    f(Block<blas_colmajor>{B, ldb}, Block<blas_colmajor>{C, ldc});
  else if (order == blas_rowmajor)
    f(Block<blas_rowmajor>{B, ldb}, Block<blas_rowmajor>{C, ldc});
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_VIEWS_H
