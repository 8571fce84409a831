// Triangular solves of many vectors, CSR storage: B <- alpha*op(A)^-1*B.
//
// A is M_ x M_ (only M_ is read) and is taken to be the triangle named by the
// kernel. B is a dense M_ x k block: element (i, l) at b[l*ldb + i] for
// blas_colmajor, at b[i*ldb + l] for blas_rowmajor; any other order leaves B
// untouched. Only the M_ x k elements are read or written, never the gaps a
// larger ldb leaves.
//
// Numbering: with b_A = 1 when prop_ != 0 (else 0), row i occupies positions
// pntrb_[i] - b_A .. pntre_[i] - b_A - 1 and a stored column number c denotes
// block row c - b_A. The block is always addressed from its own start.
//
// Every column gets the same row sweep as the one-vector CSR solve: z sums
// y_c*v over the off-diagonal entries in storage order from 0, then
// y_i = (y_i - z)/d or y_i - z; then, if alpha != 1, the column is multiplied
// by alpha. There is no alpha = 0 shortcut: the column is solved and
// multiplied by 0, so a non-finite solution element becomes NaN. Columns never
// interact: several are swept side by side in one pass over A, which leaves
// every column's arithmetic as it is.
//
//   LD: rows 0 -> M_-1; the diagonal is the entry whose column number less
//       b_A is i, at any position (the last one if several).
//   LU: rows 0 -> M_-1; unit diagonal.
//   UD: rows M_-1 -> 0; the diagonal is the first entry of the row.
//   UU: rows M_-1 -> 0; unit diagonal.
//
// A row without its diagonal (no entry numbered i under LD, an empty row under
// UD) holds a structural zero there: the kernel divides by 0.0 and gets the
// IEEE result, as for a stored zero. It never divides by another row's value.
//
// op(A) = A^T (T == blas_trans only) is solved by the partner CSC kernel with
// blas_no_trans over the same arrays (LD -> UD_CSC, LU -> UU_CSC,
// UD -> LD_CSC, UU -> LU_CSC), through a record on the stack, which cannot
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

void c_dussmLD_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb) {
  solve_block<Orient::rows, Order::forward, Diag::by_number, c_dussmUD_CSC>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLD_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::rows, Order::forward, Diag::by_number, c_dussmUD_CSC_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLU_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb) {
  solve_block<Orient::rows, Order::forward, Diag::unit, c_dussmUU_CSC>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmLU_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::rows, Order::forward, Diag::unit, c_dussmUU_CSC_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUD_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb) {
  solve_block<Orient::rows, Order::backward, Diag::first, c_dussmLD_CSC>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUD_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::rows, Order::backward, Diag::first, c_dussmLD_CSC_64>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUU_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb) {
  solve_block<Orient::rows, Order::backward, Diag::unit, c_dussmLU_CSC>(
      order, T, alpha, *A, k, b, ldb);
}

void c_dussmUU_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb) {
  solve_block<Orient::rows, Order::backward, Diag::unit, c_dussmLU_CSC_64>(
      order, T, alpha, *A, k, b, ldb);
}
