// Heap requests of the storage operations.
#ifndef SPARSEKERN_DETAIL_ALLOC_H
#define SPARSEKERN_DETAIL_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace sparsekern::detail {

// Ensures: a block of n elements of T from malloc, released with free, or
// nullptr when the request fails (a count too large for the address space
// fails too). A count of zero or less still asks for one byte, so that a
// null result always means failure (malloc(0) may return nullptr on
// success) and every result can be passed to free.
template <class T>
T *allocate(std::int64_t n) {
  if (n > std::int64_t(PTRDIFF_MAX / sizeof(T))) return nullptr;
  const std::size_t bytes = n > 0 ? static_cast<std::size_t>(n) * sizeof(T) : 1;
  return static_cast<T *>(std::malloc(bytes));
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_ALLOC_H
