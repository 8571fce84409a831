// Coordinate to compressed conversion: a stable counting sort.
#ifndef SPARSEKERN_DETAIL_CONVERT_H
#define SPARSEKERN_DETAIL_CONVERT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "detail/alloc.h"
#include "detail/index_base.h"
#include "detail/index_types.h"
#include "detail/threads.h"
#include "sparsekern/handles.h"

namespace sparsekern::detail {

// Groups the entries of A by the numbers in key[] (rows for CSR, columns for
// CSC; `groups` of them) and builds the result with make(M, N, nz, values,
// indices, pointer, pointer + 1, prop), indices copied from other[].
//
// Requires: every key[k] - b lies in 0 .. groups - 1, b = pointer_base(prop_).
// Ensures: values and indices hold A's entries grouped in increasing key
// order and in input order within a group; pointer has groups + 1 entries in
// base b with pointer[0] = b; duplicates stay separate entries. The three
// arrays are the caller's to free (the handle borrows them). If any storage
// request fails (the three arrays, the tally or the record), everything
// obtained so far is released and nullptr is returned; so it is, before
// anything is requested, when the last pointer, nz + b, would not fit in the
// index type I or the pointer array would not fit in the address space.
//
// Large inputs with no more groups than entries are sorted by several
// threads: the entries are cut into runs, each counted into a tally of its
// own by whichever thread takes it (share_pieces), each entry's place is the
// count of its group in all earlier runs, so the arrays are those of one
// thread. When the tallies cannot be had, one thread sorts.
template <class Handle, class Coo, class Make, class I = index_of<Coo>>
Handle counting_sort(const Coo *A, I groups, const I *key, const I *other,
                     Make make) {
  const I nz = A->nz_;
  const int b = pointer_base(A->prop_);
  if (nz > std::numeric_limits<I>::max() - b) return nullptr;
  // A pointer array past the address space cannot be had (and its size plus
  // one would overflow for the largest int64_t counts).
  if (std::int64_t(groups) >= std::int64_t(PTRDIFF_MAX / sizeof(I)))
    return nullptr;
  const std::size_t g_count = groups > 0 ? std::size_t(groups) : 0;
  double *values = allocate<double>(nz);
  I *pointer = allocate<I>(std::int64_t(g_count) + 1);
  I *indices = allocate<I>(nz);
  int threads = g_count <= std::size_t(nz) ? threads_for(nz, nz) : 1;
  // Runs of the entries, each with a tally of its own: from one to four per
  // thread, tallies together no larger than the entries' index array.
  int runs = threads == 1 ? 1
                          : int(std::clamp<std::int64_t>(
                                std::int64_t(nz) / std::int64_t(g_count),
                                threads, 4 * threads));
  I *tally = allocate<I>(std::int64_t(g_count) * runs);
  if (!tally && runs > 1) {
    threads = runs = 1;
    tally = allocate<I>(std::int64_t(g_count));
  }
  Handle result = nullptr;
  if (values && pointer && indices && tally) {
    const auto run_start = [&](int r) { return even_split(nz, r, runs); };
    share_pieces(threads, runs, [&](int r) {
      I *mine = tally + g_count * r;
      for (std::size_t g = 0; g < g_count; ++g) mine[g] = 0;
      for (I k = run_start(r); k < run_start(r + 1); ++k) ++mine[key[k] - b];
    });
    // Each group: the runs' counts become their starts within the group,
    // and pointer[g + 1] the group's size.
    const int group_pieces = threads > 1 ? pieces_for(threads, groups) : 1;
    share_pieces(threads, group_pieces, [&](int piece) {
      const I g1 = even_split(groups, piece + 1, group_pieces);
      for (I g = even_split(groups, piece, group_pieces); g < g1; ++g) {
        I sum = 0;
        for (int r = 0; r < runs; ++r) {
          I &count = tally[g_count * r + g];
          const I c = count;
          count = sum;
          sum += c;
        }
        pointer[g + 1] = sum;
      }
    });
    pointer[0] = b;
    for (std::size_t g = 0; g < g_count; ++g) pointer[g + 1] += pointer[g];
    share_pieces(threads, runs, [&](int r) {
      I *mine = tally + g_count * r;
      for (I k = run_start(r); k < run_start(r + 1); ++k) {
        const I g = key[k] - b;
        const I p = pointer[g] - b + mine[g]++;
        values[p] = A->val_[k];
        indices[p] = other[k];
      }
    });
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
