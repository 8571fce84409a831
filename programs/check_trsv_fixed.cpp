/*
 * check_trsv_fixed: hands a built-in 5 x 5 lower triangle (column c holds rows
 * c .. 4, value (c + 1) + (r + 1)/10 in row r, counted from 0) to the upper
 * stored-diagonal compressed-column solver with alpha 2. That solver applies
 * its own rule to the arrays: the last entry of each column is the diagonal
 * and every other entry of the column is eliminated with it. The vector is
 * printed before and after.
 */
#include <cstdio>

#include <sparsekern/sparsekern.h>

#include "check_input.h"
#include "dense_array.h"

int main() {
  double val[] = {1.1, 1.2, 1.3, 1.4, 1.5, 2.2, 2.3, 2.4,
                  2.5, 3.3, 3.4, 3.5, 4.4, 4.5, 5.5};
  int indx[] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 2, 3, 4, 3, 4, 4};
  int pntrb[] = {0, 5, 9, 12, 14};
  int pntre[] = {5, 9, 12, 14, 15};
  double x[] = {12.1, 123.3, 55.3, 324.354, 567.322};

  SPARSEMAT_double_CSC A = require(create_DCSC(5, 5, 15, val, indx, pntrb, pntre, 0));
  DCSC_print(A);
  std::printf("\n\n");
  ArrayPrint(x, 5, 1, 5, stdout);
  std::printf("\n\n");
  c_dussvUD_CSC(blas_no_trans, 2.0, A, x, 1);
  std::printf("\n\n");
  ArrayPrint(x, 5, 1, 5, stdout);
  destroy_DCSC(A);
  return finish_output();
}
