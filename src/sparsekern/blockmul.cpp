// Block sparse row product C <- alpha*A*B + beta*C.
//
// A is Mnb*nb x Nnb*nb, made of dense nb x nb blocks: the blocks of block row
// i are the positions p from pntrb[i] to pntre[i] - 1 (less the base, see
// blockmul), the block at p is val[p*nb*nb .. p*nb*nb + nb*nb - 1] and indx[p]
// is its block column. B has Nnb*nb rows and k columns, C has Mnb*nb rows and
// k columns; block row j of a dense block starts at X + j*nb*ldX (row-major)
// or X + j*nb (column-major), and the stored blocks are laid out in the same
// order as B and C, with leading dimension nb.
//
// Per block row: C_i <- beta*C_i + alpha*sum_p block_p*B_indx[p], one dense
// product per stored block in storage order, the first with beta, the later
// ones with 1 (see c_dgemm for the order inside each). A block row without
// stored blocks leaves C_i unchanged, whatever beta is. Nnb is not used.
// Large calls share the block rows out among threads in runs of about equal
// stored blocks, each block row on one thread, so the bits do not depend on
// the thread count. Block rows must lie back to back for the runs to be even
// (pntre[i] = pntrb[i+1]); the results are right either way.
//
// Choices made here:
//  - The transposed product is routed to dbscmm, which computes nothing:
//    c_dusmm_BSR and c_dusmv_BSR with blas_trans leave C (y) unchanged.
//  - blockmul with base 1 (sparse_blas_one_base) numbers the way a one-based
//    compressed handle does: pointers count positions from 1 and block column
//    numbers count block rows of B from 1. Block row i of the result goes to
//    block row i of C, counted from C itself. Nothing before B, C or val is
//    ever addressed. Any other base is zero-based.
//  - c_dusmv_BSR honours the vector strides: x and y are the one-column
//    blocks whose element r lies at x[r*incx] and y[r*incy], and the stored
//    blocks are read column-major. For incx = incy = 1 this is exactly
//    c_dusmm_BSR in column-major order with k = 1.
#include <cstddef>

#include "detail/blocks.h"
#include "detail/dense.h"
#include "detail/threads.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::block_row_offset;
using sparsekern::detail::block_row_product;
using sparsekern::detail::col_major;
using sparsekern::detail::dense_product;
using sparsekern::detail::DenseView;
using sparsekern::detail::DgemmBlock;
using sparsekern::detail::for_line_runs;
using sparsekern::detail::threads_for;

namespace {

// Threads for block rows 0 .. Mnb-1 of nb x nb blocks times `columns`
// columns. A transposed block ends the process inside c_dgemm, which one
// thread does alone.
int block_threads(int nb, blas_trans_type transblock, int Mnb, int columns,
                  const int *pntrb, const int *pntre) {
  if (transblock != blas_no_trans || Mnb <= 0) return 1;
  const double blocks = double(pntre[Mnb - 1]) - pntrb[0] + Mnb;
  return threads_for(blocks * nb * nb * columns, Mnb);
}

// Every block row i < Mnb, its result into block row i of C.
template <blas_order_type O>
void block_rows(int nb, blas_trans_type transblock, int Mnb, int K,
                const int *pntrb, const int *pntre, double *val,
                const int *indx, int base, double alpha, double *B, int ldB,
                double beta, double *C, int ldC) {
  const std::ptrdiff_t c_step = block_row_offset<O>(nb, ldC);
  const int threads = block_threads(nb, transblock, Mnb, K, pntrb, pntre);
  for_line_runs(threads, pntrb, pntre, Mnb, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i)
      block_row_product(
          nb, pntrb[i] - base, pntre[i] - base, val, indx, base, beta,
          DgemmBlock<O>{nb, transblock, K, alpha, B, ldB, C + i * c_step,
                        ldC});
  });
}

}  // namespace

void blockmul(int nb, sparse_blas_base_type base, blas_trans_type transblock,
              blas_order_type order, int Mnb, int /*Nnb*/, int K, double alpha,
              int *pntrb, int *pntre, double *val, int *indx, double *B,
              int ldB, double beta, double *C, int ldC) {
  const int b = base == sparse_blas_one_base ? 1 : 0;
  if (order == blas_colmajor) {
    block_rows<blas_colmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx,
                              b, alpha, B, ldB, beta, C, ldC);
  } else {
    block_rows<blas_rowmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx,
                              b, alpha, B, ldB, beta, C, ldC);
  }
}

void blockmul_row(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC) {
  block_rows<blas_rowmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

void blockmul_col(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC) {
  block_rows<blas_colmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

// The transposed (block sparse column) product is not provided: it computes
// nothing and leaves C unchanged.
void dbscmm(int /*nb*/, sparse_blas_base_type /*base*/,
            blas_trans_type /*transblock*/, blas_order_type /*order*/,
            int /*Mnb*/, int /*Nnb*/, int /*K*/, double /*alpha*/,
            int * /*pntrb*/, int * /*pntre*/, double * /*val*/,
            int * /*indx*/, double * /*B*/, int /*ldB*/, double /*beta*/,
            double * /*C*/, int /*ldC*/) {}

// Reads nb_, Mnb_, Nnb_, val_, indx_, pntrb_, pntre_ only; numbering is
// zero-based whatever prop_ says.
void c_dusmm_BSR(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_BSR A, double *B, int ldB, double beta,
                 double *C, int ldC) {
  if (T == blas_trans) {
    dbscmm(A->nb_, sparse_blas_zero_base, blas_trans, order, A->Nnb_, A->Mnb_,
           k, alpha, A->pntrb_, A->pntre_, A->val_, A->indx_, B, ldB, beta, C,
           ldC);
    return;
  }
  blockmul(A->nb_, sparse_blas_zero_base, blas_no_trans, order, A->Mnb_,
           A->Nnb_, k, alpha, A->pntrb_, A->pntre_, A->val_, A->indx_, B, ldB,
           beta, C, ldC);
}

void c_dusmv_BSR(blas_trans_type T, double alpha, SPARSEMAT_double_BSR A,
                 double *x, int incx, double beta, double *y, int incy) {
  if (T == blas_trans) {
    c_dusmm_BSR(blas_colmajor, T, 1, alpha, A, x, incx, beta, y, incy);
    return;
  }
  const int nb = A->nb_;
  const int threads =
      block_threads(nb, blas_no_trans, A->Mnb_, 1, A->pntrb_, A->pntre_);
  for_line_runs(threads, A->pntrb_, A->pntre_, A->Mnb_, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i) {
      const DenseView yi{y + static_cast<std::ptrdiff_t>(i) * nb * incy, incy,
                         0};
      block_row_product(
          nb, A->pntrb_[i], A->pntre_[i], A->val_, A->indx_, 0, beta,
          [&](double *block, int j, double b) {
            const DenseView xj{
                x + static_cast<std::ptrdiff_t>(j) * nb * incx, incx, 0};
            dense_product(nb, nb, 1, alpha, col_major(block, nb), xj, b, yi);
          });
    }
  });
}
