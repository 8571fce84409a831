/*
 * A plain block sparse row product, C <- A*B, written independently of the
 * library's block product.
 *
 * A has mb block rows of lb x lb blocks; the blocks of block row i are the
 * positions bpntrb[i] .. bpntre[i] - 1 and bindx[p] is the block column of
 * position p, both counted from ind_base (0 or 1). Each block is stored column
 * by column (value (ii, jj) at jj*lb + ii). B (kb*lb rows) and C (mb*lb rows)
 * are column-major with n columns. C is set to zero first; contributions are
 * added in the order of the positions, then of the block columns jj, and a
 * zero element of B skips its block column entirely, so a non-finite value
 * there never reaches C.
 */
#ifndef CHECKS_BSR_REFERENCE_H
#define CHECKS_BSR_REFERENCE_H

void BSR_MatMult_CAB_double(int mb, int n, int kb, const double *val,
                            const int *bindx, const int *bpntrb,
                            const int *bpntre, int lb, const double *b, int ldb,
                            double *c, int ldc, int ind_base);

#endif
