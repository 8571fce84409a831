// How many threads a call of the unit uses: the toolkit's one thread module
// (the count of sparsekern_set_num_threads, one thread inside a caller's
// parallel region, the team runner and the record of the last call).
#ifndef MMIO_THREADS_H
#define MMIO_THREADS_H

#include <cstddef>

#include "detail/threads.h"

// An OpenMP directive, e.g. MMIO_OMP(omp barrier). A build without OpenMP
// leaves it out, as it would ignore the pragma (with a warning): the region
// it governs then runs once, on the calling thread, as a team of one.
#ifdef _OPENMP
#define MMIO_OMP(directive) _Pragma(#directive)
#else
#define MMIO_OMP(directive)
#endif

namespace mmio_detail {

using sparsekern::detail::last_call;
using sparsekern::detail::max_threads;
using sparsekern::detail::run_threads;

// Threads for work of the given size: 1 below the threshold, else one per
// half the threshold, at most max_threads().
inline int thread_count(size_t work, size_t threshold) {
  return sparsekern::detail::threads_for(static_cast<double>(work), INT64_MAX,
                                         static_cast<double>(threshold) / 2);
}

}  // namespace mmio_detail

#endif
