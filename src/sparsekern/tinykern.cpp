// Micro kernels: a sparse vector (positions ibegin .. iend-1 of a value array
// x and an index array ind) or a row of stored blocks combined with dense
// data. Nothing is validated, allocated or kept.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include <cstddef>

#include "detail/blocks.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using sparsekern::detail::block_row_product;
using sparsekern::detail::DgemmBlock;

namespace {

// *r <- alpha*t + beta*(*r), t = sum of x[i]*y[ind[i]*incy] from 0 in position
// order. beta*(*r) is always formed: a NaN in *r stays NaN for beta = 0.
template <class I>
void spdotab(double alpha, I ibegin, I iend, const double *x, const I *ind,
             const double *y, I incy, double beta, double *r) {
  double t = 0.0;
  for (I i = ibegin; i < iend; ++i)
    t = t + x[i] * y[static_cast<std::ptrdiff_t>(ind[i]) * incy];
  *r = alpha * t + beta * (*r);
}

// y <- beta*y over its first N strided elements, then
// y[ind[i]*incy] <- y[ind[i]*incy] + alpha*x[i] for each position in order.
template <class I>
void spdaxpby(I N, I ibegin, I iend, double alpha, const double *x,
              const I *ind, double beta, double *y, I incy) {
  const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(N) * incy;
  for (std::ptrdiff_t off = 0; off < end; off += incy) y[off] = y[off] * beta;
  for (I i = ibegin; i < iend; ++i) {
    double &target = y[static_cast<std::ptrdiff_t>(ind[i]) * incy];
    target = target + alpha * x[i];
  }
}

}  // namespace

void ublas_spdotab(double alpha, int ibegin, int iend, double *x, int *ind,
                   double *y, int incy, double beta, double *r) {
  spdotab(alpha, ibegin, iend, x, ind, y, incy, beta, r);
}

void ublas_spdotab_64(double alpha, int64_t ibegin, int64_t iend, double *x,
                      int64_t *ind, double *y, int64_t incy, double beta,
                      double *r) {
  spdotab(alpha, ibegin, iend, x, ind, y, incy, beta, r);
}

void ublas_spdaxpby(int N, int ibegin, int iend, double alpha, double *x,
                    int *ind, double beta, double *y, int incy) {
  spdaxpby(N, ibegin, iend, alpha, x, ind, beta, y, incy);
}

void ublas_spdaxpby_64(int64_t N, int64_t ibegin, int64_t iend, double alpha,
                       double *x, int64_t *ind, double beta, double *y,
                       int64_t incy) {
  spdaxpby(N, ibegin, iend, alpha, x, ind, beta, y, incy);
}

// C <- beta*C + alpha*sum_p op(block p)*(block row indx[p] of B) over the
// positions ibegin .. iend-1, one c_dgemm per block in storage order (the
// first with beta, the later ones with 1). C is an nb x k block, B has k
// columns; block row j of B starts at B + j*nb*ldB (row-major) or B + j*nb
// (column-major), and the stored blocks are read in the same order with
// leading dimension nb. No stored block: C unchanged, even for beta != 1.
// Mb is not used. blocktransA = blas_trans ends the process in c_dgemm.
void ublas_bspdotab_row(int nb, blas_trans_type blocktransA, int /*Mb*/, int k,
                        double alpha, int ibegin, int iend, double *val,
                        int *indx, double *B, int ldB, double beta, double *C,
                        int ldC) {
  block_row_product(nb, ibegin, iend, val, indx, 0, beta,
                    DgemmBlock<blas_rowmajor, int>{nb, blocktransA, k, alpha, B,
                                                   ldB, C, ldC});
}

void ublas_bspdotab_row_64(int64_t nb, blas_trans_type blocktransA,
                           int64_t /*Mb*/, int64_t k, double alpha,
                           int64_t ibegin, int64_t iend, double *val,
                           int64_t *indx, double *B, int64_t ldB, double beta,
                           double *C, int64_t ldC) {
  block_row_product(nb, ibegin, iend, val, indx, 0, beta,
                    DgemmBlock<blas_rowmajor, int64_t>{nb, blocktransA, k,
                                                       alpha, B, ldB, C, ldC});
}

void ublas_bspdotab_col(int nb, blas_trans_type blocktransA, int /*Mb*/, int k,
                        double alpha, int ibegin, int iend, double *val,
                        int *indx, double *B, int ldB, double beta, double *C,
                        int ldC) {
  block_row_product(nb, ibegin, iend, val, indx, 0, beta,
                    DgemmBlock<blas_colmajor, int>{nb, blocktransA, k, alpha, B,
                                                   ldB, C, ldC});
}

void ublas_bspdotab_col_64(int64_t nb, blas_trans_type blocktransA,
                           int64_t /*Mb*/, int64_t k, double alpha,
                           int64_t ibegin, int64_t iend, double *val,
                           int64_t *indx, double *B, int64_t ldB, double beta,
                           double *C, int64_t ldC) {
  block_row_product(nb, ibegin, iend, val, indx, 0, beta,
                    DgemmBlock<blas_colmajor, int64_t>{nb, blocktransA, k,
                                                       alpha, B, ldB, C, ldC});
}
