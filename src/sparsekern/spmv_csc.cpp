// c_dusmv_CSC: y <- alpha*op(A)*x + beta*y, A an M_ x N_ matrix in CSC.
//
// Overwrites y (strided by incy); reads A and x (strided by incx).
// Only T = blas_trans selects A^T; every other value gives A.
//
// Plain product. Column i occupies positions pntrb_[i] - b .. pntre_[i] - b
// (exclusive), b = (prop_ != 0); values are addressed by position, so columns
// need not lie back to back. When prop_ is 1, row numbers address y from 1.
// Order: y[i] <- y[i]*beta over the caller's y for every i and every beta
// (beta = 0 turns inf and NaN into NaN), then column after column each term
// (alpha*x[i])*val_[j] is added to y directly.
//
// Transposed product: the same arrays read as the CSR form of A^T (an
// N_ x M_ matrix, see detail/transposed.h) go to c_dusmv_CSR with
// blas_no_trans, so x has M_ elements and y has N_, for square and
// non-square A alike; that kernel then needs A's columns back to back.
// Nothing is allocated, so this cannot fail.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/products.h"
#include "detail/transposed.h"
#include "detail/views.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using namespace sparsekern::detail;

namespace {

// Both widths; Partner is the CSR product of the same width.
template <auto Partner, class Csc, class I = index_of<Csc>>
void mv_csc(blas_trans_type T, double alpha, Csc *A, double *x, I incx,
            double beta, double *y, I incy) {
  if (T == blas_trans) {
    auto At = transposed_view(*A);
    Partner(blas_no_trans, alpha, &At, x, incx, beta, y, incy);
    return;
  }
  with_vectors(x, incx, y, incy,
               [&](auto xv, auto yv) { csc_mv(*A, alpha, xv, beta, yv); });
}

}  // namespace

extern "C" void c_dusmv_CSC(blas_trans_type T, double alpha,
                            SPARSEMAT_double_CSC A, double *x, int incx,
                            double beta, double *y, int incy) {
  mv_csc<c_dusmv_CSR>(T, alpha, A, x, incx, beta, y, incy);
}

extern "C" void c_dusmv_CSC_64(blas_trans_type T, double alpha,
                               SPARSEMAT_double_CSC_64 A, double *x,
                               int64_t incx, double beta, double *y,
                               int64_t incy) {
  mv_csc<c_dusmv_CSR_64>(T, alpha, A, x, incx, beta, y, incy);
}
