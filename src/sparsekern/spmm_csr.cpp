// c_dusmm_CSR: C <- alpha*op(A)*B + beta*C, A an M_ x N_ matrix in CSR, B and
// C dense blocks of k columns in the same order (blas_colmajor or
// blas_rowmajor) with leading dimensions ldb and ldc.
//
// Overwrites the rows(op(A)) x k block of C and nothing around it; reads A
// and B, which must not overlap C (several columns are computed per pass).
// Only T = blas_trans selects A^T.
//
// alpha = 0: C <- C*beta unless beta is 1 (beta = 0 turns inf and NaN into
// NaN), as a column-major block for blas_colmajor and as a row-major block
// for any other order value; A and B are not read.
//
// Plain product. Requires rows back to back from position 0 (values are
// taken by a cursor that restarts at val_[0] for every column of C). When
// prop_ is 1, column numbers address the rows of B from 1. An order that is
// neither column- nor row-major does nothing. Order, for each column p and
// row i: t starts at 0 (beta = 0, C not read), at C(i,p) (beta = 1) or at
// beta*C(i,p); t <- t + (alpha*B(c,p))*v in storage order (t + B(c,p)*v when
// alpha is 1); C(i,p) <- t.
//
// Transposed product: the same arrays read as the CSC form of A^T (an
// N_ x M_ matrix, see detail/transposed.h) go to c_dusmm_CSC with
// blas_no_trans, so B has M_ rows and C has N_, for square and non-square A
// alike (alpha = 0 then scales the N_ rows of C). Nothing is allocated, so
// this cannot fail.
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

// Both widths; Partner is the CSC product of the same width.
template <auto Partner, class Csr, class I = index_of<Csr>>
void mm_csr(blas_order_type order, blas_trans_type T, I k, double alpha, Csr *A,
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
  with_blocks(order, B, ldb, C, ldc, [&](auto Bv, auto Cv) {
    if (alpha == 1.0)
      csr_mm<true>(*A, k, alpha, Bv, beta, Cv);
    else
      csr_mm<false>(*A, k, alpha, Bv, beta, Cv);
  });
}

}  // namespace

extern "C" void c_dusmm_CSR(blas_order_type order, blas_trans_type T, int k,
                            double alpha, SPARSEMAT_double_CSR A, double *B,
                            int ldb, double beta, double *C, int ldc) {
  mm_csr<c_dusmm_CSC>(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}

extern "C" void c_dusmm_CSR_64(blas_order_type order, blas_trans_type T,
                               int64_t k, double alpha,
                               SPARSEMAT_double_CSR_64 A, double *B,
                               int64_t ldb, double beta, double *C,
                               int64_t ldc) {
  mm_csr<c_dusmm_CSC_64>(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}
