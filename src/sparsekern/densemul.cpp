// Dense product C <- alpha*A*B + beta*C; A is M x K, B is K x N, C is M x N,
// all three in the same order with their own leading dimensions.
//
// For each (i, j), rows outer and columns inner: t = 0; t = t + A(i,l)*B(l,j)
// for l = 0 .. K-1; C(i,j) = alpha*t + beta*C(i,j). C is read even when beta
// is 0. Nothing outside the M x N block of C is written.
//
// No operand may be transposed: transA or transB equal to blas_trans prints
// "dgemm: transpose not supported.\n" on standard output and ends the process
// with status 1 (the only kernel of the library that does so). Row-major
// order then multiplies whatever the other transpose values are; column-major
// order multiplies only when both are blas_no_trans, and any other
// combination or order does nothing.
#include "detail/dense.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::col_major;
using sparsekern::detail::dense_product;
using sparsekern::detail::dgemm;
using sparsekern::detail::row_major;

void c_dgemm(blas_order_type order, blas_trans_type transA,
             blas_trans_type transB, int M, int K, int N, double alpha,
             double *A, int lda, double *B, int ldb, double beta, double *C,
             int ldc) {
  dgemm(order, transA, transB, M, K, N, alpha, A, lda, B, ldb, beta, C, ldc);
}

void dgemm_row_notrans(int M, int K, int N, double alpha, double *A, int lda,
                       double *B, int ldb, double beta, double *C, int ldc) {
  dense_product(M, K, N, alpha, row_major(A, lda), row_major(B, ldb), beta,
                row_major(C, ldc));
}

void dgemm_col_notrans(int M, int K, int N, double alpha, double *A, int lda,
                       double *B, int ldb, double beta, double *C, int ldc) {
  dense_product(M, K, N, alpha, col_major(A, lda), col_major(B, ldb), beta,
                col_major(C, ldc));
}
