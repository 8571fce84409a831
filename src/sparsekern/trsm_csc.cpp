// Triangular solves of many vectors, CSC storage: B <- alpha*op(A)^-1*B.
//
// A is M_ x M_ (only M_ is read) and is taken to be the triangle named by the
// kernel. B is a dense M_ x k block: element (i, l) at b[l*ldb + i] for
// blas_colmajor, at b[i*ldb + l] for blas_rowmajor; any other order leaves B
// untouched. Only the M_ x k elements are read or written, never the gaps a
// larger ldb leaves.
//
// Numbering: with b_A = 1 when prop_ != 0 (else 0), column i occupies
// positions pntrb_[i] - b_A .. pntre_[i] - b_A - 1 and a stored row number r
// denotes block row r - b_A. The block is always addressed from its own start.
//
// Every column of B gets the same column sweep as the one-vector CSC solve:
// z = y_i/d and y_i = z (or z = y_i for a unit diagonal), then
// y_r = y_r - z*v for each off-diagonal entry in storage order; then, if
// alpha != 1, the column is multiplied by alpha. There is no alpha = 0
// shortcut: a non-finite solution element becomes NaN. Columns never
// interact: several are swept side by side in one pass over A, which leaves
// every column's arithmetic as it is.
//
//   LD: columns 0 -> M_-1; the diagonal is the first entry of the column.
//   LU: columns 0 -> M_-1; unit diagonal.
//   UD: columns M_-1 -> 0; the diagonal is the last entry of the column.
//   UU: columns M_-1 -> 0; unit diagonal.
//
// An empty column under LD or UD has a structural zero on its diagonal: the
// kernel divides by 0.0 (IEEE result) and reads nothing of other columns.
//
// op(A) = A^T (T == blas_trans only) is solved by the partner CSR kernel with
// blas_no_trans over the same arrays (LD -> UD_CSR, LU -> UU_CSR,
// UD -> LD_CSR, UU -> LU_CSR), through a record on the stack, which cannot
// fail to be obtained. Every other T solves with A.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/trisolve.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::Diag;
using sparsekern::detail::Order;
using sparsekern::detail::Orient;
using sparsekern::detail::solve_block;

void c_dussmLD_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb) {
  solve_block<Orient::columns, Order::forward, Diag::first, c_dussmUD_CSR>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLD_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::columns, Order::forward, Diag::first, c_dussmUD_CSR_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLU_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb) {
  solve_block<Orient::columns, Order::forward, Diag::unit, c_dussmUU_CSR>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLU_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::columns, Order::forward, Diag::unit, c_dussmUU_CSR_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUD_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb) {
  solve_block<Orient::columns, Order::backward, Diag::last, c_dussmLD_CSR>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUD_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::columns, Order::backward, Diag::last, c_dussmLD_CSR_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUU_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb) {
  solve_block<Orient::columns, Order::backward, Diag::unit, c_dussmLU_CSR>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUU_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::columns, Order::backward, Diag::unit, c_dussmLU_CSR_64>(
      order, T, alpha, *A, k, b, ldb);
}
