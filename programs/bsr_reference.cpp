/*
 * Adds block by block into C in place, after clearing only the mb * lb rows in use, so any padding
 * up to ldc keeps its contents.
 */
#include "bsr_reference.h"

void BSR_MatMult_CAB_double(int mb, int n, int /*kb*/, const double *val,
                            const int *bindx, const int *bpntrb,
                            const int *bpntre, int lb, const double *b, int ldb,
                            double *c, int ldc, int ind_base) {
  const int m = mb * lb;
  for (int l = 0; l < n; ++l)
    for (int r = 0; r < m; ++r) c[r + l * ldc] = 0.0;

  for (int i = 0; i < mb; ++i) {
    for (int p = bpntrb[i]; p < bpntre[i]; ++p) {
      // p still carries the base: with base 1, lb 3 and p = 5 the block starts at val + 36.
      const double *block = val + (p - ind_base) * lb * lb;
      const int q = bindx[p - ind_base] - ind_base;
      for (int l = 0; l < n; ++l) {
        for (int jj = 0; jj < lb; ++jj) {
          const double t = b[q * lb + jj + l * ldb];
          if (t == 0.0) continue;
          for (int ii = 0; ii < lb; ++ii)
            c[i * lb + ii + l * ldc] += t * block[jj * lb + ii];
        }
      }
    }
  }
}
