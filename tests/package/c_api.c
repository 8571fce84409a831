/*
 * A C caller of sparsekern: builds a coordinate handle over its own arrays,
 * converts it to both compressed formats, multiplies plain and transposed, and
 * compares with products worked out by hand. Exit status 0 when all agree.
 *
 *       | 1 0 2 |        x = (1, 2, 3)
 *   A = | 0 3 0 |        A x   = (7, 6, 19)
 *       | 4 0 5 |        A^T x = (13, 6, 17)
 */
#include <sparsekern/sparsekern.h>

#include <stdio.h>
#include <stdlib.h>

static int check(const char *what, const double *y, const double *want) {
  int i;
  for (i = 0; i < 3; ++i) {
    if (y[i] != want[i]) {
      printf("%s: y[%d] = %g, expected %g\n", what, i, y[i], want[i]);
      return 1;
    }
  }
  return 0;
}

int main(void) {
  /* one-based triplets, deliberately out of order */
  double val[] = {5.0, 1.0, 3.0, 4.0, 2.0};
  int row[] = {3, 1, 2, 3, 1};
  int col[] = {3, 1, 2, 1, 3};
  double x[] = {1.0, 2.0, 3.0};
  const double ax[] = {7.0, 6.0, 19.0};
  const double atx[] = {13.0, 6.0, 17.0};
  double y[3];
  int failures = 0;

  SPARSEMAT_double_COO coo = create_DCOO(3, 3, 5, val, row, col, sparse_blas_one_base);
  SPARSEMAT_double_CSR csr = DCOO_2_DCSR(coo);
  SPARSEMAT_double_CSC csc = DCOO_2_DCSC(coo);
  if (!coo || !csr || !csc) {
    puts("handle creation failed");
    return 1;
  }

  c_dusmv_CSR(blas_no_trans, 1.0, csr, x, 1, 0.0, y, 1);
  failures += check("CSR A x", y, ax);
  c_dusmv_CSC(blas_no_trans, 1.0, csc, x, 1, 0.0, y, 1);
  failures += check("CSC A x", y, ax);
  c_dusmv_CSR(blas_trans, 1.0, csr, x, 1, 0.0, y, 1);
  failures += check("CSR A^T x", y, atx);
  c_dusmv_CSC(blas_trans, 1.0, csc, x, 1, 0.0, y, 1);
  failures += check("CSC A^T x", y, atx);

  /* conversions hand their arrays to the caller */
  free(csr->val_); free(csr->indx_); free(csr->pntrb_);
  free(csc->val_); free(csc->indx_); free(csc->pntrb_);
  destroy_DCSR(csr);
  destroy_DCSC(csc);
  destroy_DCOO(coo);

  puts(failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
