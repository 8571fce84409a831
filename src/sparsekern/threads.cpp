// sparsekern_set_num_threads / sparsekern_get_num_threads: the thread count
// of the kernels and of the Matrix Market reader and writer, and the record
// of the last call of each thread. One process-wide setting, so that a count chosen by a
// caller that does not use OpenMP itself holds for calls from every thread
// (the OpenMP runtime's own count belongs to each calling thread).
#include "sparsekern/threads.h"

#include <atomic>

#include "detail/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {
std::atomic<int> chosen_threads{0};  // 0: follow the OpenMP runtime
}

extern "C" void sparsekern_set_num_threads(int n) {
  chosen_threads.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

extern "C" int sparsekern_get_num_threads(void) {
#ifdef _OPENMP
  const int n = chosen_threads.load(std::memory_order_relaxed);
  return n > 0 ? n : omp_get_max_threads();
#else
  return 1;
#endif
}

sparsekern::detail::CallRecord &sparsekern::detail::last_call() {
  thread_local CallRecord record{};
  return record;
}
