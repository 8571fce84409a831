// How many threads a call of the unit uses.
#ifndef MMIO_THREADS_H
#define MMIO_THREADS_H

#include <cstddef>

#ifdef _OPENMP
#include <omp.h>
#endif

// An OpenMP directive, e.g. MMIO_OMP(omp barrier). A build without OpenMP
// leaves it out, as it would ignore the pragma (with a warning): the region
// it governs then runs once, on the calling thread, as a team of one.
#ifdef _OPENMP
#define MMIO_OMP(directive) _Pragma(#directive)
#else
#define MMIO_OMP(directive)
#endif

namespace mmio_detail {

// The OpenMP runtime's thread count for work of the given size, or 1: for
// work below the threshold, inside a caller's parallel region, and in a
// build without OpenMP.
inline int thread_count(size_t work, size_t threshold) {
#ifdef _OPENMP
  if (work < threshold || omp_in_parallel()) return 1;
  return omp_get_max_threads();
#else
  (void)work;
  (void)threshold;
  return 1;
#endif
}

// The calling thread's number in its OpenMP team (0 outside a team and in a
// build without OpenMP).
inline int thread_number() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

}  // namespace mmio_detail

#endif
