// How a call of the toolkit shares its work among threads: the kernels,
// and the Matrix Market reader and writer, all through this module.
//
// Work is split only where results are independent: rows of a product
// result, block rows, columns of a right-hand-side block, runs of input
// entries of a conversion, pieces of a file. Each element of a result is
// computed by one thread in the order the call documents, so the bits never
// depend on how many threads ran. A call stays on one thread when it is
// small, when OpenMP is absent, or when it is made from inside a parallel
// region of the caller (its threads are busy already; starting more would
// oversubscribe the cores).
#ifndef SPARSEKERN_DETAIL_THREADS_H
#define SPARSEKERN_DETAIL_THREADS_H

#include <algorithm>
#include <cstdint>

#include "sparsekern/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace sparsekern::detail {

// Each thread gets at least this many units of work (about one multiply-add
// on a stored entry each), so a call runs on two threads from 8192 units:
// below that, starting a second thread costs more than it saves on two free
// cores. On cores that other processes keep busy a team waits for a time
// slice and no fixed threshold suits both; the free machine is the one
// served. Measured by kernels_bench's rows T/threshold/* (where plain@2
// first beats plain@1; bench/decisions/kernels.md).
inline constexpr double kMinWorkPerThread = 4096;

// The most threads a call made now from this thread may use:
// sparsekern_get_num_threads(), or 1 inside a parallel region of the caller
// and in a build without OpenMP.
inline int max_threads() {
#ifdef _OPENMP
  return omp_in_parallel() ? 1 : sparsekern_get_num_threads();
#else
  return 1;
#endif
}

// Threads for a call of `work` units, parts being the most pieces the work
// splits into: at most max_threads(), at most one per `per_thread` units
// (the kernels' unit: kMinWorkPerThread) and one per part.
inline int threads_for(double work, std::int64_t parts,
                       double per_thread = kMinWorkPerThread) {
  if (work < 2 * per_thread || parts < 2) return 1;
  const double most = std::min<double>(
      {double(max_threads()), work / per_thread, double(parts)});
  return std::max(1, int(most));
}

// What the last call made from this thread did with threads, so that a test
// can tell a fast path ran: a few stores per call into a record of the
// calling thread. A test clears it (last_call() = {}) before the call it
// looks at; fields the call does not concern keep their value.
struct CallRecord {
  int team;              // threads of the last team started (1: the caller)
  int rows_at_once;      // rows the last CSR vector product summed together
  int widest_panel;      // widest column panel a block walk took (the most)
  int shares;            // pieces of a file the threads parsed (0: none)
  int blocks;            // rounds in which they took them
  long threaded_entries; // entries the threads read, before the serial rest
  bool read_ahead;       // a compressed file was inflated on its own thread
};
CallRecord &last_call();

// Calls f(t, parts) on each thread of a team of `threads` (directly, with
// t = 0 and parts = 1, when that is 1): t is the thread's number and parts
// the size of the team the runtime gave, 0 <= t < parts <= threads. Thread
// 0 is the calling thread. The calling thread's record gets the team size.
template <class F>
void run_threads([[maybe_unused]] int threads, F f) {
  CallRecord &record = last_call();
#ifdef _OPENMP
  if (threads > 1) {
#pragma omp parallel num_threads(threads)
    {
      const int t = omp_get_thread_num(), parts = omp_get_num_threads();
      if (t == 0) record.team = parts;
      f(t, parts);
    }
    return;
  }
#endif
  record.team = 1;
  f(0, 1);
}

// Start of part t of 0 .. n-1 cut into `parts` even runs (I: int or
// std::int64_t, the index type of the caller).
template <class I>
I even_split(I n, int t, int parts) {
  return I(std::int64_t(n) * t / parts);
}

// Start of part t of lines 0 .. n-1 cut into `parts` runs of about equal
// weight, line i weighing its entries plus one: lines lie back to back from
// begins[0], line i ending at ends[i] (nondecreasing). Reads nothing when
// n is 0.
template <class I>
I weighted_split(const I *begins, const I *ends, I n, int t, int parts) {
  if (t <= 0 || n <= 0) return 0;
  if (t >= parts) return n;
  const auto weight_to = [&](I i) {  // lines 0 .. i
    return std::int64_t(ends[i]) - begins[0] + i + 1;
  };
  const std::int64_t goal = weight_to(n - 1) * t / parts;
  I lo = 0, hi = n;  // first line whose weight_to reaches the goal
  while (lo < hi) {
    const I mid = lo + (hi - lo) / 2;
    if (weight_to(mid) < goal)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Calls f(lo, hi) on each thread for its run of lines lo .. hi-1; the runs
// cover 0 .. n-1 in order and weigh about the same (see weighted_split).
template <class I, class F>
void for_line_runs(int threads, const I *begins, const I *ends, I n, F f) {
  run_threads(threads, [&](int t, int parts) {
    f(weighted_split(begins, ends, n, t, parts),
      weighted_split(begins, ends, n, t + 1, parts));
  });
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_THREADS_H
