// Block rows of a block sparse row matrix, shared by the block micro kernels,
// the block product and the block matrix-vector product, for either index
// type I (int or std::int64_t).
#ifndef SPARSEKERN_DETAIL_BLOCKS_H
#define SPARSEKERN_DETAIL_BLOCKS_H

#include <cstddef>

#include "detail/dense.h"
#include "sparsekern/kernels.h"

namespace sparsekern::detail {

// Offset between block rows j and j+1 of a dense block in order O.
template <blas_order_type O, class I>
std::ptrdiff_t block_row_offset(I nb, I ld) {
  return O == blas_rowmajor ? static_cast<std::ptrdiff_t>(nb) * ld : nb;
}

// One block row: the stored blocks at positions ibegin .. iend-1, in storage
// order. The block at position p is val[p*nb*nb ..] and its block column is
// indx[p] - base. multiply(block, j, beta) must compute
// C_i <- alpha*block*B_j + beta*C_i; it gets the caller's beta for the first
// block and 1 for every later one, so C_i ends as
// beta*C_i + alpha*sum_p block_p*B_indx[p], accumulated in storage order.
// An empty run leaves C_i unchanged, not even scaled by beta.
template <class I, class Multiply>
void block_row_product(I nb, I ibegin, I iend, double *val, const I *indx,
                       int base, double beta, Multiply multiply) {
  const std::ptrdiff_t block_size = static_cast<std::ptrdiff_t>(nb) * nb;
  for (I p = ibegin; p < iend; ++p)
    multiply(val + p * block_size, indx[p] - base, p == ibegin ? beta : 1.0);
}

// The dense product of one stored block with block row j of B into C, as
// c_dgemm in order O computes it (the stored block read in order O with
// leading dimension nb). A transposed block ends the process, as in c_dgemm.
template <blas_order_type O, class I>
struct DgemmBlock {
  I nb;
  blas_trans_type trans;
  I k;
  double alpha;
  double *B;
  I ldB;
  double *C;
  I ldC;
  void operator()(double *block, I j, double beta) const {
    dgemm(O, trans, blas_no_trans, nb, nb, k, alpha, block, nb,
          B + j * block_row_offset<O>(nb, ldB), ldB, beta, C, ldC);
  }
};

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_BLOCKS_H
