// DCOO_2_DCSR: coordinate to compressed sparse row, by a stable counting sort.
//
// Result: a CSR handle with A's M_, N_, nz_ and prop_, borrowing three new
// malloc'd arrays: values and column numbers (copied unchanged, so still in
// A's base) grouped by row in input order, and one pointer array of M_ + 1
// entries in base b = (prop_ != 0) with pntre_ = pntrb_ + 1, so rows lie back
// to back from position 0. Destroying the handle leaves the arrays allocated;
// the caller frees val_, indx_ and pntrb_. Column numbers within a row keep
// input order (unsorted); duplicates stay separate entries.
//
// Requires: every row number minus b lies in 0 .. M_ - 1.
// Storage failure: if any request fails (values, pointers, indices, tally or
// the record), everything obtained is released and a null handle returned.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/convert.h"
#include "sparsekern/index64.h"

using sparsekern::detail::counting_sort;

extern "C" SPARSEMAT_double_CSR DCOO_2_DCSR(SPARSEMAT_double_COO A) {
  return counting_sort<SPARSEMAT_double_CSR>(A, A->M_, A->i_, A->j_,
                                             create_DCSR);
}

extern "C" SPARSEMAT_double_CSR_64 DCOO_2_DCSR_64(SPARSEMAT_double_COO_64 A) {
  return counting_sort<SPARSEMAT_double_CSR_64>(A, A->M_, A->i_, A->j_,
                                                create_DCSR_64);
}
