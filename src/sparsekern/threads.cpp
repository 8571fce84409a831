// sparsekern_set_num_threads / sparsekern_get_num_threads: the thread count
// of the kernels and of the Matrix Market reader and writer, the threads
// that run their jobs, and the record of the last call of each thread. One
// process-wide setting, so that a count chosen by a
// caller that does not use OpenMP itself holds for calls from every thread
// (the OpenMP runtime's own count belongs to each calling thread).
#include "sparsekern/threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "detail/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

using sparsekern::detail::Job;
using sparsekern::detail::kSpins;
using sparsekern::detail::spin_pause;

namespace {
std::atomic<int> chosen_threads{0};  // 0: follow the OpenMP runtime

thread_local bool in_job = false;  // see inside_job

// See set_slow_job_backoff.
std::atomic<bool> slow_job_backoff{true};

using Clock = std::chrono::steady_clock;

// The job word: generation (the rest), next piece to take, pieces (20 bits
// each). Taking a piece is one compare-and-swap of the whole word, so a
// thread that slept through the end of a job can never take a piece of a
// later one in its name.
constexpr int kPieceBits = 20;
constexpr std::uint64_t kPieceMask = (std::uint64_t(1) << kPieceBits) - 1;
constexpr std::uint64_t kNextOne = kPieceMask + 1;
std::uint64_t generation(std::uint64_t s) { return s >> (2 * kPieceBits); }
int next_piece(std::uint64_t s) { return int((s >> kPieceBits) & kPieceMask); }
int piece_count(std::uint64_t s) { return int(s & kPieceMask); }

// The threads a process keeps for the jobs of run_job, started on first
// need and never stopped; one job at a time (owner_).
class Helpers {
 public:
  // Runs the job with the calling thread and helpers and returns the
  // threads that could take part, or returns 0 at once when another
  // thread's job holds the helpers, when no helper could be started, and
  // for a shared-out job while recent ones were too slow (see judge).
  int run(int threads, int pieces, bool team, Job job) {
    std::unique_lock<std::mutex> own(owner_, std::try_to_lock);
    if (!own) return 0;
    const Clock::time_point start = Clock::now();
    if (fresh_start.exchange(false, std::memory_order_relaxed)) {
      took_sum_ = alone_sum_ = 0;
      alone_until_ = {};
    }
    if (!team && start < alone_until_ && slow_job_backoff.load(std::memory_order_relaxed))
      return 0;
    const std::uint64_t g = generation(state_.load(std::memory_order_relaxed));
    while (helpers_ < threads - 1) {
      try {
        std::thread(&Helpers::serve, this, g, helpers_).detach();
      } catch (const std::system_error &) {
        break;
      }
      ++helpers_;
    }
    const int parts = std::min(threads, helpers_ + 1);
    if (parts < 2) return 0;
    if (team) pieces = parts;
    job_run_.store(job.run, std::memory_order_relaxed);
    job_f_.store(job.f, std::memory_order_relaxed);
    parts_.store(parts, std::memory_order_relaxed);
    team_.store(team, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    // Piece 0 is the caller's (a team's thread 0; the first run of a
    // shared-out job, so that the caller's record sees the call's first
    // piece): the word starts at piece 1.
    state_.store((g + 1) << (2 * kPieceBits) | kNextOne | std::uint64_t(pieces),
                 std::memory_order_release);
    { std::lock_guard<std::mutex> lock(m_); }
    wake_.notify_all();
    job.run(job.f, 0, parts);
    finish(pieces);
    if (team) {
      wait_done(pieces);
      return parts;
    }
    const int own_pieces = 1 + take(state_.load(std::memory_order_acquire), job, parts);
    const Clock::time_point own_end = Clock::now();
    wait_done(pieces);
    judge(start, own_end, Clock::now(), own_pieces, pieces);
    return parts;
  }

  // Set by sparsekern_set_num_threads: the next job forgets past slowness.
  static std::atomic<bool> fresh_start;

 private:
  // Helper number `index` (from 0): waits for each new job, spinning
  // briefly and then asleep, and takes its pieces (one in a team) when the
  // job has a place for it. `seen`: the last job it knows of.
  void serve(std::uint64_t seen, int index) {
    in_job = true;
    for (;;) {
      std::uint64_t s = state_.load(std::memory_order_acquire);
      for (int spin = 0; spin < kSpins && generation(s) == seen; ++spin) {
        spin_pause();
        s = state_.load(std::memory_order_acquire);
      }
      if (generation(s) == seen) {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] {
          s = state_.load(std::memory_order_acquire);
          return generation(s) != seen;
        });
      }
      seen = generation(s);
      // Fields of a later job when this one is over already; then the
      // word has moved on and take() runs nothing.
      const Job job{job_run_.load(std::memory_order_relaxed),
                    job_f_.load(std::memory_order_relaxed)};
      const int parts = parts_.load(std::memory_order_relaxed);
      if (index >= parts - 1) continue;
      if (team_.load(std::memory_order_relaxed)) {
        if (claim(s, seen)) {
          job.run(job.f, next_piece(s), parts);
          finish(piece_count(s));
        }
      } else {
        take(s, job, parts);
      }
    }
  }

  // Returns when every piece of the job is done: at once if so, else after
  // a short spin (a piece about to end), then asleep.
  void wait_done(int pieces) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (done_.load(std::memory_order_acquire) == pieces) return;
      spin_pause();
    }
    std::unique_lock<std::mutex> lock(m_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == pieces; });
  }

  // After a shared-out job: was it slower than the caller alone would have
  // been? The caller's own pieces tell how long all of them would have
  // taken it (a caller slowed by other processes is slowed alike on its
  // own). A helper that another process keeps from its core while it
  // holds a piece makes the caller wait for that process's time slice
  // (milliseconds), which a short job cannot win back. The jobs' times and
  // those estimates are summed, each job's weight decaying by a quarter per
  // later job, so that long jobs count for more than short ones; when the
  // times exceed kTooSlow times the estimates, shared-out jobs run on the
  // caller alone for kAloneFor, then try the helpers again, the sums set
  // to kTooSlow so that one more job slower than that sends them back at
  // once. Jobs shorter than kJudgedFrom are not judged: they waited for no
  // time slice, and their timing is mostly noise.
  void judge(Clock::time_point start, Clock::time_point own_end, Clock::time_point end,
             int own_pieces, int pieces) {
    const double took = std::chrono::duration<double>(end - start).count();
    if (took < kJudgedFrom) return;
    const double alone = std::chrono::duration<double>(own_end - start).count() *
                         pieces / own_pieces;
    took_sum_ = 0.75 * took_sum_ + took;
    alone_sum_ = 0.75 * alone_sum_ + alone;
    if (took_sum_ > kTooSlow * alone_sum_) {
      took_sum_ = kTooSlow * alone_sum_;
      alone_until_ = end + kAloneFor;
    }
  }

  // Takes the next piece of job `g` if one is left: true, with s the word
  // before the piece was taken.
  bool claim(std::uint64_t &s, std::uint64_t g) {
    while (generation(s) == g && next_piece(s) < piece_count(s))
      if (state_.compare_exchange_weak(s, s + kNextOne, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return true;
    return false;
  }

  // Runs pieces of the job whose word was s until none is left; returns
  // how many it ran.
  int take(std::uint64_t s, Job job, int parts) {
    const std::uint64_t g = generation(s);
    int ran = 0;
    for (; claim(s, g); ++ran) {
      job.run(job.f, next_piece(s), parts);
      finish(piece_count(s));
      s = state_.load(std::memory_order_acquire);
    }
    return ran;
  }

  // Counts a piece done; the last one of the job wakes the caller.
  void finish(int pieces) {
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 != pieces) return;
    { std::lock_guard<std::mutex> lock(m_); }
    finished_.notify_one();
  }

  static constexpr double kTooSlow = 1.10;
  static constexpr double kJudgedFrom = 200e-6;  // seconds
  static constexpr std::chrono::milliseconds kAloneFor{100};

  std::mutex owner_;  // held by the caller whose job runs
  int helpers_ = 0;   // helpers started (guarded by owner_)
  // See judge (guarded by owner_).
  double took_sum_ = 0, alone_sum_ = 0;
  Clock::time_point alone_until_{};
  std::mutex m_;      // for sleeping only
  std::condition_variable wake_, finished_;
  std::atomic<std::uint64_t> state_{0};
  std::atomic<int> done_{0};
  std::atomic<void (*)(const void *, int, int)> job_run_{nullptr};
  std::atomic<const void *> job_f_{nullptr};
  std::atomic<int> parts_{0};
  std::atomic<bool> team_{false};
};

std::atomic<bool> Helpers::fresh_start{false};

// The process's helpers. A child of fork() has none of its parent's
// threads: it starts helpers of its own (the parent's record is dropped;
// its locks may have been held by threads that do not exist in the child).
std::atomic<Helpers *> the_helpers{nullptr};
[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, [] {
  the_helpers.store(nullptr, std::memory_order_relaxed);
});

Helpers &helpers() {
  Helpers *h = the_helpers.load(std::memory_order_acquire);
  if (h) return *h;
  Helpers *mine = new Helpers;
  if (the_helpers.compare_exchange_strong(h, mine, std::memory_order_acq_rel)) return *mine;
  delete mine;
  return *h;
}

}  // namespace

bool sparsekern::detail::inside_job() { return in_job; }

void sparsekern::detail::set_slow_job_backoff(bool on) {
  slow_job_backoff.store(on, std::memory_order_relaxed);
}

int sparsekern::detail::run_job(int threads, int pieces, bool team, Job job) {
  CallRecord &record = last_call();
  const bool outer = !in_job;
  in_job = true;  // also while the caller runs its own pieces
  int parts = threads > 1 && outer && pieces <= int(kPieceMask)
                  ? helpers().run(threads, pieces, team, job)
                  : 0;
  if (parts == 0) {  // on the caller alone
    parts = 1;
    if (team)
      job.run(job.f, 0, 1);
    else
      for (int c = 0; c < pieces; ++c) job.run(job.f, c, 1);
  }
  in_job = !outer;
  record.team = parts;
  record.pieces = team ? 0 : pieces;
  return parts;
}

// Setting the count also makes the next calls try the helpers again at
// once, whatever jobs were too slow with them before (see Helpers::judge).
extern "C" void sparsekern_set_num_threads(int n) {
  chosen_threads.store(n > 0 ? n : 0, std::memory_order_relaxed);
  Helpers::fresh_start.store(true, std::memory_order_relaxed);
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
