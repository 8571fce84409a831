// The dense product under the block kernels, for any element layout.
#ifndef SPARSEKERN_DETAIL_DENSE_H
#define SPARSEKERN_DETAIL_DENSE_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "sparsekern/constants.h"

namespace sparsekern::detail {

// A dense block seen through its strides: element (r, c) is p[r*rs + c*cs].
// Row-major with leading dimension ld is (ld, 1), column-major (1, ld); a
// vector with stride inc is the one-column block (inc, anything).
struct DenseView {
  double *p;
  std::ptrdiff_t rs;
  std::ptrdiff_t cs;
  double &operator()(std::ptrdiff_t r, std::ptrdiff_t c) const {
    return p[r * rs + c * cs];
  }
};

inline DenseView row_major(double *p, std::ptrdiff_t ld) { return {p, ld, 1}; }
inline DenseView col_major(double *p, std::ptrdiff_t ld) { return {p, 1, ld}; }

// C <- alpha*A*B + beta*C, A M x K, B K x N, C M x N.
// Ensures, for each (i, j) with i outer and j inner: t = 0; t = t + A(i,l)*B(l,j)
// for l = 0 .. K-1; C(i,j) = alpha*t + beta*C(i,j). C(i,j) is read even for
// beta = 0, so a NaN there stays NaN. Nothing outside the M x N block of C is
// written; M or N = 0 writes nothing, K = 0 gives C = alpha*0 + beta*C.
// I: int or std::int64_t, the caller's index type.
template <class I>
void dense_product(I M, I K, I N, double alpha, DenseView A, DenseView B,
                   double beta, DenseView C) {
  for (I i = 0; i < M; ++i) {
    for (I j = 0; j < N; ++j) {
      double t = 0.0;
      for (I l = 0; l < K; ++l) t = t + A(i, l) * B(l, j);
      C(i, j) = alpha * t + beta * C(i, j);
    }
  }
}

// The dense product as c_dgemm defines it (see densemul.cpp), for the block
// kernels of either index width: a transposed operand prints the message and
// ends the process with status 1; row-major order multiplies, column-major
// order only when both operands are blas_no_trans; anything else does
// nothing.
template <class I>
void dgemm(blas_order_type order, blas_trans_type transA,
           blas_trans_type transB, I M, I K, I N, double alpha, double *A,
           I lda, double *B, I ldb, double beta, double *C, I ldc) {
  if (transA == blas_trans || transB == blas_trans) {
    std::fputs("dgemm: transpose not supported.\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  if (order == blas_rowmajor) {
    dense_product(M, K, N, alpha, row_major(A, lda), row_major(B, ldb), beta,
                  row_major(C, ldc));
  } else if (order == blas_colmajor && transA == blas_no_trans &&
             transB == blas_no_trans) {
    dense_product(M, K, N, alpha, col_major(A, lda), col_major(B, ldb), beta,
                  col_major(C, ldc));
  }
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_DENSE_H
