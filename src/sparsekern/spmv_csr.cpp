// c_dusmv_CSR: y <- alpha*op(A)*x + beta*y, A an M_ x N_ matrix in CSR.
//
// Overwrites y (strided by incy); reads A and x (strided by incx), which
// must not overlap y: rows are summed before their y elements are written.
// Only T = blas_trans selects A^T; every other value gives A.
//
// Plain product. Requires rows back to back from position 0
// (pntrb_[0] = b, pntre_[i] = pntrb_[i+1], b = (prop_ != 0)): one position
// runs through indx_ and val_ together, and each row ends at pntre_[i] - b.
// When prop_ is 1, column numbers address x from 1. Order: y[i] <- y[i]*beta
// for every i and every beta (beta = 0 turns inf and NaN into NaN), then
// each row sums
// t <- t + (alpha*x[c])*v from t = 0 in storage order, then y[i] <- y[i] + t.
//
// Transposed product: the same arrays read as the CSC form of A^T (an
// N_ x M_ matrix, see detail/transposed.h) go to c_dusmv_CSC with
// blas_no_trans, so x has M_ elements and y has N_, for square and
// non-square A alike. Nothing is allocated, so this cannot fail.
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

// Both widths; Partner is the CSC product of the same width.
template <auto Partner, class Csr, class I = index_of<Csr>>
void mv_csr(blas_trans_type T, double alpha, Csr *A, double *x, I incx,
            double beta, double *y, I incy) {
  if (T == blas_trans) {
    auto At = transposed_view(*A);
    Partner(blas_no_trans, alpha, &At, x, incx, beta, y, incy);
    return;
  }
  with_vectors(x, incx, y, incy,
               [&](auto xv, auto yv) { csr_mv(*A, alpha, xv, beta, yv); });
}

}  // namespace

extern "C" void c_dusmv_CSR(blas_trans_type T, double alpha,
                            SPARSEMAT_double_CSR A, double *x, int incx,
                            double beta, double *y, int incy) {
  mv_csr<c_dusmv_CSC>(T, alpha, A, x, incx, beta, y, incy);
}

extern "C" void c_dusmv_CSR_64(blas_trans_type T, double alpha,
                               SPARSEMAT_double_CSR_64 A, double *x,
                               int64_t incx, double beta, double *y,
                               int64_t incy) {
  mv_csr<c_dusmv_CSC_64>(T, alpha, A, x, incx, beta, y, incy);
}
