/*
 * check_bsr_lib: multiplies a 12 x 15 block sparse row matrix (3 x 3 blocks,
 * 4 block rows over 5 block columns) by a 15 x 2 block with the library's
 * column-major block product and prints the 12 x 2 result.
 *
 * The data below count block positions and block column numbers from 1 and
 * give B 15 rows per column, as they were written. The block product takes
 * zero-based numbering, so the call is made consistent with the data: it gets
 * zero-based copies of the pointers and block columns, base 0, leading
 * dimension 15 for B (its row count) and 12 for C (the product's row count).
 * The printout is then exactly A*B.
 */
#include <cstdio>

#include <sparsekern/sparsekern.h>

#include "dense_array.h"

int main() {
  int rbpntrb[] = {1, 5, 8, 11};
  int rbpntre[] = {5, 8, 11, 15};
  int rbindx[] = {1, 2, 4, 5, 1, 2, 5, 3, 4, 5, 1, 3, 4, 5};
  // Blocks, each stored column by column:
  //   I = identity, P = 1..9, P' its transpose,
  //   Q = 10 11 12 -13 14 .. 18, Q' its transpose,
  //   R = -1 2 3 4 -5 6 7 8 -9, R' its transpose.
  const double I[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double P[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double Pt[] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  const double Q[] = {10, 11, 12, -13, 14, 15, 16, 17, 18};
  const double Qt[] = {10, -13, 16, 11, 14, 17, 12, 15, 18};
  const double R[] = {-1, 2, 3, 4, -5, 6, 7, 8, -9};
  const double Rt[] = {-1, 4, 7, 2, -5, 8, 3, 6, -9};
  const double *blocks[] = {I, P, Q, I, Pt, I, I, I, R, I, Qt, Rt, I, I};
  double ra[14 * 9];
  for (int b = 0; b < 14; ++b)
    for (int v = 0; v < 9; ++v) ra[b * 9 + v] = blocks[b][v];

  double rb[30];
  double rc[30];
  for (int col = 0; col < 2; ++col)
    for (int r = 0; r < 15; ++r)
      rb[col * 15 + r] = rc[col * 15 + r] = r < 12 ? r + 1.0 : 1.0;

  const int rmb = 4;
  const int rkb = 5;
  const int rlb = 3;
  const int rldb = 15;
  const int ldc = 12;
  int pntrb[4];
  int pntre[4];
  int indx[14];
  for (int i = 0; i < rmb; ++i) {
    pntrb[i] = rbpntrb[i] - 1;
    pntre[i] = rbpntre[i] - 1;
  }
  for (int p = 0; p < 14; ++p) indx[p] = rbindx[p] - 1;

  blockmul(rlb, sparse_blas_zero_base, blas_no_trans, blas_colmajor, rmb, rkb,
           2, 1.0, pntrb, pntre, ra, indx, rb, rldb, 0.0, rc, ldc);
  ArrayPrint(rc, 12, 2, 12, stdout);
  return finish_output();
}
