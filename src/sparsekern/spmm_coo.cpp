// c_dusmm_COO: C <- alpha*op(A)*B + beta*C, A an M_ x N_ matrix in COO, B and
// C dense blocks of k columns in the same order (blas_colmajor or
// blas_rowmajor) with leading dimensions ldb and ldc. Triplets need not be
// sorted; duplicates add up.
//
// Overwrites the rows(op(A)) x k block of C and nothing around it; reads A
// and B. Only T = blas_trans selects A^T, by exchanging the roles of i_ and
// j_. rows(op(A)) is M_ for the plain product and N_ for the transposed one,
// for every pass over C (B then has M_ rows), which makes the transposed
// product of a non-square A the true C <- alpha*A^T*B + beta*C. When prop_ is
// 1, stored numbers address the rows of B and C from 1.
//
// alpha = 0: C <- C*beta unless beta is 1 (beta = 0 turns inf and NaN into
// NaN), as a column-major block for blas_colmajor and as a row-major block
// for any other order value; A and B are not read. Otherwise an order that
// is neither column- nor row-major does nothing.
//
// Order: C is first set to zero (beta = 0, not read) or multiplied by beta
// (beta != 1); then, with v = val_[t] and triplets in storage order,
//  column-major: for each column p, each triplet adds (alpha*v)*B(S,p);
//  row-major: for each triplet, each column p adds (v*B(S,p))*alpha;
// alpha = 1 leaves out the multiplication. The two orders therefore round
// differently when alpha is not 1.
//
// The block scaling helpers are this member's own internal copies.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/block_scale.h"
#include "detail/products.h"
#include "detail/views.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using namespace sparsekern::detail;

namespace {

template <class Coo, class I = index_of<Coo>>
void mm_coo(blas_order_type order, blas_trans_type T, I k, double alpha, Coo *A,
            double *B, I ldb, double beta, double *C, I ldc) {
  const bool trans = T == blas_trans;
  const I rows = trans ? A->N_ : A->M_;
  if (alpha == 0.0) {
    if (beta != 1.0) mult_block(order, C, ldc, rows, k, beta);
    return;
  }
  if (order != blas_colmajor && order != blas_rowmajor) return;
  const I *R = trans ? A->j_ : A->i_;
  const I *S = trans ? A->i_ : A->j_;
  prepare_block(order, C, ldc, rows, k, beta);
  with_blocks(order, B, ldb, C, ldc, [&](auto Bv, auto Cv) {
    if (alpha == 1.0)
      coo_mm<true>(*A, R, S, k, alpha, Bv, Cv);
    else
      coo_mm<false>(*A, R, S, k, alpha, Bv, Cv);
  });
}

}  // namespace

extern "C" void c_dusmm_COO(blas_order_type order, blas_trans_type T, int k,
                            double alpha, SPARSEMAT_double_COO A, double *B,
                            int ldb, double beta, double *C, int ldc) {
  mm_coo(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}

extern "C" void c_dusmm_COO_64(blas_order_type order, blas_trans_type T,
                               int64_t k, double alpha,
                               SPARSEMAT_double_COO_64 A, double *B,
                               int64_t ldb, double beta, double *C,
                               int64_t ldc) {
  mm_coo(order, T, k, alpha, A, B, ldb, beta, C, ldc);
}
