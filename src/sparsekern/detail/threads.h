// How a call of the toolkit shares its work among threads: the kernels,
// and the Matrix Market reader and writer, all through this module.
//
// Work is split only where results are independent: rows of a product
// result, block rows, columns of a right-hand-side block, runs of input
// entries of a conversion, pieces of a file. Each element of a result is
// computed by one thread in the order the call documents, so the bits never
// depend on how many threads ran. A call stays on one thread when it is
// small, when OpenMP is absent, or when it is made from inside a parallel
// region of the caller or from a piece of a job (their threads are busy
// already; starting more would oversubscribe the cores). The threads are
// the library's own (run_job), not the OpenMP runtime's: those would spin
// at the end of every call, taking time from the thread they wait for when
// other processes keep the cores busy; the count still follows the runtime.
#ifndef SPARSEKERN_DETAIL_THREADS_H
#define SPARSEKERN_DETAIL_THREADS_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sparsekern/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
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

// True while this thread runs a piece of a job (see run_job).
bool inside_job();

// The most threads a call made now from this thread may use:
// sparsekern_get_num_threads(), or 1 inside a parallel region of the caller
// or a piece of a job, and in a build without OpenMP.
inline int max_threads() {
#ifdef _OPENMP
  return omp_in_parallel() || inside_job() ? 1 : sparsekern_get_num_threads();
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
  int team;              // threads that could take part in the last job
  int pieces;            // pieces of the last shared-out job (0: a team job)
  int rows_at_once;      // rows the last CSR vector product summed together
  int widest_panel;      // widest column panel a block walk took (the most)
  int shares;            // pieces of a file the threads parsed (0: none)
  int blocks;            // rounds in which they took them
  long threaded_entries; // entries the threads read, before the serial rest
  bool read_ahead;       // a compressed file was inflated on its own thread
};
CallRecord &last_call();

// Polls of a waiting thread before it sleeps: at most some tens of
// microseconds (a pause takes 10 to 140 cycles), about what waking a
// sleeping thread costs, so that back-to-back calls on free cores pay for
// no wake-up.
inline constexpr int kSpins = 1000;

inline void spin_pause() {
#if defined(__SSE2__) && defined(__x86_64__)
  _mm_pause();
#endif
}

// Where the threads of a team wait for each other: the last to arrive runs
// `step` alone, then all go on. A waiting thread sleeps after a short spin,
// so a thread it waits for that shares its core (other processes keep the
// cores busy) is not kept from running by it.
class SleepingBarrier {
 public:
  template <class F>
  void arrive_and_wait(int team, F step) {
    std::unique_lock<std::mutex> lock(m_);
    const unsigned generation = generation_.load(std::memory_order_relaxed);
    if (++arrived_ == team) {
      step();
      arrived_ = 0;
      generation_.store(generation + 1, std::memory_order_release);
      lock.unlock();
      cv_.notify_all();
      return;
    }
    lock.unlock();
    for (int spin = 0; spin < kSpins; ++spin) {
      if (generation_.load(std::memory_order_acquire) != generation) return;
      spin_pause();
    }
    lock.lock();
    cv_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != generation; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  std::atomic<unsigned> generation_{0};
};

// A job for the library's own threads (see run_job): run(f, piece, parts)
// for each piece, f being the caller's function object.
struct Job {
  void (*run)(const void *f, int piece, int parts);
  const void *f;
};

// Runs pieces 0 .. pieces-1 of `job`, each exactly once, on the calling
// thread and up to threads - 1 threads the library keeps for this (started
// on first need, asleep between jobs), and returns when all are done; parts
// is the number of threads that may take part. Two ways:
// - team (pieces is ignored): pieces 0 .. parts-1, one per thread, all
//   running at once, so that they may wait for each other; piece 0 is the
//   calling thread's. Returns parts.
// - shared out: the calling thread runs piece 0, then every thread takes
//   the next piece from a shared counter until none is left. A thread
//   whose core other processes share does fewer pieces, and the caller
//   waits only for pieces under way, never for a thread that has not yet
//   woken.
// Waiting threads spin briefly, then sleep, so that they take no time from
// a thread they wait for. A job runs on the caller alone (parts = 1) when
// threads <= 1, when another thread's job holds the library's threads, and
// from inside a piece, and for more than a million pieces; a shared-out
// job also for 100 ms after shared-out jobs took longer than the caller
// alone would have (a helper held up by another process while the caller
// had nothing left to do; sparsekern_set_num_threads ends the 100 ms). The
// calling thread's record gets team and pieces.
int run_job(int threads, int pieces, bool team, Job job);

// Whether the 100 ms on the caller alone after slow shared-out jobs apply
// (on unless switched off). For tests that check which calls share their
// work out: under a slow tool (a sanitizer) or on busy cores, an early job
// of a call may be judged slow and send the call's later jobs to the
// caller alone.
void set_slow_job_backoff(bool on);

// Calls f(t, parts) on each thread of a team of `threads` (directly, with
// t = 0 and parts = 1, when that is 1): t is the thread's number and parts
// the size of the team it got, 0 <= t < parts <= threads. All members run
// at once; thread 0 is the calling thread.
template <class F>
void run_threads(int threads, F f) {
  if (threads <= 1) {
    last_call().team = 1;
    last_call().pieces = 0;
    f(0, 1);
    return;
  }
  run_job(threads, 0, true,
          Job{[](const void *g, int t, int parts) { (*static_cast<const F *>(g))(t, parts); },
              &f});
}

// Calls f(piece) for each piece 0 .. pieces-1 once, on up to `threads`
// threads, each thread taking the next piece from a shared counter (see
// run_job); directly on the caller, in order, when threads is 1.
template <class F>
void share_pieces(int threads, int pieces, F f) {
  if (threads <= 1 || pieces <= 1) {
    last_call().team = 1;
    last_call().pieces = pieces;
    for (int c = 0; c < pieces; ++c) f(c);
    return;
  }
  run_job(threads, pieces, false,
          Job{[](const void *g, int c, int) { (*static_cast<const F *>(g))(c); }, &f});
}

// Pieces a shared-out job of `threads` threads is cut into, parts being the
// most the work splits into: enough that a thread slowed by another
// process's use of its core leaves its share to the others (sixteen per
// thread), few enough that each piece is long beside taking it.
inline int pieces_for(int threads, std::int64_t parts) {
  return int(std::min<std::int64_t>({parts, std::int64_t(threads) * 16, 4096}));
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
// n is 0. Where ends decrease somewhere but ends[n-1] >= begins[0], the
// starts still never decrease as t grows (the goal grows with t, and a
// binary search for a larger goal turns right wherever the smaller one
// does), so the runs of for_line_runs never overlap.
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

// Calls f(lo, hi) for runs of lines lo .. hi-1 that cover 0 .. n-1 and
// weigh about the same (see weighted_split), f(0, n) when threads is 1;
// the runs are shared out among `threads` threads (see share_pieces).
template <class I, class F>
void for_line_runs(int threads, const I *begins, const I *ends, I n, F f) {
  const int pieces = threads > 1 ? pieces_for(threads, n) : 1;
  share_pieces(threads, pieces, [&](int c) {
    f(weighted_split(begins, ends, n, c, pieces),
      weighted_split(begins, ends, n, c + 1, pieces));
  });
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_THREADS_H
