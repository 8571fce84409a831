/*
 * check_ublas: runs the sparse dot product, the scaled scatter-add and the
 * row-major block-row micro kernel on built-in data and prints their results.
 *
 * The block-row call passes leading dimension 1 for B and C, as the data
 * were made for: rows of each 2 x 2 block of B then start one element apart
 * (B alternates 1 and 0, so every block of B it selects is the identity), and
 * C(0, 1) and C(1, 0) share one element. All of it stays inside the arrays.
 */
#include <cstdio>

#include <sparsekern/sparsekern.h>

#include "dense_array.h"

int main() {
  constexpr int kN = 20;
  double x[kN];
  double y[kN];
  int ind[kN];
  for (int i = 0; i < kN; ++i) {
    x[i] = 2.0;
    y[i] = 2.0;
    ind[i] = i;
  }
  double r = 2.5;
  ublas_spdotab(1.0, 0, kN, x, ind, y, 1, 1.0, &r);
  std::printf("r = %f\n", r);

  ublas_spdaxpby(kN, 0, kN, 1.0, x, ind, 1.0, y, 1);
  ArrayPrint(y, 1, 1, kN, stdout);

  double val[12];
  for (int i = 0; i < 12; ++i) val[i] = i + 1.0;
  int indx[] = {1, 3, 5};
  int pntrb[] = {0};
  int pntre[] = {3};
  double B[28];
  for (int i = 0; i < 28; ++i) B[i] = i % 2 == 0 ? 1.0 : 0.0;
  double C[4] = {0.0, 0.0, 0.0, 0.0};
  const int ibegin = pntrb[0];
  const int iend = pntre[0];
  ublas_bspdotab_row(2, blas_no_trans, 2, 2, 1.0, ibegin, iend, val, indx, B,
                     1, 1.0, C, 1);
  std::printf("\n\n");
  ArrayPrint(C, 2, 2, 2, stdout);
  return finish_output();
}
