// Coordinate matrix-vector products; triplets need not be sorted and
// duplicates add up.
//
// c_dusmv_COO: y <- alpha*op(A)*x + beta*y, A an M_ x N_ matrix in COO.
// c_dusmv_COOsymm: y <- alpha*A*x + beta*y, A symmetric with one triangle
// (and the diagonal) stored; each off-diagonal entry stands for itself and
// its mirror, so storing both triangles counts them twice.
//
// Overwrite y (strided by incy); read A and x (strided by incx), which must
// not overlap y (a run of triplets of one row is summed before y is written).
// When prop_ is 1, stored numbers address x and y from 1; the scaling pass
// starts at the caller's y.
//
// Only T = blas_trans selects A^T, by exchanging the roles of i_ and j_.
// The scaling pass covers the rows of op(A): M_ elements of y for the plain
// product, N_ for the transposed one (x then has M_ elements), which makes
// the transposed product of a non-square A the true y <- alpha*A^T*x + beta*y.
//
// Order: y[k] <- y[k]*beta for every k and every beta (beta = 0 turns inf and
// NaN into NaN); then, triplet after triplet in storage order,
// y[r] <- y[r] + (alpha*x[c])*v, and for a mirrored entry right after it
// y[c] <- y[c] + (alpha*x[r])*v.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/products.h"
#include "detail/views.h"
#include "sparsekern/index64.h"
#include "sparsekern/kernels.h"

using namespace sparsekern::detail;

namespace {

template <class Coo, class I = index_of<Coo>>
void mv_coo(blas_trans_type T, double alpha, Coo *A, double *x, I incx,
            double beta, double *y, I incy) {
  const bool trans = T == blas_trans;
  const I *R = trans ? A->j_ : A->i_;
  const I *S = trans ? A->i_ : A->j_;
  const I rows = trans ? A->N_ : A->M_;
  with_vectors(x, incx, y, incy, [&](auto xv, auto yv) {
    coo_mv<false>(*A, R, S, rows, alpha, xv, beta, yv);
  });
}

template <class Coo, class I = index_of<Coo>>
void mv_coo_symm(double alpha, Coo *A, double *x, I incx, double beta,
                 double *y, I incy) {
  with_vectors(x, incx, y, incy, [&](auto xv, auto yv) {
    coo_mv<true>(*A, A->i_, A->j_, A->M_, alpha, xv, beta, yv);
  });
}

}  // namespace

extern "C" void c_dusmv_COO(blas_trans_type T, double alpha,
                            SPARSEMAT_double_COO A, double *x, int incx,
                            double beta, double *y, int incy) {
  mv_coo(T, alpha, A, x, incx, beta, y, incy);
}

extern "C" void c_dusmv_COO_64(blas_trans_type T, double alpha,
                               SPARSEMAT_double_COO_64 A, double *x,
                               int64_t incx, double beta, double *y,
                               int64_t incy) {
  mv_coo(T, alpha, A, x, incx, beta, y, incy);
}

extern "C" void c_dusmv_COOsymm(double alpha, SPARSEMAT_double_COO A, double *x,
                                int incx, double beta, double *y, int incy) {
  mv_coo_symm(alpha, A, x, incx, beta, y, incy);
}

extern "C" void c_dusmv_COOsymm_64(double alpha, SPARSEMAT_double_COO_64 A,
                                   double *x, int64_t incx, double beta,
                                   double *y, int64_t incy) {
  mv_coo_symm(alpha, A, x, incx, beta, y, incy);
}
