// c_dusmm_CSC: C <- alpha*op(A)*B + beta*C, A an M_ x N_ matrix in CSC, B and
// C dense blocks of k columns in the same order (blas_colmajor or
// blas_rowmajor) with leading dimensions ldb and ldc. Also the public
// segment-list helpers ArraySetToZero and ArrayMultScalar.
//
// Overwrites the rows(op(A)) x k block of C and nothing around it; reads A
// and B, which must not overlap C (several columns are computed per pass).
// Only T = blas_trans selects A^T.
//
// alpha = 0: C <- C*beta unless beta is 1 (beta = 0 turns inf and NaN into
// NaN), as a column-major block for blas_colmajor and as a row-major block
// for any other order value; A and B are not read.
//
// Plain product. Column i occupies positions pntrb_[i] - b .. pntre_[i] - b
// (exclusive), b = (prop_ != 0). When prop_ is 1, row numbers address the
// rows of C from 1. An order that is neither column- nor row-major does
// nothing. Order: C is first set to zero (beta = 0, not read) or multiplied
// by beta (beta != 1) over the caller's origin; then for each column p of C
// and column i of A, every term (alpha*B(i,p))*val_[j] (B(i,p)*val_[j] when
// alpha is 1) is added to C directly.
//
// Transposed product: the same arrays read as the CSR form of A^T (an
// N_ x M_ matrix, see detail/transposed.h) go to c_dusmm_CSR with
// blas_no_trans, so B has M_ rows and C has N_, for square and non-square A
// alike; that kernel then needs A's columns back to back. Nothing is
// allocated, so this cannot fail.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/block_scale.h"
#include "detail/products.h"
#include "detail/transposed.h"
#include "detail/views.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using namespace sparsekern::detail;

namespace {

// Both widths; Partner is the CSR product of the same width.
template <auto Partner, class Csc, class I = index_of<Csc>>
void mm_csc(blas_order_type order, blas_trans_type T, I k, double alpha, Csc *A,
            double *B, I ldb, double beta, double *C, I ldc) {
  if (T == blas_trans) {
    auto At = transposed_view(*A);
    Partner(order, blas_no_trans, k, alpha, &At, B, ldb, beta, C, ldc);
    return;
  }
  if (alpha == 0.0) {
    if (beta != 1.0) mult_block(order, C, ldc, A->M_, k, beta);
    return;
  }
  if (order != blas_colmajor && order != blas_rowmajor) return;
  prepare_block(order, C, ldc, A->M_, k, beta);
  with_blocks(order, B, ldb, C, ldc, [&](auto Bv, auto Cv) {
    if (alpha == 1.0)
      csc_mm<true>(*A, k, alpha, Bv, Cv);
    else
      csc_mm<false>(*A, k, alpha, Bv, Cv);
  });
}

}  // namespace

extern "C" void c_dusmm_CSC(blas_order_type order, blas_trans_type T, int k,
                            double alpha, SPARSEMAT_double_CSC A, double *B,
                            int ldb, double beta, double *C, int ldc) {
  mm_csc<c_dusmm_CSR>(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}

extern "C" void c_dusmm_CSC_64(blas_order_type order, blas_trans_type T,
                               int64_t k, double alpha,
                               SPARSEMAT_double_CSC_64 A, double *B,
                               int64_t ldb, double beta, double *C,
                               int64_t ldc) {
  mm_csc<c_dusmm_CSR_64>(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}

// Sets the inner doubles of each of the outer runs A, A + ldA, ... to 0.0.
// A count, length or leading dimension of zero or less does nothing.
extern "C" void ArraySetToZero(double *A, int ldA, int outer, int inner) {
  set_to_zero(A, ldA, outer, inner);
}

// Multiplies the inner doubles of each of the outer runs A, A + ldA, ... by
// beta. A count, length or leading dimension of zero or less does nothing.
extern "C" void ArrayMultScalar(double *A, int ldA, int outer, int inner,
                                double beta) {
  mult_scalar(A, ldA, outer, inner, beta);
}
