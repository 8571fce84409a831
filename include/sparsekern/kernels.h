/*
 * sparsekern kernels: products, triangular solves, dense micro kernels, the
 * dense product and the block sparse row product.
 *
 * Kernels write their results in place into caller-owned dense vectors and
 * blocks, validate nothing and report nothing. The order of the floating-point
 * operations each one performs is part of its contract and is documented in
 * its source file. Dense block element (r, c) lies at X[c*ld + r] for
 * blas_colmajor and at X[r*ld + c] for blas_rowmajor; vector strides are
 * positive. Only blas_trans selects a transposed operation.
 */
#ifndef SPARSEKERN_KERNELS_H
#define SPARSEKERN_KERNELS_H

#include "constants.h"
#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* y <- alpha*op(A)*x + beta*y */
void c_dusmv_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                 double *x, int incx, double beta, double *y, int incy);
void c_dusmv_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                 double *x, int incx, double beta, double *y, int incy);
void c_dusmv_COO(blas_trans_type T, double alpha, SPARSEMAT_double_COO A,
                 double *x, int incx, double beta, double *y, int incy);
/* y <- alpha*A*x + beta*y, A symmetric with one triangle stored */
void c_dusmv_COOsymm(double alpha, SPARSEMAT_double_COO A, double *x, int incx,
                     double beta, double *y, int incy);
void c_dusmv_BSR(blas_trans_type T, double alpha, SPARSEMAT_double_BSR A,
                 double *x, int incx, double beta, double *y, int incy);

/* C <- alpha*op(A)*B + beta*C, B and C dense with k columns */
void c_dusmm_CSR(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_CSR A, double *B, int ldb, double beta,
                 double *C, int ldc);
void c_dusmm_CSC(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_CSC A, double *B, int ldb, double beta,
                 double *C, int ldc);
void c_dusmm_COO(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_COO A, double *B, int ldb, double beta,
                 double *C, int ldc);
void c_dusmm_BSR(blas_order_type order, blas_trans_type T, int k, double alpha,
                 SPARSEMAT_double_BSR A, double *B, int ldB, double beta,
                 double *C, int ldC);

/* Dense segment lists: outer runs of inner doubles, runs ldA apart. */
void ArraySetToZero(double *A, int ldA, int outer, int inner);
void ArrayMultScalar(double *A, int ldA, int outer, int inner, double beta);

/* x <- alpha*op(A)^-1*x: lower/upper triangle, stored/unit diagonal */
void c_dussvLD_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx);
void c_dussvLU_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx);
void c_dussvUD_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx);
void c_dussvUU_CSR(blas_trans_type T, double alpha, SPARSEMAT_double_CSR A,
                   double *x, int incx);
void c_dussvLD_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx);
void c_dussvLU_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx);
void c_dussvUD_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx);
void c_dussvUU_CSC(blas_trans_type T, double alpha, SPARSEMAT_double_CSC A,
                   double *x, int incx);

/* B <- alpha*op(A)^-1*B, B dense M_ x k */
void c_dussmLD_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb);
void c_dussmLU_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb);
void c_dussmUD_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb);
void c_dussmUU_CSR(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSR A, int k, double *b, int ldb);
void c_dussmLD_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb);
void c_dussmLU_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb);
void c_dussmUD_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb);
void c_dussmUU_CSC(blas_order_type order, blas_trans_type T, double alpha,
                   SPARSEMAT_double_CSC A, int k, double *b, int ldb);

/* Micro kernels */
void ublas_spdotab(double alpha, int ibegin, int iend, double *x, int *ind,
                   double *y, int incy, double beta, double *r);
void ublas_spdaxpby(int N, int ibegin, int iend, double alpha, double *x,
                    int *ind, double beta, double *y, int incy);
void ublas_bspdotab_row(int nb, blas_trans_type blocktransA, int Mb, int k,
                        double alpha, int ibegin, int iend, double *val,
                        int *indx, double *B, int ldB, double beta, double *C,
                        int ldC);
void ublas_bspdotab_col(int nb, blas_trans_type blocktransA, int Mb, int k,
                        double alpha, int ibegin, int iend, double *val,
                        int *indx, double *B, int ldB, double beta, double *C,
                        int ldC);

/* Dense product C <- alpha*A*B + beta*C, A M x K, B K x N. A transposed
 * operand prints "dgemm: transpose not supported." and exits with status 1. */
void c_dgemm(blas_order_type order, blas_trans_type transA,
             blas_trans_type transB, int M, int K, int N, double alpha,
             double *A, int lda, double *B, int ldb, double beta, double *C,
             int ldc);
void dgemm_row_notrans(int M, int K, int N, double alpha, double *A, int lda,
                       double *B, int ldb, double beta, double *C, int ldc);
void dgemm_col_notrans(int M, int K, int N, double alpha, double *A, int lda,
                       double *B, int ldb, double beta, double *C, int ldc);

/* Block sparse row product over plain arrays */
void blockmul(int nb, sparse_blas_base_type base, blas_trans_type transblock,
              blas_order_type order, int Mnb, int Nnb, int K, double alpha,
              int *pntrb, int *pntre, double *val, int *indx, double *B,
              int ldB, double beta, double *C, int ldC);
void blockmul_row(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC);
void blockmul_col(int nb, blas_trans_type transblock, int Mnb, int K,
                  int *pntrb, int *pntre, double *val, int *indx, double alpha,
                  double *B, int ldB, double beta, double *C, int ldC);
void dbscmm(int nb, sparse_blas_base_type base, blas_trans_type transblock,
            blas_order_type order, int Mnb, int Nnb, int K, double alpha,
            int *pntrb, int *pntre, double *val, int *indx, double *B, int ldB,
            double beta, double *C, int ldC);

#ifdef __cplusplus
}
#endif

#endif /* SPARSEKERN_KERNELS_H */
