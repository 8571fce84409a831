/*
 * sparsekern 64-bit index API: the twin of every handle record, creator,
 * conversion and kernel that takes sparse indices, for matrices past
 * 2^31 - 1 entries, rows or columns.
 *
 * Each twin carries its 32-bit name with _64 appended and behaves exactly as
 * that function does (same ownership, numbering, order of arithmetic, hence
 * the same bits on every matrix both widths can hold), with int64_t in place
 * of int for every size, count, stride, leading dimension, position and
 * index. The properties word (prop_, properties), reclaim_space,
 * block_ordering_ and the enumerated flags stay int. The dense kernels
 * (ArraySetToZero, ArrayMultScalar, c_dgemm, dgemm_row_notrans,
 * dgemm_col_notrans) take no sparse indices and have no twin.
 *
 * Printing: the _64 print functions write the same lines as their 32-bit
 * twins, with the integers printed in the same field widths.
 */
#ifndef SPARSEKERN_INDEX64_H
#define SPARSEKERN_INDEX64_H

#include <stdint.h>

#include "constants.h"
#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry k is the triplet val_[k], i_[k], j_[k], so the three arrays run in parallel and must be
   permuted together. With 8-byte doubles that is 24 bytes an entry, against 16 where int has 4
   bytes. The field offsets differ from the 32-bit record too, so a handle of one width cast to the
   other misreads everything after the first size. */
typedef struct DCOO_struct_64 {
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *i_;
  int64_t *j_;
  int reclaim_space;
} DCOO_struct_64, *SPARSEMAT_double_COO_64;

/* Row r occupies the positions from pntrb_[r] up to but not including pntre_[r]. Counting from
   zero, rows of 2, 0 and 1 entries give pntrb_ = 0, 2, 2 and pntre_ = 2, 2, 3; an empty row is
   simply one whose two pointers are equal. */
typedef struct DCSR_struct_64 {
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *indx_;  /* column number of each stored value */
  /* A single array ptr of M_+1 row starts also fits this pair: ptr serves as pntrb_ and ptr + 1 as
     pntre_, each then showing M_ entries. */
  int64_t *pntrb_; /* M_ entries: first position of each row */
  int64_t *pntre_; /* M_ entries: one past the last position of each row */
  int reclaim_space;
} DCSR_struct_64, *SPARSEMAT_double_CSR_64;

/* The layout of the CSR record with rows and columns exchanged: the same three index arrays read
   as CSR, with M_ and N_ swapped, describe the transposed matrix. The pointer arrays therefore
   have N_ entries, which matters as soon as the matrix is not square. */
typedef struct DCSC_struct_64 {
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *indx_;  /* row number of each stored value */
  int64_t *pntrb_; /* N_ entries: first position of each column */
  int64_t *pntre_; /* N_ entries: one past the last position of each column */
  int reclaim_space;
} DCSC_struct_64, *SPARSEMAT_double_CSC_64;

/* Block records, filled in by callers (the block product reads a
 * DBSR_struct_64). */
typedef struct DBSR_struct_64 {
  /* One size serves both block dimensions, so a full block takes nb_*nb_ doubles. With nb_ = 2 and
     numbers from zero, block (1, 3) covers rows 2 to 3 and columns 6 to 7. */
  int64_t nb_;
  /* The block counts are spelt Mnb_ and Nnb_ here but Mb_ and Nb_ in the two block records below,
     so code moved from one record to another needs its field names changed. */
  int64_t Mnb_;
  int64_t Nnb_;
  int64_t nzb_;
  int block_ordering_;
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *indx_;
  int64_t *pntrb_;
  int64_t *pntre_;
  int reclaim_space;
} DBSR_struct_64, *SPARSEMAT_double_BSR_64;

typedef struct DBSC_struct_64 {
  int64_t nb_;
  int64_t Mb_;
  int64_t Nb_;
  int64_t nzb_;
  int block_ordering_;
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *indx_;
  int64_t *pntrb_;
  int64_t *pntre_;
  int reclaim_space;
} DBSC_struct_64, *SPARSEMAT_double_BSC_64;

/* The handle type of this record is plain DBCO_64, without the SPARSEMAT_double_ prefix that the
   other handle types carry. */
typedef struct DBCO_struct_64 {
  int64_t nb_;
  int64_t Mb_;
  int64_t Nb_;
  int64_t nzb_;
  int block_ordering_;
  int64_t M_;
  int64_t N_;
  int64_t nz_;
  int prop_;
  double *val_;
  int64_t *i_;
  int64_t *j_;
  int reclaim_space;
} DBCO_struct_64, *DBCO_64;

/* A tagged union: f_ tells which member of mat is valid, so set both together and test f_ before
   reading mat. A wrong member may not fail at once: the COO and CSR records agree as far as val_,
   so the sizes look right while j_ is taken for pntrb_. A block record read as one of the others
   yields nb_ for M_. */
typedef struct SPARSEMAT_GenericSpMat_64 {
  /* The tag type is shared with the 32-bit side and says nothing about the index width; only the C
     type of the record does. */
  SPARSEMAT_spmatformat f_;
  union {
    SPARSEMAT_double_COO_64 dcoo_;
    SPARSEMAT_double_CSR_64 dcsr_;
    SPARSEMAT_double_CSC_64 dcsc_;
    DBCO_64 dbco_;
    SPARSEMAT_double_BSR_64 dbsr_;
    SPARSEMAT_double_BSC_64 dbsc_;
  } mat;
} SPARSEMAT_GenericSpMat_64;

/* Handles */
SPARSEMAT_double_COO_64 create_DCOO_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *jndx, int properties);
SPARSEMAT_double_COO_64 create_DCOO_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *jndx, int properties);
/* The handle is passed by value, so the caller's variable still holds the old pointer afterwards
   and must not be used again. */
void destroy_DCOO_64(SPARSEMAT_double_COO_64 A);
void DCOO_print_64(SPARSEMAT_double_COO_64 A);

/* Index arrays of int have to be widened element by element, not cast: on a little-endian machine
   with 4-byte int, the ints 1, 2 read as one int64_t give 1 + 2*2^32 = 8589934593. */
SPARSEMAT_double_CSR_64 create_DCSR_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *pntrb, int64_t *pntre,
                                       int properties);
SPARSEMAT_double_CSR_64 create_DCSR_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *pntrb, int64_t *pntre,
                                            int properties);
void destroy_DCSR_64(SPARSEMAT_double_CSR_64 A);
void DCSR_print_64(SPARSEMAT_double_CSR_64 A);
void DCSR_print_i_64(SPARSEMAT_double_CSR_64 A);

SPARSEMAT_double_CSC_64 create_DCSC_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *pntrb, int64_t *pntre,
                                       int properties);
SPARSEMAT_double_CSC_64 create_DCSC_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *pntrb, int64_t *pntre,
                                            int properties);
void destroy_DCSC_64(SPARSEMAT_double_CSC_64 A);
void DCSC_print_64(SPARSEMAT_double_CSC_64 A);
void DCSC_print_i_64(SPARSEMAT_double_CSC_64 A);

/* Conversions; a result whose last pointer would not fit in int64_t, or a
 * failed storage request, gives a null handle. */
SPARSEMAT_double_CSR_64 DCOO_2_DCSR_64(SPARSEMAT_double_COO_64 A);
/* Test the returned handle before passing it on, since the kernels validate nothing. The last
   pointer can exceed the entry count: when positions are numbered from one, nz_ entries end at nz_
   + 1. */
SPARSEMAT_double_CSC_64 DCOO_2_DCSC_64(SPARSEMAT_double_COO_64 A);

void dblockexpand_64(blas_order_type order, int64_t nz, int64_t nb,
                     double *val, int64_t *indi, int64_t *indj, int64_t *I,
                     int64_t *J);

/* Products */
void c_dusmv_CSR_64(blas_trans_type T, double alpha, SPARSEMAT_double_CSR_64 A,
                    double *x, int64_t incx, double beta, double *y,
                    int64_t incy);
/* A transposed product exchanges the vector lengths: for A of 2 x 3, x has 3 elements and y 2, but
   under blas_trans x has 2 and y 3. A vector of n elements with stride incx spans (n-1)*incx + 1
   doubles. */
void c_dusmv_CSC_64(blas_trans_type T, double alpha, SPARSEMAT_double_CSC_64 A,
                    double *x, int64_t incx, double beta, double *y,
                    int64_t incy);
void c_dusmv_COO_64(blas_trans_type T, double alpha, SPARSEMAT_double_COO_64 A,
                    double *x, int64_t incx, double beta, double *y,
                    int64_t incy);
/* There is no transpose argument because A equals its transpose. A stored entry off the diagonal
   stands for two elements, a diagonal one for itself: with (0,0) = 2 and (1,0) = 3 stored, x = (1,
   1), alpha = 1 and beta = 0, y becomes (5, 3). */
void c_dusmv_COOsymm_64(double alpha, SPARSEMAT_double_COO_64 A, double *x,
                        int64_t incx, double beta, double *y, int64_t incy);
void c_dusmv_BSR_64(blas_trans_type T, double alpha, SPARSEMAT_double_BSR_64 A,
                    double *x, int64_t incx, double beta, double *y,
                    int64_t incy);

/* The least leading dimension depends on the order. For A of 4 x 3, not transposed, and k = 2,
   blas_colmajor needs ldb >= 3 and ldc >= 4, while blas_rowmajor needs both to be at least 2.
   Positions outgrow int before the sizes do: column 50000 with ldb = 50000 starts at 2500000000. */
void c_dusmm_CSR_64(blas_order_type order, blas_trans_type T, int64_t k,
                    double alpha, SPARSEMAT_double_CSR_64 A, double *B,
                    int64_t ldb, double beta, double *C, int64_t ldc);
void c_dusmm_CSC_64(blas_order_type order, blas_trans_type T, int64_t k,
                    double alpha, SPARSEMAT_double_CSC_64 A, double *B,
                    int64_t ldb, double beta, double *C, int64_t ldc);
void c_dusmm_COO_64(blas_order_type order, blas_trans_type T, int64_t k,
                    double alpha, SPARSEMAT_double_COO_64 A, double *B,
                    int64_t ldb, double beta, double *C, int64_t ldc);
/* ldB and ldC count doubles, not blocks, as in the other products. */
void c_dusmm_BSR_64(blas_order_type order, blas_trans_type T, int64_t k,
                    double alpha, SPARSEMAT_double_BSR_64 A, double *B,
                    int64_t ldB, double beta, double *C, int64_t ldC);

/* Triangular solves */
void c_dussvLD_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx);
/* LU means lower triangle with unit diagonal, not a factorization. For the rows (1, 0) and (3, 1),
   alpha = 1 and x = (2, 7) on entry, x leaves as (2, 1). To solve with factors L (unit diagonal)
   and U, call this first and c_dussvUD_CSR_64 next on the same x, which already holds the
   intermediate result. */
void c_dussvLU_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx);
/* Here the diagonal is stored and divides. For the rows (2, 1) and (0, 4), alpha = 1 and x = (4,
   8), the last unknown is 8/4 = 2 and the first (4 - 1*2)/2 = 1. A zero on the diagonal is not
   reported, so check for it beforehand. */
void c_dussvUD_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx);
void c_dussvUU_CSR_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, double *x, int64_t incx);
/* Under blas_trans a lower triangle acts as an upper one, so the unknowns depend on each other
   from last to first instead of first to last. The suffix describes the stored triangle, not the
   transposed one. */
void c_dussvLD_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx);
void c_dussvLU_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx);
void c_dussvUD_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx);
void c_dussvUU_CSC_64(blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, double *x, int64_t incx);

/* Each of the k columns of b is a separate right-hand side, overwritten by its solution. Note that
   k follows A here, whereas in the products it comes before alpha. */
void c_dussmLD_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmLU_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmUD_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmUU_CSR_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSR_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmLD_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmLU_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmUD_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb);
void c_dussmUU_CSC_64(blas_order_type order, blas_trans_type T, double alpha,
                      SPARSEMAT_double_CSC_64 A, int64_t k, double *b,
                      int64_t ldb);

/* Sparse micro kernels */
void ublas_spdotab_64(double alpha, int64_t ibegin, int64_t iend, double *x,
                      int64_t *ind, double *y, int64_t incy, double beta,
                      double *r);
void ublas_spdaxpby_64(int64_t N, int64_t ibegin, int64_t iend, double alpha,
                       double *x, int64_t *ind, double beta, double *y,
                       int64_t incy);
void ublas_bspdotab_row_64(int64_t nb, blas_trans_type blocktransA,
                           int64_t Mb, int64_t k, double alpha, int64_t ibegin,
                           int64_t iend, double *val, int64_t *indx, double *B,
                           int64_t ldB, double beta, double *C, int64_t ldC);
void ublas_bspdotab_col_64(int64_t nb, blas_trans_type blocktransA,
                           int64_t Mb, int64_t k, double alpha, int64_t ibegin,
                           int64_t iend, double *val, int64_t *indx, double *B,
                           int64_t ldB, double beta, double *C, int64_t ldC);

/* Block sparse row product over plain arrays */
void blockmul_64(int64_t nb, sparse_blas_base_type base,
                 blas_trans_type transblock, blas_order_type order,
                 int64_t Mnb, int64_t Nnb, int64_t K, double alpha,
                 int64_t *pntrb, int64_t *pntre, double *val, int64_t *indx,
                 double *B, int64_t ldB, double beta, double *C, int64_t ldC);
/* Unlike blockmul_64, this takes no index base, order or Nnb, and alpha comes after indx instead
   of before pntrb. A caller therefore cannot state the numbering of its index arrays here. */
void blockmul_row_64(int64_t nb, blas_trans_type transblock, int64_t Mnb,
                     int64_t K, int64_t *pntrb, int64_t *pntre, double *val,
                     int64_t *indx, double alpha, double *B, int64_t ldB,
                     double beta, double *C, int64_t ldC);
/* The parameter list is that of blockmul_row_64, so the compiler cannot notice one being called
   for the other. */
void blockmul_col_64(int64_t nb, blas_trans_type transblock, int64_t Mnb,
                     int64_t K, int64_t *pntrb, int64_t *pntre, double *val,
                     int64_t *indx, double alpha, double *B, int64_t ldB,
                     double beta, double *C, int64_t ldC);
/* The parameter types match those of blockmul_64 one for one, so a mix-up compiles. Value
   positions grow with nb*nb: 3000 blocks of nb = 1000 already hold 3000000000 doubles, past the
   range of a 32-bit int although every block number is small. */
void dbscmm_64(int64_t nb, sparse_blas_base_type base,
               blas_trans_type transblock, blas_order_type order, int64_t Mnb,
               int64_t Nnb, int64_t K, double alpha, int64_t *pntrb,
               int64_t *pntre, double *val, int64_t *indx, double *B,
               int64_t ldB, double beta, double *C, int64_t ldC);

#ifdef __cplusplus
}
#endif

#endif /* SPARSEKERN_INDEX64_H */
