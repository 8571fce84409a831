// The transpose of a compressed matrix, seen without copying anything.
//
// The rows of a CSR matrix read as columns describe its transpose, and vice
// versa. transposed_view() returns a record of the partner format over the
// very same arrays (val_, indx_, pntrb_, pntre_, prop_), with M_ and N_
// exchanged so that the view is the N_ x M_ matrix A^T. For a square matrix
// the view has A's own dimensions.
//
// Guarantees, for kernels that obtain a transposed operation by calling the
// partner kernel with blas_no_trans on &view:
//  - the view is a value on the caller's stack: obtaining it cannot fail and
//    there is nothing to release;
//  - reclaim_space is 0, the arrays stay A's and are never modified;
//  - the view is valid only as long as A's arrays are.
#ifndef SPARSEKERN_DETAIL_TRANSPOSED_H
#define SPARSEKERN_DETAIL_TRANSPOSED_H

#include "sparsekern/handles.h"
#include "sparsekern/index64.h"

namespace sparsekern::detail {

namespace transposed_impl {
template <class Partner, class Record>
Partner swap_dimensions(const Record &a) {
  Partner t;
  t.M_ = a.N_;
  t.N_ = a.M_;
  t.nz_ = a.nz_;
  t.prop_ = a.prop_;
  t.val_ = a.val_;
  t.indx_ = a.indx_;
  t.pntrb_ = a.pntrb_;
  t.pntre_ = a.pntre_;
  t.reclaim_space = 0;
  return t;
}
}  // namespace transposed_impl

inline DCSC_struct transposed_view(const DCSR_struct &a) {
  return transposed_impl::swap_dimensions<DCSC_struct>(a);
}

inline DCSR_struct transposed_view(const DCSC_struct &a) {
  return transposed_impl::swap_dimensions<DCSR_struct>(a);
}

inline DCSC_struct_64 transposed_view(const DCSR_struct_64 &a) {
  return transposed_impl::swap_dimensions<DCSC_struct_64>(a);
}

inline DCSR_struct_64 transposed_view(const DCSC_struct_64 &a) {
  return transposed_impl::swap_dimensions<DCSR_struct_64>(a);
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_TRANSPOSED_H
