// How many threads a call of the unit uses: the toolkit's one thread module
// (the count of sparsekern_set_num_threads, one thread inside a caller's
// parallel region, the team runner and the record of the last call).
#ifndef MMIO_THREADS_H
#define MMIO_THREADS_H

#include <cstddef>

#include "detail/threads.h"

namespace mmio_detail {

using sparsekern::detail::last_call;
using sparsekern::detail::max_threads;
using sparsekern::detail::run_threads;
using sparsekern::detail::SleepingBarrier;

// Threads for work of the given size: 1 below the threshold, else one per
// half the threshold, at most max_threads().
inline int thread_count(size_t work, size_t threshold) {
  return sparsekern::detail::threads_for(static_cast<double>(work), INT64_MAX,
                                         static_cast<double>(threshold) / 2);
}

}  // namespace mmio_detail

#endif
