/*
 * check_bsr_ref: multiplies the 4 x 4 block sparse row matrix of ones
 * (2 x 2 blocks in both block columns of both block rows) by the identity
 * with the plain reference product, printing B, C before and C after.
 */
#include <cstdio>

#include "bsr_reference.h"
#include "dense_array.h"

int main() {
  int pntrb[] = {0, 2};
  int pntre[] = {2, 4};
  int indx[] = {0, 1, 0, 1};
  double val[16];
  double B[16];
  double C[16];
  for (int i = 0; i < 16; ++i) {
    val[i] = 1.0;
    B[i] = i % 5 == 0 ? 1.0 : 0.0;
    C[i] = 0.0;
  }

  ArrayPrint(B, 4, 4, 4, stdout);
  ArrayPrint(C, 4, 4, 4, stdout);
  BSR_MatMult_CAB_double(2, 4, 2, val, indx, pntrb, pntre, 2, B, 4, C, 4, 0);
  ArrayPrint(C, 4, 4, 4, stdout);
  return finish_output();
}
