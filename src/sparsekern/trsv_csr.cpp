// Triangular solves of one vector, CSR storage: x <- alpha*op(A)^-1*x.
//
// A is M_ x M_ (only M_ is read) and is taken to be the triangle named by the
// kernel, whatever its entries say: entries of the other triangle are used as
// if they belonged to this one. x has M_ elements, stride incx > 0, and holds
// the right-hand side on entry and the solution on return.
//
// Numbering: row i occupies positions pntrb_[i] - b .. pntre_[i] - b - 1 with
// b = 1 when prop_ != 0; a stored column number c addresses x element c - 1
// when prop_ == 1 and element c otherwise. Row i itself, the zeroing and the
// scaling always address x from the caller's origin.
//
// Each row is gathered: z sums x[c]*v over the row's off-diagonal entries in
// storage order starting from 0, then x_i = (x_i - z)/d (stored diagonal) or
// x_i - z (unit diagonal). alpha = 0 sets x to zero without reading A;
// otherwise alpha multiplies the solution afterwards, and only if it is not 1.
//
//   LD: rows 0 -> M_-1; the diagonal is the entry whose column number less b
//       is i, at any position (the last one if several).
//   LU: rows 0 -> M_-1; unit diagonal, every entry is off-diagonal.
//   UD: rows M_-1 -> 0; the diagonal is the first entry of the row.
//   UU: rows M_-1 -> 0; unit diagonal.
//
// A row without its diagonal (no entry numbered i under LD, no entry at all
// under UD) holds a structural zero there: the kernel divides by 0.0 and the
// solution gets the IEEE result (infinity or NaN), just as for a stored zero.
// It never divides by another row's diagonal.
//
// op(A) = A^T (T == blas_trans only) is solved by the partner CSC kernel with
// blas_no_trans over the same arrays read as columns (LD -> UD_CSC,
// LU -> UU_CSC, UD -> LD_CSC, UU -> LU_CSC), through a record on the stack,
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

void c_dussvLD_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx) {
  solve_vector<Orient::rows, Order::forward, Diag::by_number, c_dussvUD_CSC>(
      T, *A, alpha, x, incx);
}

void c_dussvLD_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx) {
  solve_vector<Orient::rows, Order::forward, Diag::by_number, c_dussvUD_CSC_64>(
      T, *A, alpha, x, incx);
}

void c_dussvLU_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx) {
  solve_vector<Orient::rows, Order::forward, Diag::unit, c_dussvUU_CSC>(
      T, *A, alpha, x, incx);
}

void c_dussvLU_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx) {
  solve_vector<Orient::rows, Order::forward, Diag::unit, c_dussvUU_CSC_64>(
      T, *A, alpha, x, incx);
}

void c_dussvUD_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx) {
  solve_vector<Orient::rows, Order::backward, Diag::first, c_dussvLD_CSC>(
      T, *A, alpha, x, incx);
}

void c_dussvUD_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx) {
  solve_vector<Orient::rows, Order::backward, Diag::first, c_dussvLD_CSC_64>(
      T, *A, alpha, x, incx);
}

void c_dussvUU_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx) {
  solve_vector<Orient::rows, Order::backward, Diag::unit, c_dussvLU_CSC>(
      T, *A, alpha, x, incx);
}

void c_dussvUU_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx) {
  solve_vector<Orient::rows, Order::backward, Diag::unit, c_dussvLU_CSC_64>(
      T, *A, alpha, x, incx);
}
