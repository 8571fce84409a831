// Block rows of a block sparse row matrix, shared by the block micro kernels,
// the block product and the block matrix-vector product.
#ifndef SPARSEKERN_DETAIL_BLOCKS_H
#define SPARSEKERN_DETAIL_BLOCKS_H

#include <cstddef>

#include "sparsekern/kernels.h"

namespace sparsekern::detail {

// Offset between block rows j and j+1 of a dense block in order O.
template <blas_order_type O>
std::ptrdiff_t block_row_offset(int nb, int ld) {
  return O == blas_rowmajor ? static_cast<std::ptrdiff_t>(nb) * ld : nb;
}

// One block row: the stored blocks at positions ibegin .. iend-1, in storage
// order. The block at position p is val[p*nb*nb ..] and its block column is
// indx[p] - base. multiply(block, j, beta) must compute
// C_i <- alpha*block*B_j + beta*C_i; it gets the caller's beta for the first
// block and 1 for every later one, so C_i ends as
// beta*C_i + alpha*sum_p block_p*B_indx[p], accumulated in storage order.
// An empty run leaves C_i unchanged, not even scaled by beta.
template <class Multiply>
void block_row_product(int nb, int ibegin, int iend, double *val,
                       const int *indx, int base, double beta,
                       Multiply multiply) {
  const std::ptrdiff_t block_size = static_cast<std::ptrdiff_t>(nb) * nb;
  for (int p = ibegin; p < iend; ++p)
    multiply(val + p * block_size, indx[p] - base, p == ibegin ? beta : 1.0);
}

// The dense product of one stored block with block row j of B into C, by
// c_dgemm in order O (the stored block read in order O with leading
// dimension nb). A transposed block ends the process inside c_dgemm.
template <blas_order_type O>
struct DgemmBlock {
  int nb;
  blas_trans_type trans;
  int k;
  double alpha;
  double *B;
  int ldB;
  double *C;
  int ldC;
  void operator()(double *block, int j, double beta) const {
    c_dgemm(O, trans, blas_no_trans, nb, nb, k, alpha, block, nb,
            B + j * block_row_offset<O>(nb, ldB), ldB, beta, C, ldC);
  }
};

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_BLOCKS_H
