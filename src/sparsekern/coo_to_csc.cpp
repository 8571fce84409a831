// DCOO_2_DCSC: coordinate to compressed sparse column, by a stable counting
// sort.
//
// Result: a CSC handle with A's M_, N_, nz_ and prop_, borrowing three new
// malloc'd arrays: values and row numbers (copied unchanged, so still in A's
// base) grouped by column in input order, and one pointer array of N_ + 1
// entries in base b = (prop_ != 0) with pntre_ = pntrb_ + 1, so columns lie
// back to back from position 0. Destroying the handle leaves the arrays
// allocated; the caller frees val_, indx_ and pntrb_. Row numbers within a
// column keep input order (unsorted); duplicates stay separate entries.
//
// Requires: every column number minus b lies in 0 .. N_ - 1.
// Storage failure: if any request fails (values, pointers, indices, tally or
// the record), everything obtained is released and a null handle returned.
//
// Each function has a twin named with _64 (index64.h): the same template
// over int64_t handles, sizes and strides, so the same bits.
#include "detail/convert.h"
#include "sparsekern/index64.h"

using sparsekern::detail::counting_sort;

extern "C" SPARSEMAT_double_CSC DCOO_2_DCSC(SPARSEMAT_double_COO A) {
  return counting_sort<SPARSEMAT_double_CSC>(A, A->N_, A->j_, A->i_,
                                             create_DCSC);
}

extern "C" SPARSEMAT_double_CSC_64 DCOO_2_DCSC_64(SPARSEMAT_double_COO_64 A) {
  return counting_sort<SPARSEMAT_double_CSC_64>(A, A->N_, A->j_, A->i_,
                                                create_DCSC_64);
}
