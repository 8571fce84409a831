// Scaling of dense segment lists: `outer` runs of `inner` consecutive doubles
// that start at A, A + ldA, A + 2*ldA, ...
//
// The functions have internal linkage on purpose: every library member that
// scales dense blocks carries its own copy, instantiated from this one
// definition, so that each member links without the others. Counts and
// leading dimensions are of the caller's index type I (int or std::int64_t).
#ifndef SPARSEKERN_DETAIL_BLOCK_SCALE_H
#define SPARSEKERN_DETAIL_BLOCK_SCALE_H

#include <cstddef>

#include "sparsekern/constants.h"

namespace sparsekern::detail {
namespace {

// Calls f(run) for each run start. The runs are those of a pointer walked
// from A in steps of ldA while it lies below A + outer*ldA: none when outer
// or ldA is zero or negative.
template <class I, class F>
void for_each_run(double *A, I ldA, I outer, F f) {
  if (ldA <= 0) return;
  for (I o = 0; o < outer; ++o) f(A + std::ptrdiff_t(o) * ldA);
}

// Ensures: the inner doubles of every run are +0.0; nothing else is written.
template <class I>
void set_to_zero(double *A, I ldA, I outer, I inner) {
  for_each_run(A, ldA, outer, [inner](double *run) {
    for (I i = 0; i < inner; ++i) run[i] = 0.0;
  });
}

// Ensures: every double of every run is multiplied by beta (so beta = 0
// turns inf and NaN into NaN); nothing else is written.
template <class I>
void mult_scalar(double *A, I ldA, I outer, I inner, double beta) {
  for_each_run(A, ldA, outer, [inner, beta](double *run) {
    for (I i = 0; i < inner; ++i) run[i] = run[i] * beta;
  });
}

// The rows x cols block C as a segment list: (C, ldc, cols, rows) for
// column-major storage, (C, ldc, rows, cols) for any other order value.
template <class I>
void mult_block(blas_order_type order, double *C, I ldc, I rows, I cols,
                double beta) {
  if (order == blas_colmajor)
    mult_scalar(C, ldc, cols, rows, beta);
  else
    mult_scalar(C, ldc, rows, cols, beta);
}

// C <- beta*C before terms are added to it: zeroed (not read) when beta is
// 0, untouched when beta is 1, multiplied otherwise.
template <class I>
void prepare_block(blas_order_type order, double *C, I ldc, I rows, I cols,
                   double beta) {
  if (beta == 0.0) {
    if (order == blas_colmajor)
      set_to_zero(C, ldc, cols, rows);
    else
      set_to_zero(C, ldc, rows, cols);
  } else if (beta != 1.0) {
    mult_block(order, C, ldc, rows, cols, beta);
  }
}

}  // namespace
}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_BLOCK_SCALE_H
