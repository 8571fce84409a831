/*
 * sparsekern handles: the records through which every kernel sees a sparse
 * matrix, their creation, copying, release and printing, and the conversions
 * from coordinate storage.
 *
 * Index base. The properties word prop_ carries the base b: positions taken
 * from pntrb_/pntre_ are reduced by 1 whenever prop_ is nonzero, and a kernel
 * moves the origin of a dense vector or block back by one element only when
 * prop_ equals 1. Row r of a CSR handle (column c of a CSC handle) occupies
 * positions pntrb_[r] - b .. pntre_[r] - b - 1 of val_ and indx_.
 *
 * Ownership. Plain creators borrow the caller's arrays (reclaim_space 0);
 * copy creators own private copies (reclaim_space 1), released by destroy.
 * Creators return a null handle when a storage request fails; nothing is
 * validated. Handles hold no global state and are not synchronised.
 */
#ifndef SPARSEKERN_HANDLES_H
#define SPARSEKERN_HANDLES_H

#include "constants.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DCOO_struct {
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *i_;
  int *j_;
  int reclaim_space;
} DCOO_struct, *SPARSEMAT_double_COO;

typedef struct DCSR_struct {
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *indx_;  /* column number of each stored value */
  int *pntrb_; /* M_ entries: first position of each row */
  int *pntre_; /* M_ entries: one past the last position of each row */
  int reclaim_space;
} DCSR_struct, *SPARSEMAT_double_CSR;

typedef struct DCSC_struct {
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *indx_;  /* row number of each stored value */
  int *pntrb_; /* N_ entries: first position of each column */
  int *pntre_; /* N_ entries: one past the last position of each column */
  int reclaim_space;
} DCSC_struct, *SPARSEMAT_double_CSC;

/* Block records. No library operation makes or releases them: callers fill
 * them in themselves (the block product reads a DBSR record). */
typedef struct DBSR_struct {
  int nb_;
  int Mnb_;
  int Nnb_;
  int nzb_;
  int block_ordering_;
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *indx_;
  int *pntrb_;
  int *pntre_;
  int reclaim_space;
} DBSR_struct, *SPARSEMAT_double_BSR;

typedef struct DBSC_struct {
  int nb_;
  int Mb_;
  int Nb_;
  int nzb_;
  int block_ordering_;
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *indx_;
  int *pntrb_;
  int *pntre_;
  int reclaim_space;
} DBSC_struct, *SPARSEMAT_double_BSC;

typedef struct DBCO_struct {
  int nb_;
  int Mb_;
  int Nb_;
  int nzb_;
  int block_ordering_;
  int M_;
  int N_;
  int nz_;
  int prop_;
  double *val_;
  int *i_;
  int *j_;
  int reclaim_space;
} DBCO_struct, *DBCO;

typedef enum SPARSEMAT_spmatformat {
  DCOO_typecode = 0,
  DCSC_typecode = 1,
  DSCR_typecode = 2,
  DDIA_typecode = 3
} SPARSEMAT_spmatformat;

typedef struct SPARSEMAT_GenericSpMat {
  SPARSEMAT_spmatformat f_;
  union {
    SPARSEMAT_double_COO dcoo_;
    SPARSEMAT_double_CSR dcsr_;
    SPARSEMAT_double_CSC dcsc_;
    DBCO dbco_;
    SPARSEMAT_double_BSR dbsr_;
    SPARSEMAT_double_BSC dbsc_;
  } mat;
} SPARSEMAT_GenericSpMat;

/* Coordinate handles: indx holds row numbers, jndx column numbers. */
SPARSEMAT_double_COO create_DCOO(int M, int N, int nz, double *val, int *indx,
                                 int *jndx, int properties);
SPARSEMAT_double_COO create_DCOO_copy(int M, int N, int nz, double *val,
                                      int *indx, int *jndx, int properties);
void destroy_DCOO(SPARSEMAT_double_COO A);
void DCOO_print(SPARSEMAT_double_COO A);

SPARSEMAT_double_CSR create_DCSR(int M, int N, int nz, double *val, int *indx,
                                 int *pntrb, int *pntre, int properties);
SPARSEMAT_double_CSR create_DCSR_copy(int M, int N, int nz, double *val,
                                      int *indx, int *pntrb, int *pntre,
                                      int properties);
void destroy_DCSR(SPARSEMAT_double_CSR A);
void DCSR_print(SPARSEMAT_double_CSR A);
void DCSR_print_i(SPARSEMAT_double_CSR A);

SPARSEMAT_double_CSC create_DCSC(int M, int N, int nz, double *val, int *indx,
                                 int *pntrb, int *pntre, int properties);
SPARSEMAT_double_CSC create_DCSC_copy(int M, int N, int nz, double *val,
                                      int *indx, int *pntrb, int *pntre,
                                      int properties);
void destroy_DCSC(SPARSEMAT_double_CSC A);
void DCSC_print(SPARSEMAT_double_CSC A);
void DCSC_print_i(SPARSEMAT_double_CSC A);

/* Stable counting-sort conversions. The result borrows three new malloc'd
 * arrays (values, indices, one pointer array of M_ + 1 or N_ + 1 entries with
 * pntre_ = pntrb_ + 1); destroying the handle leaves them allocated, and the
 * caller frees val_, indx_ and pntrb_. A failed storage request returns a
 * null handle after releasing whatever the call had obtained. */
SPARSEMAT_double_CSR DCOO_2_DCSR(SPARSEMAT_double_COO A);
SPARSEMAT_double_CSC DCOO_2_DCSC(SPARSEMAT_double_COO A);

/* Point coordinates of nz blocks of nb x nb, in the order each block's values
 * are stored (order == blas_rowmajor: row by row; otherwise column by
 * column). I and J must hold nz * nb * nb entries; val is not read. */
void dblockexpand(blas_order_type order, int nz, int nb, double *val,
                  int *indi, int *indj, int *I, int *J);

#ifdef __cplusplus
}
#endif

#endif /* SPARSEKERN_HANDLES_H */
