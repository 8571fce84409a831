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
//  - The transposed (block sparse column) product is not provided: like
//    dbscmm, c_dusmm_BSR and c_dusmv_BSR with blas_trans compute nothing and
//    leave C (y) unchanged.
//  - blockmul with base 1 (sparse_blas_one_base) numbers the way a one-based
//    compressed handle does: pointers count positions from 1 and block column
//    numbers count block rows of B from 1. Block row i of the result goes to
//    block row i of C, counted from C itself. Nothing before B, C or val is
//    ever addressed. Any other base is zero-based.
//  - c_dusmv_BSR honours the vector strides: x and y are the one-column
//    blocks whose element r lies at x[r*incx] and y[r*incy], and the stored
//    blocks are read column-major. For incx = incy = 1 this is exactly
//    c_dusmm_BSR in column-major order with k = 1.
//
// Every function has a twin over int64_t (name ending in _64, index64.h);
// both are calls of the same templates below.
#include <cstddef>

#include "detail/blocks.h"
#include "detail/dense.h"
#include "detail/index_types.h"
#include "detail/threads.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::block_row_offset;
using sparsekern::detail::block_row_product;
using sparsekern::detail::col_major;
using sparsekern::detail::dense_product;
using sparsekern::detail::DenseView;
using sparsekern::detail::DgemmBlock;
using sparsekern::detail::for_line_runs;
using sparsekern::detail::index_of;
using sparsekern::detail::threads_for;

namespace {

// Threads for block rows 0 .. Mnb-1 of nb x nb blocks times `columns`
// columns. A transposed block ends the process inside the dense product,
// which one thread does alone.
template <class I>
int block_threads(I nb, blas_trans_type transblock, I Mnb, I columns,
                  const I *pntrb, const I *pntre) {
  if (transblock != blas_no_trans || Mnb <= 0) return 1;
  const double blocks = double(pntre[Mnb - 1]) - pntrb[0] + Mnb;
  return threads_for(blocks * nb * nb * columns, Mnb);
}

// Every block row i < Mnb, its result into block row i of C.
template <blas_order_type O, class I>
void block_rows(I nb, blas_trans_type transblock, I Mnb, I K, const I *pntrb,
                const I *pntre, double *val, const I *indx, int base,
                double alpha, double *B, I ldB, double beta, double *C, I ldC) {
  const std::ptrdiff_t c_step = block_row_offset<O>(nb, ldC);
  const int threads = block_threads(nb, transblock, Mnb, K, pntrb, pntre);
  for_line_runs(threads, pntrb, pntre, Mnb, [&](I lo, I hi) {
    for (I i = lo; i < hi; ++i)
      block_row_product(nb, pntrb[i] - base, pntre[i] - base, val, indx, base,
                        beta,
                        DgemmBlock<O, I>{nb, transblock, K, alpha, B, ldB,
                                         C + i * c_step, ldC});
  });
}

template <class I>
void block_product(I nb, sparse_blas_base_type base, blas_trans_type transblock,
                   blas_order_type order, I Mnb, I K, double alpha,
                   const I *pntrb, const I *pntre, double *val, const I *indx,
                   double *B, I ldB, double beta, double *C, I ldC) {
  const int b = base == sparse_blas_one_base ? 1 : 0;
  if (order == blas_colmajor) {
    block_rows<blas_colmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx,
                              b, alpha, B, ldB, beta, C, ldC);
  } else {
    block_rows<blas_rowmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx,
                              b, alpha, B, ldB, beta, C, ldC);
  }
}

// Reads nb_, Mnb_, Nnb_, val_, indx_, pntrb_, pntre_ only; numbering is
// zero-based whatever prop_ says. The transposed product computes nothing
// (see dbscmm).
template <class Bsr, class I = index_of<Bsr>>
void bsr_mm(blas_order_type order, blas_trans_type T, I k, double alpha,
            const Bsr *A, double *B, I ldB, double beta, double *C, I ldC) {
  if (T == blas_trans) return;
  block_product(A->nb_, sparse_blas_zero_base, blas_no_trans, order, A->Mnb_, k,
                alpha, A->pntrb_, A->pntre_, A->val_, A->indx_, B, ldB, beta, C,
                ldC);
}

template <class Bsr, class I = index_of<Bsr>>
void bsr_mv(blas_trans_type T, double alpha, const Bsr *A, double *x, I incx,
            double beta, double *y, I incy) {
  if (T == blas_trans) return;
  const I nb = A->nb_;
  const int threads =
      block_threads(nb, blas_no_trans, A->Mnb_, I(1), A->pntrb_, A->pntre_);
  for_line_runs(threads, A->pntrb_, A->pntre_, A->Mnb_, [&](I lo, I hi) {
    for (I i = lo; i < hi; ++i) {
      const DenseView yi{y + static_cast<std::ptrdiff_t>(i) * nb * incy, incy,
                         0};
      block_row_product(
          nb, A->pntrb_[i], A->pntre_[i], A->val_, A->indx_, 0, beta,
          [&](double *block, I j, double b) {
            const DenseView xj{x + static_cast<std::ptrdiff_t>(j) * nb * incx,
                               incx, 0};
            dense_product(nb, nb, I(1), alpha, col_major(block, nb), xj, b, yi);
          });
    }
  });
}

}  // namespace

void blockmul(int nb, sparse_blas_base_type base, blas_trans_type transblock,
              blas_order_type order, int Mnb, int /*Nnb*/, int K, double alpha,
              int *pntrb, int *pntre, double *val, int *indx, double *B,
              int ldB, double beta, double *C, int ldC) {
  block_product(nb, base, transblock, order, Mnb, K, alpha, pntrb, pntre, val,
                indx, B, ldB, beta, C, ldC);
}

void blockmul_64(int64_t nb, sparse_blas_base_type base,
                 blas_trans_type transblock, blas_order_type order, int64_t Mnb,
                 int64_t /*Nnb*/, int64_t K, double alpha, int64_t *pntrb,
                 int64_t *pntre, double *val, int64_t *indx, double *B,
                 int64_t ldB, double beta, double *C, int64_t ldC) {
  block_product(nb, base, transblock, order, Mnb, K, alpha, pntrb, pntre, val,
                indx, B, ldB, beta, C, ldC);
}

void blockmul_row(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC) {
  block_rows<blas_rowmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

void blockmul_row_64(int64_t nb, blas_trans_type transblock, int64_t Mnb,
                     int64_t K, int64_t *pntrb, int64_t *pntre, double *val,
                     int64_t *indx, double alpha, double *B, int64_t ldB,
                     double beta, double *C, int64_t ldC) {
  block_rows<blas_rowmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

void blockmul_col(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC) {
  block_rows<blas_colmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

void blockmul_col_64(int64_t nb, blas_trans_type transblock, int64_t Mnb,
                     int64_t K, int64_t *pntrb, int64_t *pntre, double *val,
                     int64_t *indx, double alpha, double *B, int64_t ldB,
                     double beta, double *C, int64_t ldC) {
  block_rows<blas_colmajor>(nb, transblock, Mnb, K, pntrb, pntre, val, indx, 0,
                            alpha, B, ldB, beta, C, ldC);
}

// The transposed (block sparse column) product is not provided: it computes
// nothing and leaves C unchanged.
void dbscmm(int /*nb*/, sparse_blas_base_type /*base*/,
            blas_trans_type /*transblock*/, blas_order_type /*order*/,
            int /*Mnb*/, int /*Nnb*/, int /*K*/, double /*alpha*/,
            int * /*pntrb*/, int * /*pntre*/, double * /*val*/, int * /*indx*/,
            double * /*B*/, int /*ldB*/, double /*beta*/, double * /*C*/,
            int /*ldC*/) {}

void dbscmm_64(int64_t /*nb*/, sparse_blas_base_type /*base*/,
               blas_trans_type /*transblock*/, blas_order_type /*order*/,
               int64_t /*Mnb*/, int64_t /*Nnb*/, int64_t /*K*/,
               double /*alpha*/, int64_t * /*pntrb*/, int64_t * /*pntre*/,
               double * /*val*/, int64_t * /*indx*/, double * /*B*/,
               int64_t /*ldB*/, double /*beta*/, double * /*C*/,
               int64_t /*ldC*/) {}

void c_dusmm_BSR(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_BSR A, double *B, int ldB, double beta,
                 double *C, int ldC) {
  bsr_mm(order, T, k, alpha, A, B, ldB, beta, C, ldC);
}

void c_dusmm_BSR_64(blas_order_type order, blas_trans_type T, int64_t k,
                    double alpha, SPARSEMAT_double_BSR_64 A, double *B,
                    int64_t ldB, double beta, double *C, int64_t ldC) {
  bsr_mm(order, T, k, alpha, A, B, ldB, beta, C, ldC);
}

void c_dusmv_BSR(blas_trans_type T, double alpha, SPARSEMAT_double_BSR A,
                 double *x, int incx, double beta, double *y, int incy) {
  bsr_mv(T, alpha, A, x, incx, beta, y, incy);
}

void c_dusmv_BSR_64(blas_trans_type T, double alpha, SPARSEMAT_double_BSR_64 A,
                    double *x, int64_t incx, double beta, double *y,
                    int64_t incy) {
  bsr_mv(T, alpha, A, x, incx, beta, y, incy);
}
