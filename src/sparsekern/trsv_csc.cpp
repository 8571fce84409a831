// Triangular solves of one vector, CSC storage: x <- alpha*op(A)^-1*x.
//
// A is M_ x M_ (only M_ is read) and is taken to be the triangle named by the
// kernel, whatever its entries say. x has M_ elements, stride incx > 0, and
// holds the right-hand side on entry and the solution on return.
//
// Numbering: column i occupies positions pntrb_[i] - b .. pntre_[i] - b - 1
// with b = 1 when prop_ != 0; a stored row number r addresses x element r - 1
// when prop_ == 1 and element r otherwise. Column i itself, the zeroing and
// the scaling always address x from the caller's origin.
//
// Each column is scattered: z = x_i/d and x_i = z (stored diagonal) or
// z = x_i (unit diagonal), then x_r = x_r - z*v for each off-diagonal entry
// in storage order, every product subtracted at once. alpha = 0 sets x to
// zero without reading A; otherwise alpha multiplies the solution afterwards,
// and only if it is not 1.
//
//   LD: columns 0 -> M_-1; the diagonal is the first entry of the column.
//   LU: columns 0 -> M_-1; unit diagonal, every entry is off-diagonal.
//   UD: columns M_-1 -> 0; the diagonal is the last entry of the column.
//   UU: columns M_-1 -> 0; unit diagonal.
//
// An empty column under LD or UD has a structural zero on its diagonal: the
// kernel divides by 0.0 (IEEE result) and reads nothing of other columns.
//
// op(A) = A^T (T == blas_trans only) is solved by the partner CSR kernel with
// blas_no_trans over the same arrays read as rows (LD -> UD_CSR,
// LU -> UU_CSR, UD -> LD_CSR, UU -> LU_CSR), through a record on the stack,
// which cannot fail to be obtained. Every other T solves with A.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/trisolve.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::Diag;
using sparsekern::detail::Order;
using sparsekern::detail::Orient;
using sparsekern::detail::solve_vector;

void c_dussvLD_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx) {
  solve_vector<Orient::columns, Order::forward, Diag::first, c_dussvUD_CSR>(
      T, *A, alpha, x, incx);
}

void c_dussvLD_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx) {
  solve_vector<Orient::columns, Order::forward, Diag::first, c_dussvUD_CSR_64>(
      T, *A, alpha, x, incx);
}

void c_dussvLU_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx) {
  solve_vector<Orient::columns, Order::forward, Diag::unit, c_dussvUU_CSR>(
      T, *A, alpha, x, incx);
}

void c_dussvLU_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx) {
  solve_vector<Orient::columns, Order::forward, Diag::unit, c_dussvUU_CSR_64>(
      T, *A, alpha, x, incx);
}

void c_dussvUD_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx) {
  solve_vector<Orient::columns, Order::backward, Diag::last, c_dussvLD_CSR>(
      T, *A, alpha, x, incx);
}

void c_dussvUD_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx) {
  solve_vector<Orient::columns, Order::backward, Diag::last, c_dussvLD_CSR_64>(
      T, *A, alpha, x, incx);
}

void c_dussvUU_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx) {
  solve_vector<Orient::columns, Order::backward, Diag::unit, c_dussvLU_CSR>(
      T, *A, alpha, x, incx);
}

void c_dussvUU_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx) {
  solve_vector<Orient::columns, Order::backward, Diag::unit, c_dussvLU_CSR_64>(
      T, *A, alpha, x, incx);
}
