// Kernel timings side by side with Eigen, on the same arrays.
//
// One process measures a STREAM-like triad (the machine's bandwidth yardstick)
// and, for every matrix, our products and triangular solves next to the Eigen
// expression that computes the same thing over the very same CSR/CSC arrays
// (Eigen maps them, nothing is copied). After the Google Benchmark run a table
// gives, from the median of the repetitions: ns per stored entry, effective
// GB/s (compulsory traffic only: each array read once, results written once),
// the fraction of the triad bandwidth, and our time over Eigen's. Times are
// CPU times, which a shared machine disturbs less than wall-clock times.
//
// Matrices: generated from fixed seeds (1M x 1M banded, ~10 per row;
// 200k x 200k with ~50 random columns per row; the 5-point Laplacian of a
// 1000 x 1000 grid; 5k x 5k with ~10 random columns per row, which fits in
// cache), plus the real square matrices with at least 1000 stored entries
// found in the shared matrix folder (skipped when the folder is absent).
// Solves use the lower triangle of each matrix with its diagonal replaced by
// 1 + the sum of the row's off-diagonal magnitudes (well conditioned).
//
// A second table runs the threaded kernels (benchmarks named T/...) at one
// thread and at all threads, Eigen's OpenMP products at all threads and the
// triad at both, in wall-clock time; it reports how much arithmetic each
// core got done alone and with the others before and after the run (the
// most a split over the cores can gain), how long a cache line
// takes to reach that core and come back, and how many cores other
// processes kept busy during the run. A third table times c_dusmv_CSR on small
// matrices at one and all threads next to a plain row loop that always uses
// all threads: where the latter starts to beat one thread is where the
// kernels' threshold belongs. Everything in the first table runs on one
// thread, Eigen included.
//
// Defaults keep the whole run to a few minutes: short minimum time, nine
// repetitions, medians, random interleaving so that ours and Eigen see the
// same machine state. Any --benchmark_* flag given on the command line wins.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "core_probe.h"
#include "sparsekern/sparsekern.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

constexpr int kRhs = 8;  // right-hand sides of the block products and solves
// Right-hand sides of the wider threaded solves: with only kRhs, each of two
// threads sweeps the triangle for half a panel, so the sweep's fixed cost
// (reading the matrix) is paid twice and no split can reach twice the speed.
constexpr int kManyRhs = 32;

struct Triplet {
  int r;
  int c;
  double v;
};

// Zero-based compressed rows; ptr has m + 1 entries. The CSC form of a matrix
// is the Csr of its transpose.
struct Csr {
  int m = 0;
  int n = 0;
  std::vector<int> ptr;
  std::vector<int> idx;
  std::vector<double> val;
  int nnz() const { return static_cast<int>(idx.size()); }
};

// Sorted by (row, column); duplicates add up.
Csr from_triplets(int m, int n, std::vector<Triplet> t) {
  std::sort(t.begin(), t.end(), [](const Triplet &a, const Triplet &b) {
    return a.r != b.r ? a.r < b.r : a.c < b.c;
  });
  Csr a;
  a.m = m;
  a.n = n;
  a.ptr.assign(m + 1, 0);
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k > 0 && t[k].r == t[k - 1].r && t[k].c == t[k - 1].c) {
      a.val.back() += t[k].v;
      continue;
    }
    a.idx.push_back(t[k].c);
    a.val.push_back(t[k].v);
    ++a.ptr[t[k].r + 1];
  }
  for (int i = 0; i < m; ++i) a.ptr[i + 1] += a.ptr[i];
  return a;
}

Csr transpose(const Csr &a) {
  Csr t;
  t.m = a.n;
  t.n = a.m;
  t.ptr.assign(a.n + 1, 0);
  for (int c : a.idx) ++t.ptr[c + 1];
  for (int j = 0; j < a.n; ++j) t.ptr[j + 1] += t.ptr[j];
  t.idx.resize(a.idx.size());
  t.val.resize(a.val.size());
  std::vector<int> next(t.ptr.begin(), t.ptr.end() - 1);
  for (int i = 0; i < a.m; ++i)
    for (int p = a.ptr[i]; p < a.ptr[i + 1]; ++p) {
      const int q = next[a.idx[p]]++;
      t.idx[q] = i;
      t.val[q] = a.val[p];
    }
  return t;
}

// Lower triangle with a dominant diagonal, which sorts last in each row.
Csr dominant_lower(const Csr &a) {
  Csr l;
  l.m = l.n = a.m;
  l.ptr.assign(1, 0);
  for (int i = 0; i < a.m; ++i) {
    double off = 0.0;
    for (int p = a.ptr[i]; p < a.ptr[i + 1]; ++p)
      if (a.idx[p] < i) {
        l.idx.push_back(a.idx[p]);
        l.val.push_back(a.val[p]);
        off += std::fabs(a.val[p]);
      }
    l.idx.push_back(i);
    l.val.push_back(1.0 + off);
    l.ptr.push_back(l.nnz());
  }
  return l;
}

// Row i holds the diagonal and per_row - 1 further distinct columns drawn
// from [i - half_band, i + half_band] (the whole range when half_band < 0).
Csr random_rows(int n, int per_row, int half_band, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Csr a;
  a.m = a.n = n;
  a.ptr.assign(1, 0);
  a.idx.reserve(std::size_t(n) * per_row);
  a.val.reserve(std::size_t(n) * per_row);
  std::vector<int> cols;
  for (int i = 0; i < n; ++i) {
    const int lo = half_band < 0 ? 0 : std::max(0, i - half_band);
    const int hi = half_band < 0 ? n - 1 : std::min(n - 1, i + half_band);
    std::uniform_int_distribution<int> col(lo, hi);
    cols.assign(1, i);
    while (int(cols.size()) < std::min(per_row, hi - lo + 1)) {
      const int c = col(gen);
      if (std::find(cols.begin(), cols.end(), c) == cols.end())
        cols.push_back(c);
    }
    std::sort(cols.begin(), cols.end());
    for (int c : cols) {
      a.idx.push_back(c);
      a.val.push_back(value(gen));
    }
    a.ptr.push_back(a.nnz());
  }
  return a;
}

Csr laplacian(int g) {
  Csr a;
  a.m = a.n = g * g;
  a.ptr.assign(1, 0);
  auto put = [&a](int c, double v) {
    a.idx.push_back(c);
    a.val.push_back(v);
  };
  for (int r = 0; r < g; ++r)
    for (int c = 0; c < g; ++c) {
      const int i = r * g + c;
      if (r > 0) put(i - g, -1.0);
      if (c > 0) put(i - 1, -1.0);
      put(i, 4.0);
      if (c + 1 < g) put(i + 1, -1.0);
      if (r + 1 < g) put(i + g, -1.0);
      a.ptr.push_back(a.nnz());
    }
  return a;
}

// A square real, integer or pattern coordinate file; symmetric and
// skew-symmetric ones are expanded. Returns false for anything else.
bool read_matrix_market(const std::string &path, Csr &out) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream banner(line);
  std::string head, object, format, field, symmetry;
  banner >> head >> object >> format >> field >> symmetry;
  if (format != "coordinate" || field == "complex") return false;
  while (std::getline(in, line) && !line.empty() && line[0] == '%') {
  }
  int m = 0, n = 0, nz = 0;
  if (std::sscanf(line.c_str(), "%d %d %d", &m, &n, &nz) != 3 || m != n)
    return false;
  std::vector<Triplet> t;
  for (int k = 0; k < nz; ++k) {
    int r, c;
    double v = 1.0;
    if (!(in >> r >> c)) return false;
    if (field != "pattern" && !(in >> v)) return false;
    t.push_back({r - 1, c - 1, v});
    if (symmetry != "general" && r != c)
      t.push_back({c - 1, r - 1, symmetry == "skew-symmetric" ? -v : v});
  }
  out = from_triplets(m, n, std::move(t));
  return true;
}

std::vector<double> random_vector(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(n);
  for (double &e : v) e = value(gen);
  return v;
}

using SpRow = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, int>>;
using SpCol = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, int>>;
using Vec = Eigen::Map<Eigen::VectorXd>;
using BlkCol = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic,
                                        Eigen::ColMajor>>;
using BlkRow = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic,
                                        Eigen::RowMajor>>;

// One test matrix in every form the kernels take, with its dense operands.
struct Case {
  std::string name;
  Csr a;                       // CSR of A
  Csr at;                      // CSR of A^T = CSC of A
  std::vector<int> coo_i;      // A's triplets in row order (values: a.val)
  Csr low;                     // lower triangle, diagonal last in each row
  Csr low_t;                   // its CSC form, diagonal first in each column
  std::vector<double> x, y, b, c, rhs, rhs_block, work;
  std::vector<double> rhs_many, work_many;  // kManyRhs columns, threaded rows only

  DCSR_struct csr() { return csr_record(a); }
  DCSC_struct csc() {
    return {a.m, a.n, at.nnz(), 0, at.val.data(), at.idx.data(),
            at.ptr.data(), at.ptr.data() + 1, 0};
  }
  DCOO_struct coo() {
    return {a.m, a.n, a.nnz(), 0, a.val.data(), coo_i.data(), a.idx.data(), 0};
  }
  DCSR_struct low_csr() { return csr_record(low); }
  DCSC_struct low_csc() {
    return {low.m, low.n, low_t.nnz(), 0, low_t.val.data(), low_t.idx.data(),
            low_t.ptr.data(), low_t.ptr.data() + 1, 0};
  }
  SpRow eigen_row() const { return eigen_map<SpRow>(a.m, a.n, a); }
  SpCol eigen_col() const { return eigen_map<SpCol>(a.m, a.n, at); }
  SpRow eigen_low_row() const { return eigen_map<SpRow>(low.m, low.n, low); }
  SpCol eigen_low_col() const {
    return eigen_map<SpCol>(low.m, low.n, low_t);
  }

 private:
  static DCSR_struct csr_record(Csr &s) {
    return {s.m, s.n, s.nnz(), 0, s.val.data(), s.idx.data(), s.ptr.data(),
            s.ptr.data() + 1, 0};
  }
  template <class Map>
  static Map eigen_map(int m, int n, const Csr &s) {
    return Map(m, n, s.nnz(), s.ptr.data(), s.idx.data(), s.val.data());
  }
};

std::unique_ptr<Case> make_case(std::string name, Csr a, unsigned seed) {
  auto k = std::make_unique<Case>();
  k->name = std::move(name);
  k->at = transpose(a);
  k->coo_i.resize(a.idx.size());
  for (int i = 0; i < a.m; ++i)
    std::fill(k->coo_i.begin() + a.ptr[i], k->coo_i.begin() + a.ptr[i + 1], i);
  k->low = dominant_lower(a);
  k->low_t = transpose(k->low);
  k->x = random_vector(a.n, seed + 1);
  k->y.assign(a.m, 0.0);
  k->b = random_vector(std::size_t(a.n) * kRhs, seed + 2);
  k->c.assign(std::size_t(a.m) * kRhs, 0.0);
  k->rhs = random_vector(a.m, seed + 3);
  k->rhs_block = random_vector(std::size_t(a.m) * kRhs, seed + 4);
  k->work.assign(std::size_t(a.m) * kRhs, 0.0);
  k->a = std::move(a);
  return k;
}

// What the table needs to know about one registered benchmark.
struct Entry {
  std::string kernel;   // row label, e.g. "mv CSR"
  std::string matrix;
  bool eigen;           // the peer's run, or ours
  double nnz;           // stored entries the kernel walks
  double bytes;         // compulsory traffic of one call
};

std::vector<std::string> g_order;  // "kernel|matrix" rows in table order
std::map<std::string, Entry> g_entries;
std::map<std::string, double> g_median_ns;

double row_bytes(const Csr &s) { return 12.0 * s.nnz() + 4.0 * (s.m + 1); }

// Our kernels and Eigen both on `threads` threads (Eigen reads its count
// from the OpenMP runtime unless told).
void use_threads(int threads) {
  sparsekern_set_num_threads(threads);
  Eigen::setNbThreads(threads);
}

// The first table: one thread each, CPU time.
template <class F>
void add(const std::string &kernel, const Case &k, bool eigen, double nnz,
         double bytes, bool manual, F f) {
  auto body = [f](benchmark::State &s) {
    use_threads(1);
    f(s);
  };
  const std::string name =
      kernel + "/" + k.name + (eigen ? "/eigen" : "/ours");
  std::string label = kernel;
  std::replace(label.begin(), label.end(), '_', ' ');
  g_entries[name] = {label, k.name, eigen, nnz, bytes};
  const std::string row = label + "|" + k.name;
  if (std::find(g_order.begin(), g_order.end(), row) == g_order.end())
    g_order.push_back(row);
  auto *b = benchmark::RegisterBenchmark(name.c_str(), body);
  b->Unit(benchmark::kMicrosecond);
  if (manual) b->UseManualTime();
}

// CPU time of this thread: the machine may be shared, and CPU time is what
// the other benchmarks are measured in too.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall-clock seconds, for calls that run on several threads.
double wall_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Times only the solve: the right-hand side is restored before each call,
// otherwise repeated solves would drive it towards subnormal numbers.
template <class Solve>
void timed_solves(benchmark::State &state, const std::vector<double> &rhs,
                  std::vector<double> &work, Solve solve,
                  double (*now)() = thread_seconds) {
  for (auto _ : state) {
    std::copy(rhs.begin(), rhs.end(), work.begin());
    const double t0 = now();
    solve();
    const double t1 = now();
    benchmark::DoNotOptimize(work.data());
    state.SetIterationTime(t1 - t0);
  }
}

// Largest |ours - eigen| relative to the largest |eigen|, both run once.
template <class Ours, class Peer>
void check_agreement(const std::string &what, const Case &k,
                     std::vector<double> &out, Ours ours, Peer peer) {
  ours();
  const std::vector<double> mine = out;
  peer();
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    diff = std::max(diff, std::fabs(mine[i] - out[i]));
    scale = std::max(scale, std::fabs(out[i]));
  }
  if (!(diff <= 1e-9 * scale))
    std::fprintf(stderr, "warning: %s on %s differs from Eigen by %g (of %g)\n",
                 what.c_str(), k.name.c_str(), diff, scale);
}

void register_products(Case &k) {
  const double m = k.a.m, n = k.a.n, nnz = k.a.nnz();
  const double vec_bytes = 8.0 * n + 16.0 * m;  // x read, y read and written
  const double mv_bytes = row_bytes(k.a) + vec_bytes;
  Case *p = &k;

  auto csr_mv = [p] {
    DCSR_struct a = p->csr();
    c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  auto csr_mv_eigen = [p] {
    Vec y(p->y.data(), p->a.m);
    y.noalias() = p->eigen_row() * Vec(p->x.data(), p->a.n);
  };
  auto csc_mv = [p] {
    DCSC_struct a = p->csc();
    c_dusmv_CSC(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  auto csc_mv_eigen = [p] {
    Vec y(p->y.data(), p->a.m);
    y.noalias() = p->eigen_col() * Vec(p->x.data(), p->a.n);
  };
  auto coo_mv = [p] {
    DCOO_struct a = p->coo();
    c_dusmv_COO(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  check_agreement("mv CSR", k, k.y, csr_mv, csr_mv_eigen);
  check_agreement("mv CSC", k, k.y, csc_mv, csc_mv_eigen);
  check_agreement("mv COO", k, k.y, coo_mv, csr_mv_eigen);

  auto loop = [](auto f) {
    return [f](benchmark::State &s) {
      for (auto _ : s) f();
    };
  };
  add("mv_CSR", k, false, nnz, mv_bytes, false, loop(csr_mv));
  add("mv_CSR", k, true, nnz, mv_bytes, false, loop(csr_mv_eigen));
  add("mv_CSC", k, false, nnz, mv_bytes, false, loop(csc_mv));
  add("mv_CSC", k, true, nnz, mv_bytes, false, loop(csc_mv_eigen));
  add("mv_COO", k, false, nnz, 16.0 * nnz + vec_bytes, false, loop(coo_mv));
  add("mv_COO", k, true, nnz, mv_bytes, false, loop(csr_mv_eigen));

  // C <- A*B, k = 8, in both dense orders; beta = 0 as Eigen's assignment.
  const double mm_bytes = row_bytes(k.a) + kRhs * vec_bytes;
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    const std::string suffix = col ? "_col" : "_row";
    auto csr_mm = [p, order, col] {
      DCSR_struct a = p->csr();
      c_dusmm_CSR(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(),
                  col ? p->a.n : kRhs, 0.0, p->c.data(), col ? p->a.m : kRhs);
    };
    auto csc_mm = [p, order, col] {
      DCSC_struct a = p->csc();
      c_dusmm_CSC(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(),
                  col ? p->a.n : kRhs, 0.0, p->c.data(), col ? p->a.m : kRhs);
    };
    auto eigen_mm = [p, col](auto sparse) {
      if (col) {
        BlkCol c(p->c.data(), p->a.m, kRhs);
        c.noalias() = sparse * BlkCol(p->b.data(), p->a.n, kRhs);
      } else {
        BlkRow c(p->c.data(), p->a.m, kRhs);
        c.noalias() = sparse * BlkRow(p->b.data(), p->a.n, kRhs);
      }
    };
    auto csr_mm_eigen = [p, eigen_mm] { eigen_mm(p->eigen_row()); };
    auto csc_mm_eigen = [p, eigen_mm] { eigen_mm(p->eigen_col()); };
    check_agreement("mm CSR" + suffix, k, k.c, csr_mm, csr_mm_eigen);
    check_agreement("mm CSC" + suffix, k, k.c, csc_mm, csc_mm_eigen);
    add("mm_CSR" + suffix, k, false, nnz, mm_bytes, false, loop(csr_mm));
    add("mm_CSR" + suffix, k, true, nnz, mm_bytes, false, loop(csr_mm_eigen));
    add("mm_CSC" + suffix, k, false, nnz, mm_bytes, false, loop(csc_mm));
    add("mm_CSC" + suffix, k, true, nnz, mm_bytes, false, loop(csc_mm_eigen));
  }
}

void register_solves(Case &k) {
  const double m = k.low.m, nnz = k.low.nnz();
  const double sv_bytes = row_bytes(k.low) + 16.0 * m;
  Case *p = &k;

  auto sv_csc = [p] {
    DCSC_struct l = p->low_csc();
    c_dussvLD_CSC(blas_no_trans, 1.0, &l, p->work.data(), 1);
  };
  auto sv_csc_eigen = [p] {
    Vec x(p->work.data(), p->low.m);
    p->eigen_low_col().triangularView<Eigen::Lower>().solveInPlace(x);
  };
  auto sv_csr = [p] {
    DCSR_struct l = p->low_csr();
    c_dussvLD_CSR(blas_no_trans, 1.0, &l, p->work.data(), 1);
  };
  auto sv_csr_eigen = [p] {
    Vec x(p->work.data(), p->low.m);
    p->eigen_low_row().triangularView<Eigen::Lower>().solveInPlace(x);
  };
  auto solves = [p](auto f) {
    return [p, f](benchmark::State &s) { timed_solves(s, p->rhs, p->work, f); };
  };
  auto with_rhs = [p](auto f) {
    return [p, f] {
      std::copy(p->rhs.begin(), p->rhs.end(), p->work.begin());
      f();
    };
  };
  check_agreement("sv LD CSC", k, k.work, with_rhs(sv_csc),
                  with_rhs(sv_csc_eigen));
  check_agreement("sv LD CSR", k, k.work, with_rhs(sv_csr),
                  with_rhs(sv_csr_eigen));
  add("sv_LD_CSC", k, false, nnz, sv_bytes, true, solves(sv_csc));
  add("sv_LD_CSC", k, true, nnz, sv_bytes, true, solves(sv_csc_eigen));
  add("sv_LD_CSR", k, false, nnz, sv_bytes, true, solves(sv_csr));
  add("sv_LD_CSR", k, true, nnz, sv_bytes, true, solves(sv_csr_eigen));

  const double sm_bytes = row_bytes(k.low) + kRhs * 16.0 * m;
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    const std::string suffix = col ? "_col" : "_row";
    auto sm = [p, order, col] {
      DCSC_struct l = p->low_csc();
      c_dussmLD_CSC(order, blas_no_trans, 1.0, &l, kRhs, p->work.data(),
                    col ? p->low.m : kRhs);
    };
    auto sm_eigen = [p, col] {
      const auto tri = p->eigen_low_col().triangularView<Eigen::Lower>();
      if (col) {
        BlkCol x(p->work.data(), p->low.m, kRhs);
        tri.solveInPlace(x);
      } else {
        BlkRow x(p->work.data(), p->low.m, kRhs);
        tri.solveInPlace(x);
      }
    };
    auto block_solves = [p](auto f) {
      return [p, f](benchmark::State &s) {
        timed_solves(s, p->rhs_block, p->work, f);
      };
    };
    auto with_block = [p](auto f) {
      return [p, f] {
        std::copy(p->rhs_block.begin(), p->rhs_block.end(), p->work.begin());
        f();
      };
    };
    check_agreement("sm LD CSC" + suffix, k, k.work, with_block(sm),
                    with_block(sm_eigen));
    add("sm_LD_CSC" + suffix, k, false, nnz, sm_bytes, true, block_solves(sm));
    add("sm_LD_CSC" + suffix, k, true, nnz, sm_bytes, true,
        block_solves(sm_eigen));
  }
}


// --- threads -------------------------------------------------------------------
// The second table: our kernels at one thread and at all threads, Eigen at
// all threads, wall-clock medians (CPU time would add the threads up).
// Results are the same bits at every count; what changes is the time.
int g_all = 1;  // the OpenMP runtime's thread count at start

struct ThreadRow {
  std::string kernel, matrix;
  double nnz, bytes;
  bool eigen;  // Eigen runs at all threads too
};
std::vector<ThreadRow> g_thread_rows;

std::string thread_key(const std::string &kernel, const std::string &matrix,
                       const char *who, int threads) {
  return "T/" + kernel + "/" + matrix + "/" + who + "@" +
         std::to_string(threads);
}

// Registers `body` (a benchmark function) at `threads` threads, wall clock.
template <class F>
void add_timed(const std::string &name, int threads, bool manual, F body) {
  auto *b = benchmark::RegisterBenchmark(
      name.c_str(), [body, threads](benchmark::State &s) {
        use_threads(threads);
        body(s);
      });
  b->Unit(benchmark::kMicrosecond);
  if (manual)
    b->UseManualTime();
  else
    b->UseRealTime();
}

// ours@1, ours@all and, when given, Eigen@all for one kernel and matrix.
template <class Ours, class Peer>
void add_thread_row(const std::string &kernel, const Case &k, double bytes,
                    bool manual, Ours ours, Peer *eigen) {
  g_thread_rows.push_back({kernel, k.name, double(k.a.nnz()), bytes, eigen != nullptr});
  add_timed(thread_key(kernel, k.name, "ours", 1), 1, manual, ours);
  add_timed(thread_key(kernel, k.name, "ours", g_all), g_all, manual, ours);
  if (eigen) add_timed(thread_key(kernel, k.name, "eigen", g_all), g_all, manual, *eigen);
}

void register_threads(Case &k) {
  Case *p = &k;
  k.rhs_many = random_vector(std::size_t(k.a.m) * kManyRhs, 5);
  k.work_many.assign(k.rhs_many.size(), 0.0);
  auto loop = [](auto f) {
    return [f](benchmark::State &s) {
      for (auto _ : s) f();
    };
  };
  const double vec_bytes = 8.0 * k.a.n + 16.0 * k.a.m;
  auto csr_mv = loop([p] {
    DCSR_struct a = p->csr();
    c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  });
  auto csr_mv_eigen = loop([p] {
    Vec y(p->y.data(), p->a.m);
    y.noalias() = p->eigen_row() * Vec(p->x.data(), p->a.n);
  });
  add_thread_row("mv CSR", k, row_bytes(k.a) + vec_bytes, false, csr_mv,
                 &csr_mv_eigen);
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    auto mm = loop([p, order, col] {
      DCSR_struct a = p->csr();
      c_dusmm_CSR(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(),
                  col ? p->a.n : kRhs, 0.0, p->c.data(), col ? p->a.m : kRhs);
    });
    auto mm_eigen = loop([p, col] {
      if (col) {
        BlkCol c(p->c.data(), p->a.m, kRhs);
        c.noalias() = p->eigen_row() * BlkCol(p->b.data(), p->a.n, kRhs);
      } else {
        BlkRow c(p->c.data(), p->a.m, kRhs);
        c.noalias() = p->eigen_row() * BlkRow(p->b.data(), p->a.n, kRhs);
      }
    });
    add_thread_row(col ? "mm CSR col" : "mm CSR row", k,
                   row_bytes(k.a) + kRhs * vec_bytes, false, mm, &mm_eigen);
    for (int rhs : {kRhs, kManyRhs}) {
      std::vector<double> &from = rhs == kRhs ? k.rhs_block : k.rhs_many;
      std::vector<double> &work = rhs == kRhs ? k.work : k.work_many;
      auto sm = [p, order, col, rhs, &from, &work](benchmark::State &s) {
        timed_solves(
            s, from, work,
            [p, order, col, rhs, &work] {
              DCSC_struct l = p->low_csc();
              c_dussmLD_CSC(order, blas_no_trans, 1.0, &l, rhs, work.data(),
                            col ? p->low.m : rhs);
            },
            wall_seconds);
      };
      add_thread_row(std::string(col ? "sm LD CSC col" : "sm LD CSC row") +
                         (rhs == kRhs ? "" : " k32"),
                     k, row_bytes(k.low) + rhs * 16.0 * k.low.m, true, sm,
                     static_cast<decltype(sm) *>(nullptr));
    }
  }
  auto convert = loop([p] {
    DCOO_struct a = p->coo();
    SPARSEMAT_double_CSR h = DCOO_2_DCSR(&a);
    benchmark::DoNotOptimize(h);
    if (h) {
      std::free(h->val_);
      std::free(h->indx_);
      std::free(h->pntrb_);
      destroy_DCSR(h);
    }
  });
  add_thread_row("COO to CSR", k, 0.0, false, convert,
                 static_cast<decltype(convert) *>(nullptr));
}

// Where a second thread starts to pay: c_dusmv_CSR on small banded matrices
// (about 10 entries per row, in cache) at one and at all threads (the kernel
// chooses), next to a plain row-parallel loop made to use all threads at
// every size.
std::vector<std::unique_ptr<Case>> g_small;

void plain_rows(const Case &k, int threads) {
  const Csr &a = k.a;
  const double *x = k.x.data();
  double *y = const_cast<double *>(k.y.data());
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
  for (int i = 0; i < a.m; ++i) {
    double t = 0.0;
    for (int j = a.ptr[i]; j < a.ptr[i + 1]; ++j)
      t = t + x[a.idx[j]] * a.val[j];
    y[i] = t;
  }
  (void)threads;
}

void register_threshold(Case &k) {
  Case *p = &k;
  auto ours = [p](benchmark::State &s) {
    for (auto _ : s) {
      DCSR_struct a = p->csr();
      c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
    }
  };
  for (int t : {1, g_all}) {
    add_timed(thread_key("threshold", k.name, "ours", t), t, false, ours);
    add_timed(thread_key("threshold", k.name, "plain", t), t, false,
              [p, t](benchmark::State &s) {
                for (auto _ : s) plain_rows(*p, t);
              });
  }
}

// a[i] = b[i] + s*c[i] split evenly among `threads` threads.
void triad_threads(benchmark::State &state, int threads);

// --- how free the cores were ------------------------------------------------------
// CPU ticks of every process (busy) and of this one, from /proc.
struct Ticks {
  double busy = 0, self = 0, wall = 0;
};
Ticks read_ticks() {
  Ticks t;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double v[8] = {};
  stat >> cpu;
  for (double &e : v) stat >> e;
  t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];  // all but idle, iowait
  std::ifstream self("/proc/self/stat");
  std::string field;
  for (int i = 1; i <= 15 && self >> field; ++i)
    if (i == 14 || i == 15) t.self += std::stod(field);
  t.wall = wall_seconds() * double(sysconf(_SC_CLK_TCK));
  return t;
}

// Mean time, in ns, for a value to go from one thread to another through one
// cache line and back (100000 round trips, or as many as half a second
// allows when the cores are shared): what it costs to move data from one
// core's caches to the other's. The more it costs, the less a split of work
// over data that one core holds in its caches can gain; on virtual machines
// it changes with where the host places the two cores. 0 when two threads
// cannot be had.
double line_round_trip_ns() {
  double ns = 0.0;
#ifdef _OPENMP
  constexpr int kTrips = 100000, kStop = -1;
  alignas(64) std::atomic<int> ball{0};
#pragma omp parallel num_threads(2)
  if (omp_get_num_threads() == 2) {
    if (omp_get_thread_num() == 0) {
      const double t0 = wall_seconds();
      int i = 0;
      for (; i < kTrips && (i % 64 != 0 || wall_seconds() - t0 < 0.5); ++i) {
        ball.store(2 * i + 1, std::memory_order_release);
        while (ball.load(std::memory_order_acquire) != 2 * i + 2) {
        }
      }
      ns = i > 0 ? (wall_seconds() - t0) * 1e9 / i : 0.0;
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

// What the probes found of the cores: the arithmetic each gets done, alone
// and with the others, and the round trip of a cache line to the second.
struct SecondCore {
  CoreSpeeds speeds;
  double round_trip_ns;
};

SecondCore probe_second_core() { return {probe_core_speeds(), line_round_trip_ns()}; }

// a[i] = b[i] + s*c[i] over arrays far larger than the caches; 24 bytes
// moved per element, as STREAM counts them.
constexpr std::size_t kTriadLength = std::size_t(1) << 24;
std::vector<double> g_ta, g_tb, g_tc;

void triad(benchmark::State &state) {
  double *a = g_ta.data();
  const double *b = g_tb.data(), *c = g_tc.data();
  const double s = 3.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTriadLength; ++i) a[i] = b[i] + s * c[i];
    benchmark::ClobberMemory();
  }
}

void triad_threads(benchmark::State &state, int threads) {
  double *a = g_ta.data();
  const double *b = g_tb.data(), *c = g_tc.data();
  const double s = 3.0;
  const long n = long(kTriadLength);
  for (auto _ : state) {
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
    benchmark::ClobberMemory();
  }
  (void)threads;
}

// Console output as usual, and the median time of every benchmark kept for
// the table: CPU time, or for the solves the thread CPU time of the solve
// alone (reported as their manual time).
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
        continue;
      const bool manual = run.run_name.time_type == "manual_time";
      const double t =
          manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      const double ns = t * 1e9 /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A lone run (no repetitions) stands for its own median.
      if (run.run_type == Run::RT_Aggregate ||
          !g_median_ns.count(run.run_name.function_name))
        g_median_ns[run.run_name.function_name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_table() {
  const auto triad_it = g_median_ns.find("triad");
  const double triad_gbs =
      triad_it == g_median_ns.end() ? 0.0 : 24.0 * kTriadLength / triad_it->second;
  std::printf("\nMedians of CPU time. GB/s counts compulsory traffic; "
              "triad: %.1f GB/s\n",
              triad_gbs);
  std::printf("%-14s %-10s %9s %7s %6s %9s %7s %6s %7s\n", "kernel", "matrix",
              "ns/nz", "GB/s", "triad", "Eigen", "GB/s", "triad", "ours/E");
  auto fmt_row = [&](const Entry &e, double ns, char *out) {
    const double gbs = e.bytes / ns;
    if (triad_gbs > 0)
      std::sprintf(out, "%9.3f %7.1f %6.2f", ns / e.nnz, gbs, gbs / triad_gbs);
    else
      std::sprintf(out, "%9.3f %7.1f %6s", ns / e.nnz, gbs, "-");
  };
  for (const std::string &row : g_order) {
    const std::string label = row.substr(0, row.find('|'));
    const std::string matrix = row.substr(row.find('|') + 1);
    std::string key = label;
    std::replace(key.begin(), key.end(), ' ', '_');
    key += "/" + matrix;
    const auto ours = g_median_ns.find(key + "/ours");
    const auto peer = g_median_ns.find(key + "/eigen");
    if (ours == g_median_ns.end() && peer == g_median_ns.end()) continue;
    char a[64] = "        -       -      -", b[64] = "        -       -      -",
         r[32] = "      -";
    if (ours != g_median_ns.end())
      fmt_row(g_entries[key + "/ours"], ours->second, a);
    if (peer != g_median_ns.end())
      fmt_row(g_entries[key + "/eigen"], peer->second, b);
    if (ours != g_median_ns.end() && peer != g_median_ns.end())
      std::sprintf(r, "%7.2f", ours->second / peer->second);
    std::string extra;
    if (label == "mv COO") {  // the coordinate product against our CSR one
      const auto csr = g_median_ns.find("mv_CSR/" + matrix + "/ours");
      if (ours != g_median_ns.end() && csr != g_median_ns.end()) {
        char s[48];
        std::sprintf(s, "  ours/our CSR %.2f", ours->second / csr->second);
        extra = s;
      }
    }
    std::printf("%-14s %-10s %s %s %s%s\n", label.c_str(), matrix.c_str(), a,
                b, r, extra.c_str());
  }
  std::printf("(mv COO's Eigen column is Eigen's CSR product.)\n");
}


void print_thread_tables(SecondCore before, SecondCore after, double others_cores) {
  auto med = [](const std::string &key) {
    const auto it = g_median_ns.find(key);
    return it == g_median_ns.end() ? 0.0 : it->second;
  };
  std::printf("\nThreads: %d. Wall-clock medians.\n", g_all);
  print_core_speeds(before.speeds, after.speeds);
  std::printf("Other processes kept %.2f cores busy on average during the run.\n", others_cores);
  if (before.round_trip_ns > 0 && after.round_trip_ns > 0)
    std::printf("A cache line to the second core and back: %.0f ns before the run,"
                " %.0f after (the dearer, the less a split of work over data in one"
                " core's caches gains).\n",
                before.round_trip_ns, after.round_trip_ns);
  else
    std::printf("A cache line to the second core and back: not measured (two threads"
                " could not be had).\n");
  const double tri1 = med("T/triad@1"), triN = med("T/triad@" + std::to_string(g_all));
  const double gb1 = tri1 > 0 ? 24.0 * kTriadLength / tri1 : 0.0;
  const double gbN = triN > 0 ? 24.0 * kTriadLength / triN : 0.0;
  std::printf("triad: %.1f GB/s at 1 thread, %.1f GB/s at %d\n", gb1, gbN, g_all);
  std::printf("%-14s %-10s %9s %9s %7s %9s %8s %8s\n", "kernel", "matrix",
              "us@1", "us@all", "speedup", "Eigen@all", "ours/E", "triad@all");
  for (const ThreadRow &r : g_thread_rows) {
    const double one = med(thread_key(r.kernel, r.matrix, "ours", 1));
    const double all = med(thread_key(r.kernel, r.matrix, "ours", g_all));
    const double peer = med(thread_key(r.kernel, r.matrix, "eigen", g_all));
    char e[16] = "        -", q[16] = "       -", t[16] = "       -";
    if (peer > 0) std::sprintf(e, "%9.1f", peer / 1e3);
    if (peer > 0 && all > 0) std::sprintf(q, "%8.2f", all / peer);
    if (r.bytes > 0 && all > 0 && gbN > 0)
      std::sprintf(t, "%8.2f", r.bytes / all / gbN);
    std::printf("%-14s %-10s %9.1f %9.1f %7.2f %s %s %s\n", r.kernel.c_str(),
                r.matrix.c_str(), one / 1e3, all / 1e3,
                all > 0 ? one / all : 0.0, e, q, t);
  }
  std::printf("(ours/E: our time at all threads over Eigen's; below 1 is "
              "faster. triad@all: our GB/s at all threads over the triad's.)\n");
  std::printf("\nWhere a second thread pays, c_dusmv_CSR (the kernel chooses)"
              " and a plain row loop (always all threads), us:\n");
  std::printf("%-10s %8s %9s %9s %9s %9s\n", "matrix", "entries", "ours@1",
              "ours@all", "plain@1", "plain@all");
  for (const auto &k : g_small)
    std::printf("%-10s %8d %9.2f %9.2f %9.2f %9.2f\n", k->name.c_str(),
                k->a.nnz(), med(thread_key("threshold", k->name, "ours", 1)) / 1e3,
                med(thread_key("threshold", k->name, "ours", g_all)) / 1e3,
                med(thread_key("threshold", k->name, "plain", 1)) / 1e3,
                med(thread_key("threshold", k->name, "plain", g_all)) / 1e3);
}
}  // namespace

int main(int argc, char **argv) {
  if (!initialize_with_defaults(argc, argv,
                                {"--benchmark_min_time=0.05", "--benchmark_repetitions=9",
                                 "--benchmark_report_aggregates_only=true",
                                 "--benchmark_enable_random_interleaving=true"}))
    return 1;

#ifdef _OPENMP
  g_all = omp_get_max_threads();
#endif
  g_ta.assign(kTriadLength, 0.0);
  g_tb = random_vector(kTriadLength, 11);
  g_tc = random_vector(kTriadLength, 12);
  benchmark::RegisterBenchmark("triad", triad)->Unit(benchmark::kMicrosecond);
  for (int t : {1, g_all})
    add_timed("T/triad@" + std::to_string(t), t, false,
              [t](benchmark::State &s) { triad_threads(s, t); });

  std::vector<std::unique_ptr<Case>> cases;
  cases.push_back(make_case("band1M", random_rows(1000000, 10, 32, 1), 100));
  cases.push_back(make_case("rand200k", random_rows(200000, 50, -1, 2), 200));
  cases.push_back(make_case("lap1000", laplacian(1000), 300));
  cases.push_back(make_case("cache5k", random_rows(5000, 10, -1, 3), 400));
  const char *real[] = {"watt_2", "olm500", "lund_a", "494_bus"};
  for (const char *name : real) {
    Csr a;
    const std::string path = std::string(SK_MATRIX_DIR) + "/" + name + ".mtx";
    if (read_matrix_market(path, a) && a.nnz() >= 1000)
      cases.push_back(make_case(name, std::move(a), 500));
  }
  for (auto &k : cases) {
    register_products(*k);
    register_solves(*k);
  }
  for (std::size_t i = 0; i < 4; ++i) register_threads(*cases[i]);
  for (int n : {200, 400, 800, 1600, 3200, 6400, 12800}) {
    g_small.push_back(make_case("small" + std::to_string(n),
                                random_rows(n, 10, 32, 7), 600));
    register_threshold(*g_small.back());
  }

  const SecondCore before = probe_second_core();
  const Ticks start = read_ticks();
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const Ticks end = read_ticks();
  const SecondCore after = probe_second_core();
  print_table();
  const double others =
      (end.busy - start.busy - (end.self - start.self)) / (end.wall - start.wall);
  print_thread_tables(before, after, std::max(0.0, others));
  return 0;
}
