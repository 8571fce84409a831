// Probes of the machine a benchmark runs on, printed with its figures.
//
// How much arithmetic each processor this process may use gets done, alone
// and with all of them busy at once: a loop of independent floating-point
// multiplies and adds, pinned to one processor at a time, then to each at
// once. A speedup over one thread means little without it: on a virtual
// machine two processors listed as separate cores may share one physical
// core with each other or with another tenant (a chain of dependent integer
// operations then runs as fast as anywhere, as the time-share probes see it,
// but work that needs the arithmetic units does not), and the host's clock
// may be higher while one core works alone. Shared by the benchmarks that
// compare one thread with all.
//
// How much CPU the other processes of the machine used meanwhile
// (OthersLoad), and how long a cache line takes to go to a second core and
// back (line_round_trip_ns).
#ifndef BENCH_CORE_PROBE_H
#define BENCH_CORE_PROBE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

struct CoreSpeeds {
  std::vector<int> cpus;         // the processors probed
  std::vector<double> alone;     // work per second of each alone; 1 = the fastest
  std::vector<double> together;  // of each while all run, on the same scale
  // What all processors at once got done, in units of the fastest alone: the
  // most that work split over them can gain on one thread (when that thread
  // runs on the fastest processor).
  double all_at_once() const {
    double s = 0;
    for (double t : together) s += t;
    return s;
  }
  // "cpu0 0.70 alone, 0.69 with the others; ...; all at once 1.68 x the
  // fastest alone"
  std::string text() const {
    std::string s;
    char b[96];
    for (std::size_t i = 0; i < cpus.size(); ++i) {
      std::snprintf(b, sizeof b, "cpu%d %.2f alone, %.2f with the others; ", cpus[i], alone[i],
                    together[i]);
      s += b;
    }
    std::snprintf(b, sizeof b, "all at once %.2f x the fastest alone", all_at_once());
    return s + b;
  }
};

namespace core_probe_detail {

// Seconds for a fixed amount of independent multiply-adds (about 30 ms on a
// 3 GHz core), run on processor cpu once `go` is set.
inline double pinned_work(int cpu, const std::atomic<bool> &go) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  while (!go.load(std::memory_order_acquire)) {
  }
  const auto t0 = std::chrono::steady_clock::now();
  double a[16];
  for (int i = 0; i < 16; ++i) a[i] = 1.0 + i * 1e-9;
  for (int r = 0; r < 4500000; ++r)
    for (double &x : a) x = x * 1.0000001 + 1e-9;
  for (double &x : a) benchmark::DoNotOptimize(x);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds each of `cpus` took, all started together; the median of three
// such rounds for each.
inline std::vector<double> timed_round(const std::vector<int> &cpus) {
  std::vector<std::vector<double>> rounds(cpus.size());
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> go{false};
    std::vector<double> seconds(cpus.size());
    std::vector<std::thread> team;
    for (std::size_t i = 0; i < cpus.size(); ++i)
      team.emplace_back([&, i] { seconds[i] = pinned_work(cpus[i], go); });
    go.store(true, std::memory_order_release);
    for (std::thread &t : team) t.join();
    for (std::size_t i = 0; i < cpus.size(); ++i) rounds[i].push_back(seconds[i]);
  }
  std::vector<double> median;
  for (auto &r : rounds) {
    std::sort(r.begin(), r.end());
    median.push_back(r[1]);
  }
  return median;
}

}  // namespace core_probe_detail

// Prints the two probes of a run, one taken before it and one after.
inline void print_core_speeds(const CoreSpeeds &before, const CoreSpeeds &after,
                              FILE *out = stdout) {
  std::fprintf(out,
               "Arithmetic per core (a pinned multiply-add loop; 1 = the fastest core alone):\n"
               "  before the run: %s;\n  after the run:  %s.\n",
               before.text().c_str(), after.text().c_str());
}

// Probes the processors this process may run on (the first 64).
inline CoreSpeeds probe_core_speeds() {
  CoreSpeeds c;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return c;
  for (int cpu = 0; cpu < CPU_SETSIZE && c.cpus.size() < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) c.cpus.push_back(cpu);
  std::vector<double> alone;
  for (int cpu : c.cpus) alone.push_back(core_probe_detail::timed_round({cpu})[0]);
  const std::vector<double> together = core_probe_detail::timed_round(c.cpus);
  const double fastest = *std::min_element(alone.begin(), alone.end());
  for (std::size_t i = 0; i < c.cpus.size(); ++i) {
    c.alone.push_back(fastest / alone[i]);
    c.together.push_back(fastest / together[i]);
  }
  return c;
}

// Cores' worth of CPU time the other processes of the machine used while it
// lived (from /proc/stat, less this process's own time): 0 means the other
// cores were free, 1 that one whole core was taken.
class OthersLoad {
 public:
  OthersLoad() : busy_(machine_busy()), own_(own_cpu()), wall_(now()) {}
  double cores() const {
    double wall = now() - wall_;
    double others = (machine_busy() - busy_) - (own_cpu() - own_);
    return wall > 0 && others > 0 ? others / wall : 0;
  }

 private:
  static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
  }
  static double own_cpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  }
  static double machine_busy() {
    FILE *f = std::fopen("/proc/stat", "r");
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, soft = 0;
    if (f) {
      if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                      &iowait, &irq, &soft) != 7)
        user = nice = system = irq = soft = 0;
      std::fclose(f);
    }
    return static_cast<double>(user + nice + system + irq + soft) / sysconf(_SC_CLK_TCK);
  }
  double busy_, own_, wall_;
};

// Mean time, in ns, for a value to go from one thread to another through one
// cache line and back (100000 round trips, or as many as half a second
// allows when the cores are shared): what it costs to move data from one
// core's caches to the other's. The more it costs, the less a split of work
// over data that one core holds in its caches can gain; on virtual machines
// it changes with where the host places the two cores. 0 when two threads
// cannot be had.
inline double line_round_trip_ns() {
  double ns = 0.0;
#ifdef _OPENMP
  const auto now = [] {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  constexpr int kTrips = 100000, kStop = -1;
  alignas(64) std::atomic<int> ball{0};
#pragma omp parallel num_threads(2)
  if (omp_get_num_threads() == 2) {
    if (omp_get_thread_num() == 0) {
      const double t0 = now();
      int i = 0;
      for (; i < kTrips && (i % 64 != 0 || now() - t0 < 0.5); ++i) {
        ball.store(2 * i + 1, std::memory_order_release);
        while (ball.load(std::memory_order_acquire) != 2 * i + 2) {
        }
      }
      ns = i > 0 ? (now() - t0) * 1e9 / i : 0.0;
      ball.store(kStop, std::memory_order_release);
    } else {
      for (int i = 0;; ++i) {
        int seen;
        while ((seen = ball.load(std::memory_order_acquire)) != 2 * i + 1 && seen != kStop) {
        }
        if (seen == kStop) break;
        ball.store(2 * i + 2, std::memory_order_release);
      }
    }
  }
#endif
  return ns;
}

#endif
