// Coordinate to compressed conversion: a stable counting sort.
#ifndef SPARSEKERN_DETAIL_CONVERT_H
#define SPARSEKERN_DETAIL_CONVERT_H

#include <cstdlib>

#include "detail/alloc.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

// Groups the entries of A by the numbers in key[] (rows for CSR, columns for
// CSC; `groups` of them) and builds the result with make(M, N, nz, values,
// indices, pointer, pointer + 1, prop), indices copied from other[].
//
// Requires: every key[k] - b lies in 0 .. groups - 1, b = (A->prop_ != 0).
// Ensures: values and indices hold A's entries grouped in increasing key
// order and in input order within a group; pointer has groups + 1 entries in
// base b with pointer[0] = b; duplicates stay separate entries. The three
// arrays are the caller's to free (the handle borrows them). If any storage
// request fails (the three arrays, the tally or the record), everything
// obtained so far is released and nullptr is returned.
template <class Handle, class Make>
Handle counting_sort(const DCOO_struct *A, int groups, const int *key,
                     const int *other, Make make) {
  const int nz = A->nz_;
  const int b = A->prop_ != 0 ? 1 : 0;
  double *values = allocate<double>(nz);
  int *pointer = allocate<int>(groups + 1);
  int *indices = allocate<int>(nz);
  int *tally = allocate<int>(groups);
  Handle result = nullptr;
  if (values && pointer && indices && tally) {
    for (int g = 0; g < groups; ++g) tally[g] = 0;
    for (int k = 0; k < nz; ++k) ++tally[key[k] - b];
    for (int g = 1; g < groups; ++g) tally[g] += tally[g - 1];
    pointer[0] = b;
    for (int g = 0; g < groups; ++g) pointer[g + 1] = tally[g] + b;
    for (int g = 0; g < groups; ++g) tally[g] = pointer[g] - b;
    for (int k = 0; k < nz; ++k) {
      const int p = tally[key[k] - b]++;
      values[p] = A->val_[k];
      indices[p] = other[k];
    }
    result = make(A->M_, A->N_, nz, values, indices, pointer, pointer + 1,
                  A->prop_);
  }
  std::free(tally);
  if (!result) {
    std::free(values);
    std::free(pointer);
    std::free(indices);
  }
  return result;
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_CONVERT_H
