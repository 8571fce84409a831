// Any thread count, the same bits.
//
// Every threaded kernel runs at 1, 2, 3, 4 and 7 threads over matrices large
// enough to be shared out (several times the work below which a call stays
// on one thread), with rows of unsorted column numbers and of varied length,
// and must give the one-thread bits each time; so must its 64-bit twin, the
// bits of the 32-bit kernel. The CSR products are also
// checked against sums taken here in storage order, the order they promise,
// both for short rows and for rows averaging more than sixteen entries,
// which are summed four rows at a time. Each call's record tells whether it
// ran on a team, so a kernel whose team never starts fails here too.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "detail/threads.h"
#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/random_lines.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using sktest::Compressed;
using sktest::Lines;
using sktest::random_block;
using sktest::random_lines;

const int kThreadCounts[] = {2, 3, 4, 7};

// Restores the runtime's thread count when a test ends.
struct ThreadCount {
  ~ThreadCount() { sparsekern_set_num_threads(0); }
};

// Every shared-out job of a call shares its work out, however slow the
// machine (see set_slow_job_backoff), until the end of the scope.
struct NoSlowJobBackoff {
  NoSlowJobBackoff() { sparsekern::detail::set_slow_job_backoff(false); }
  ~NoSlowJobBackoff() { sparsekern::detail::set_slow_job_backoff(true); }
  NoSlowJobBackoff(const NoSlowJobBackoff &) = delete;
  NoSlowJobBackoff &operator=(const NoSlowJobBackoff &) = delete;
};

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

using sparsekern::detail::last_call;

// Runs `kernel` (which fills its result from fixed inputs) at one thread and
// at each thread count; every result must have the one-thread bits, and the
// call must have run on a team of several threads exactly when `shared` (in
// a build with OpenMP), its pieces taken from a shared counter. Returns the
// one-thread result.
std::vector<double> same_for_every_count(
    const std::function<std::vector<double>()> &kernel, const char *what,
    bool shared = true) {
  ThreadCount restore;
  NoSlowJobBackoff steady;
  sparsekern_set_num_threads(1);
  const std::vector<double> one = kernel();
  for (int n : kThreadCounts) {
    sparsekern_set_num_threads(n);
    last_call().team = 0;
    last_call().pieces = 0;
    EXPECT_TRUE(same_bits(kernel(), one)) << what << " at " << n << " threads";
#ifdef _OPENMP
    EXPECT_EQ(last_call().team > 1, shared)
        << what << " at " << n << " threads ran on " << last_call().team;
    // Shared out from a counter, in at least a piece per thread.
    if (shared) {
      EXPECT_GE(last_call().pieces, last_call().team)
          << what << " at " << n << " threads";
    }
#else
    (void)shared;
#endif
  }
  return one;
}

// same_for_every_count for a kernel and its 64-bit twin, which must give the
// same bits as the kernel. Returns the kernel's one-thread result.
std::vector<double> same_for_every_count_and_width(
    const std::function<std::vector<double>()> &kernel,
    const std::function<std::vector<double>()> &twin, const char *what,
    bool shared = true) {
  const std::vector<double> one = same_for_every_count(kernel, what, shared);
  EXPECT_TRUE(same_bits(same_for_every_count(twin, what, shared), one))
      << what << ": the 64-bit twin gives other bits";
  return one;
}

// --- the thread count and the decision to share out -------------------------

TEST(ThreadCount, SetThenGiveBackToTheRuntime) {
  ThreadCount restore;
#ifdef _OPENMP
  const int runtime = omp_get_max_threads();
  sparsekern_set_num_threads(3);
  EXPECT_EQ(sparsekern_get_num_threads(), 3);
  sparsekern_set_num_threads(0);
  EXPECT_EQ(sparsekern_get_num_threads(), runtime);
  omp_set_num_threads(5);
  EXPECT_EQ(sparsekern_get_num_threads(), 5);
  sparsekern_set_num_threads(-2);
  EXPECT_EQ(sparsekern_get_num_threads(), 5);
  omp_set_num_threads(runtime);
#else
  sparsekern_set_num_threads(3);
  EXPECT_EQ(sparsekern_get_num_threads(), 1);
#endif
}

// Small calls, calls with one piece of work and calls from inside a
// parallel region stay on one thread; large ones get the count, at most one
// thread per kMinWorkPerThread units and per piece.
TEST(ThreadCount, SmallNestedAndIndivisibleCallsStayOnOneThread) {
  using sparsekern::detail::kMinWorkPerThread;
  using sparsekern::detail::threads_for;
  ThreadCount restore;
  sparsekern_set_num_threads(4);
  EXPECT_EQ(threads_for(2 * kMinWorkPerThread - 1, 1000), 1);
  EXPECT_EQ(threads_for(1e9, 1), 1);
#ifdef _OPENMP
  EXPECT_EQ(threads_for(2 * kMinWorkPerThread, 1000), 2);
  EXPECT_EQ(threads_for(1e9, 1000), 4);
  EXPECT_EQ(threads_for(1e9, 3), 3);
  int inside = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    inside = threads_for(1e9, 1000);
  }
  EXPECT_EQ(inside, 1);
#else
  EXPECT_EQ(threads_for(1e9, 1000), 1);
#endif
}

// Runs split by weight cover every line once, in order, for any count.
TEST(ThreadCount, WeightedRunsCoverEveryLineOnce) {
  using sparsekern::detail::weighted_split;
  const int ends[] = {0, 0, 9, 9, 10, 40, 40, 41};  // lines 0 .. 7, from 0
  const int begins[] = {0};
  for (int parts : {1, 2, 3, 7, 11}) {
    int previous = 0;
    EXPECT_EQ(weighted_split(begins, ends, 8, 0, parts), 0);
    for (int t = 1; t <= parts; ++t) {
      const int at = weighted_split(begins, ends, 8, t, parts);
      EXPECT_GE(at, previous) << parts << " parts, part " << t;
      previous = at;
    }
    EXPECT_EQ(previous, 8);
  }
  // Two parts: the line of 30 entries (5) ends the first half of 49 weight.
  EXPECT_EQ(weighted_split(begins, ends, 8, 1, 2), 5);
}

// --- CSR products ---------------------------------------------------------

struct RowCase {
  const char *name;
  int n, per_line;
  bool one_based;
  int rows_at_once;  // rows the vector product sums together
};
// 2500 x 2500 averaging 24 per row: the four-rows-at-once path; 9000 x 9000
// averaging 5: one row at a time. Beyond the caches' share (over 4 MB of
// entries) rows go one at a time asking for their entries ahead: 3000 rows
// of 0 to 400 entries (many rows walked in several steps) and 60000 short
// rows counted from 1.
const RowCase kRowCases[] = {{"long rows", 2500, 24, false, 4},
                             {"long rows, one-based", 2500, 24, true, 4},
                             {"short rows", 9000, 5, false, 1},
                             {"long rows from memory", 3000, 200, false, 1},
                             {"short rows from memory, one-based", 60000, 8, true, 1}};

Compressed row_matrix(const RowCase &c) {
  Compressed a = random_lines(c.n, c.per_line, Lines::any, 21, true);
  return c.one_based ? sktest::one_based(a) : a;
}

// y <- alpha*A*x + beta*y summed in storage order, as c_dusmv_CSR promises
// (y[i]*beta + t, t from 0), or as c_dusmm_CSR does for each column (t from
// beta*y[i]: 0 when beta is 0, y[i] when it is 1).
std::vector<double> storage_order_mv(const Compressed &a, double alpha,
                                     const std::vector<double> &x, double beta,
                                     std::vector<double> y,
                                     bool block = false) {
  for (int i = 0; i < a.n; ++i) {
    double t = !block ? 0.0 : beta == 0.0 ? 0.0 : beta == 1.0 ? y[i] : beta * y[i];
    for (int j = a.ptr[i] - a.base; j < a.ptr[i + 1] - a.base; ++j)
      t = t + (alpha * x[a.idx[j] - a.base]) * a.val[j];
    y[i] = block ? t : y[i] * beta + t;
  }
  return y;
}

TEST(Threads, CsrVectorProduct) {
  for (const RowCase &c : kRowCases)
    for (double alpha : {0.7, 1.0})
      for (double beta : {-1.9, 0.0}) {
        SCOPED_TRACE(testing::Message() << c.name << " alpha=" << alpha
                                        << " beta=" << beta);
        Compressed a = row_matrix(c);
        DCSR_struct A = sktest::csr(a);
        DCSR_struct_64 A64 = sktest::csr64(a);
        std::vector<double> x = random_block(c.n, 1), y0 = random_block(c.n, 2);
        const std::vector<double> y = same_for_every_count_and_width(
            [&] {
              std::vector<double> y = y0;
              last_call().rows_at_once = 0;
              c_dusmv_CSR(blas_no_trans, alpha, &A, x.data(), 1, beta,
                          y.data(), 1);
              EXPECT_EQ(last_call().rows_at_once, c.rows_at_once);
              if (last_call().team > 1) {  // a slowed thread's rows go to others
                EXPECT_GT(last_call().pieces, last_call().team);
              }
              return y;
            },
            [&] {
              std::vector<double> y = y0;
              c_dusmv_CSR_64(blas_no_trans, alpha, &A64, x.data(), 1, beta,
                             y.data(), 1);
              return y;
            },
            "c_dusmv_CSR");
        EXPECT_TRUE(sktest::exactly_equal(y, storage_order_mv(a, alpha, x, beta, y0)));
      }
}

// Column p of C <- alpha*A*B + beta*C, by the storage-order sums above.
TEST(Threads, CsrBlockProductBothOrders) {
  const int k = 11;  // a panel of 8, one of 2, one of 1
  for (const RowCase &c : kRowCases)
    for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
      SCOPED_TRACE(testing::Message() << c.name << " order=" << order);
      Compressed a = row_matrix(c);
      DCSR_struct A = sktest::csr(a);
      DCSR_struct_64 A64 = sktest::csr64(a);
      const double alpha = -1.5, beta = 0.5;
      const int ld = order == blas_colmajor ? c.n + 1 : k + 1;
      const std::size_t size = std::size_t(c.n + 1) * (k + 1);
      std::vector<double> B = random_block(size, 3), C0 = random_block(size, 4);
      const std::vector<double> C = same_for_every_count_and_width(
          [&] {
            std::vector<double> C = C0;
            c_dusmm_CSR(order, blas_no_trans, k, alpha, &A, B.data(), ld, beta,
                        C.data(), ld);
            return C;
          },
          [&] {
            std::vector<double> C = C0;
            c_dusmm_CSR_64(order, blas_no_trans, k, alpha, &A64, B.data(), ld,
                           beta, C.data(), ld);
            return C;
          },
          "c_dusmm_CSR");
      const auto at = [&](int r, int p) {
        return order == blas_colmajor ? std::size_t(p) * ld + r
                                      : std::size_t(r) * ld + p;
      };
      for (int p = 0; p < k; ++p) {
        std::vector<double> x(c.n), y(c.n), got(c.n);
        for (int r = 0; r < c.n; ++r) {
          x[r] = B[at(r, p)];
          y[r] = C0[at(r, p)];
          got[r] = C[at(r, p)];
        }
        ASSERT_TRUE(sktest::exactly_equal(
            got, storage_order_mv(a, alpha, x, beta, y, true)))
            << "column " << p;
      }
    }
}

// --- block sparse row products ----------------------------------------------

TEST(Threads, BlockRowProducts) {
  const int nb = 3, Mnb = 1500, k = 5;
  Compressed pattern = random_lines(Mnb, 6, Lines::any, 31, true);
  std::vector<double> val = random_block(pattern.idx.size() * nb * nb, 5);
  DBSR_struct A{};
  A.nb_ = nb;
  A.Mnb_ = A.Nnb_ = Mnb;
  A.val_ = val.data();
  A.indx_ = pattern.idx.data();
  A.pntrb_ = pattern.ptr.data();
  A.pntre_ = pattern.ptr.data() + 1;
  const DCSR_struct_64 wide = sktest::csr64(pattern);
  DBSR_struct_64 A64{};
  A64.nb_ = nb;
  A64.Mnb_ = A64.Nnb_ = Mnb;
  A64.val_ = val.data();
  A64.indx_ = wide.indx_;
  A64.pntrb_ = wide.pntrb_;
  A64.pntre_ = wide.pntre_;
  const int n = nb * Mnb;
  std::vector<double> x = random_block(n * 2, 6), y0 = random_block(n * 2, 7);
  same_for_every_count_and_width(
      [&] {
        std::vector<double> y = y0;
        c_dusmv_BSR(blas_no_trans, 0.7, &A, x.data(), 2, -0.5, y.data(), 2);
        return y;
      },
      [&] {
        std::vector<double> y = y0;
        c_dusmv_BSR_64(blas_no_trans, 0.7, &A64, x.data(), 2, -0.5, y.data(),
                       2);
        return y;
      },
      "c_dusmv_BSR");
  std::vector<double> B = random_block(std::size_t(n) * k, 8),
                      C0 = random_block(std::size_t(n) * k, 9);
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const int ld = order == blas_colmajor ? n : k;
    same_for_every_count_and_width(
        [&] {
          std::vector<double> C = C0;
          c_dusmm_BSR(order, blas_no_trans, k, 1.3, &A, B.data(), ld, 0.25,
                      C.data(), ld);
          return C;
        },
        [&] {
          std::vector<double> C = C0;
          c_dusmm_BSR_64(order, blas_no_trans, k, 1.3, &A64, B.data(), ld,
                         0.25, C.data(), ld);
          return C;
        },
        order == blas_colmajor ? "c_dusmm_BSR column-major"
                               : "c_dusmm_BSR row-major");
  }
}

// --- many right-hand sides ----------------------------------------------------

using Solve = void (*)(blas_order_type, blas_trans_type, double, void *, int,
                       double *, int);

TEST(Threads, ManyRightHandSideSolves) {
  const int n = 1500, k = 40;  // a row-major run of 32 columns and one of 8
  Compressed lower = random_lines(n, 5, Lines::lower_diag_last, 41, true);
  Compressed upper = random_lines(n, 5, Lines::upper_diag_first, 42, true);
  DCSR_struct lower_rows = sktest::csr(lower), upper_rows = sktest::csr(upper);
  DCSC_struct upper_cols = sktest::csc(lower), lower_cols = sktest::csc(upper);
  DCSR_struct_64 lower_rows64 = sktest::csr64(lower);
  DCSR_struct_64 upper_rows64 = sktest::csr64(upper);
  DCSC_struct_64 upper_cols64 = sktest::csc64(lower);
  DCSC_struct_64 lower_cols64 = sktest::csc64(upper);
  using Run = std::function<void(blas_order_type, blas_trans_type, double *, int)>;
  struct Kernel {
    const char *name;
    Run run, run64;  // the kernel and its 64-bit twin
  };
  const double alpha = -0.75;
  const Kernel kernels[] = {
      {"LD_CSR", [&](auto o, auto t, double *b, int ld) { c_dussmLD_CSR(o, t, alpha, &lower_rows, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmLD_CSR_64(o, t, alpha, &lower_rows64, k, b, ld); }},
      {"LU_CSR", [&](auto o, auto t, double *b, int ld) { c_dussmLU_CSR(o, t, alpha, &lower_rows, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmLU_CSR_64(o, t, alpha, &lower_rows64, k, b, ld); }},
      {"UD_CSR", [&](auto o, auto t, double *b, int ld) { c_dussmUD_CSR(o, t, alpha, &upper_rows, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmUD_CSR_64(o, t, alpha, &upper_rows64, k, b, ld); }},
      {"UU_CSR", [&](auto o, auto t, double *b, int ld) { c_dussmUU_CSR(o, t, alpha, &upper_rows, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmUU_CSR_64(o, t, alpha, &upper_rows64, k, b, ld); }},
      {"LD_CSC", [&](auto o, auto t, double *b, int ld) { c_dussmLD_CSC(o, t, alpha, &lower_cols, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmLD_CSC_64(o, t, alpha, &lower_cols64, k, b, ld); }},
      {"LU_CSC", [&](auto o, auto t, double *b, int ld) { c_dussmLU_CSC(o, t, alpha, &lower_cols, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmLU_CSC_64(o, t, alpha, &lower_cols64, k, b, ld); }},
      {"UD_CSC", [&](auto o, auto t, double *b, int ld) { c_dussmUD_CSC(o, t, alpha, &upper_cols, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmUD_CSC_64(o, t, alpha, &upper_cols64, k, b, ld); }},
      {"UU_CSC", [&](auto o, auto t, double *b, int ld) { c_dussmUU_CSC(o, t, alpha, &upper_cols, k, b, ld); },
                 [&](auto o, auto t, double *b, int ld) { c_dussmUU_CSC_64(o, t, alpha, &upper_cols64, k, b, ld); }},
  };
  // Row-major blocks with rows of 42, which fit in the caches and stay on
  // one thread, and of 360, which do not and are shared out in runs of 32
  // columns, at several alignments (rows of 360 doubles are a whole number
  // of 64-byte lines). Row-major columns go in panels of 32 (the calling
  // thread takes the first run).
  struct Layout {
    blas_order_type order;
    int ld;
    int lead;  // doubles past a 64-byte boundary
    bool shared;
  };
  const Layout layouts[] = {{blas_colmajor, n + 2, 0, true}, {blas_rowmajor, k + 2, 3, false},
                            {blas_rowmajor, 360, 0, true},   {blas_rowmajor, 360, 3, true},
                            {blas_rowmajor, 360, 6, true}};
  const std::vector<double> B0 = random_block(std::size_t(n + 2) * 360, 10);
  for (const Kernel &kernel : kernels)
    for (const Layout &layout : layouts)
      for (blas_trans_type trans : {blas_no_trans, blas_trans}) {
        SCOPED_TRACE(testing::Message() << kernel.name << " order=" << layout.order
                                        << " ld=" << layout.ld << " lead=" << layout.lead
                                        << " trans=" << trans);
        const std::size_t size =
            std::size_t(n + 2) * (layout.order == blas_colmajor ? k : layout.ld);
        const auto solved = [&](const Run &run) {
          return [&] {
            std::vector<double> store(size + 16);
            const auto at = reinterpret_cast<std::uintptr_t>(store.data());
            double *b = store.data() + (64 - at % 64) % 64 / 8 + layout.lead;
            std::copy(B0.begin(), B0.begin() + std::ptrdiff_t(size), b);
            last_call().widest_panel = 0;
            run(layout.order, trans, b, layout.ld);
            if (layout.order == blas_rowmajor) {
              EXPECT_EQ(last_call().widest_panel, 32);
            }
            return std::vector<double>(b, b + size);
          };
        };
        same_for_every_count_and_width(solved(kernel.run), solved(kernel.run64),
                                       kernel.name, layout.shared);
      }
}

// --- conversions -------------------------------------------------------------

// Entries in random order with repeated positions; the compressed arrays
// must be those of a stable sort by row (CSR) or column (CSC).
TEST(Threads, CoordinateConversionsAreStableSorts) {
  const int M = 700, N = 900, nz = 60000;
  std::mt19937 gen(51);
  std::uniform_int_distribution<int> row(0, M - 1), col(0, N - 1);
  for (int prop : {0, 1}) {
    std::vector<int> I(nz), J(nz), order(nz);
    std::vector<double> V(nz);
    for (int e = 0; e < nz; ++e) {
      I[e] = row(gen) + prop;
      J[e] = col(gen) + prop;
      V[e] = e;  // tells entries apart
    }
    DCOO_struct A{M, N, nz, prop, V.data(), I.data(), J.data(), 0};
    std::vector<std::int64_t> I64(I.begin(), I.end()), J64(J.begin(), J.end());
    DCOO_struct_64 A64{M, N, nz, prop, V.data(), I64.data(), J64.data(), 0};
    for (bool rows : {true, false}) {
      SCOPED_TRACE(testing::Message() << (rows ? "CSR" : "CSC") << " prop=" << prop);
      const std::vector<int> &key = rows ? I : J, &other = rows ? J : I;
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return key[a] < key[b]; });
      const int groups = rows ? M : N;
      std::vector<double> want;  // values, then indices, then pointers
      for (int e : order) want.push_back(V[e]);
      for (int e : order) want.push_back(other[e]);
      want.push_back(prop);
      for (int g = 0, e = 0; g < groups; ++g) {
        while (e < nz && key[order[e]] - prop == g) ++e;
        want.push_back(e + prop);
      }
      // The conversion of one width, as a kernel for the checks above.
      const auto converted = [&](auto *coo, auto api) {
        return [&, coo, api] {
          std::vector<double> out;
          auto take = [&](auto *h, int lines) {
            EXPECT_NE(h, nullptr);
            if (!h) return;
            out.insert(out.end(), h->val_, h->val_ + nz);
            out.insert(out.end(), h->indx_, h->indx_ + nz);
            out.push_back(h->pntrb_[0]);
            out.insert(out.end(), h->pntre_, h->pntre_ + lines);
            std::free(h->val_);
            std::free(h->indx_);
            std::free(h->pntrb_);
          };
          if (rows) {
            auto h = api.to_csr(coo);
            take(h, M);
            sktest::destroy_handle(h);
          } else {
            auto h = api.to_csc(coo);
            take(h, N);
            sktest::destroy_handle(h);
          }
          return out;
        };
      };
      const std::vector<double> got = same_for_every_count_and_width(
          converted(&A, sktest::Api<int>{}),
          converted(&A64, sktest::Api<std::int64_t>{}),
          rows ? "DCOO_2_DCSR" : "DCOO_2_DCSC");
      EXPECT_TRUE(sktest::exactly_equal(got, want));
    }
  }
}

// --- a caller's own threads ----------------------------------------------------

// Kernels called from inside the caller's parallel region run on the
// calling thread and give the bits of a call from outside.
TEST(Threads, CallsFromACallersParallelRegion) {
  const RowCase &c = kRowCases[0];
  Compressed a = row_matrix(c);
  DCSR_struct A = sktest::csr(a);
  const std::vector<double> x = random_block(c.n, 1), y0 = random_block(c.n, 2);
  std::vector<double> alone = y0;
  c_dusmv_CSR(blas_no_trans, 0.7, &A, const_cast<double *>(x.data()), 1, 0.5,
              alone.data(), 1);
  std::vector<std::vector<double>> each(3, y0);
  int teams[3] = {};
  ThreadCount restore;
  sparsekern_set_num_threads(4);
#ifdef _OPENMP
#pragma omp parallel for num_threads(3)
#endif
  for (int t = 0; t < 3; ++t) {
    last_call().team = 0;
    c_dusmv_CSR(blas_no_trans, 0.7, &A, const_cast<double *>(x.data()), 1, 0.5,
                each[t].data(), 1);
    teams[t] = last_call().team;
  }
  for (const std::vector<double> &y : each) EXPECT_TRUE(same_bits(y, alone));
  for (int team : teams) EXPECT_EQ(team, 1);
}

// --- the library's threads ------------------------------------------------

#ifdef _OPENMP
using sparsekern::detail::run_threads;
using sparsekern::detail::share_pieces;
using Clock = std::chrono::steady_clock;

// Waits until `ready` holds or 20 seconds have passed; returns ready().
template <class F>
bool wait_for(F ready) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!ready() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return ready();
}

// A piece held up on a helper (as by another process taking its core) does
// not hold up the rest: the caller takes every other piece meanwhile. With
// pieces assigned to threads in advance, the held piece would wait for
// pieces of its own thread and give up after 20 seconds.
TEST(Helpers, AHeldUpPieceDoesNotHoldUpTheRest) {
  constexpr int kPieces = 64;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> taken(kPieces);
  std::atomic<int> done{0};
  std::atomic<bool> held{false}, released{false};
  std::atomic<int> helper_pieces{0};
  last_call() = {};
  share_pieces(2, kPieces, [&](int c) {
    ++taken[c];
    if (std::this_thread::get_id() == caller) {
      if (c == 0) wait_for([&] { return held.load(); });  // a helper has one
    } else {
      ++helper_pieces;
      if (!held.exchange(true))
        released = wait_for([&] { return done.load() == kPieces - 1; });
    }
    ++done;
  });
  EXPECT_EQ(last_call().team, 2);
  EXPECT_EQ(last_call().pieces, kPieces);
  EXPECT_TRUE(held) << "no helper took a piece";
  EXPECT_TRUE(released) << "the caller waited for the held-up piece";
  EXPECT_EQ(helper_pieces, 1);
  for (int c = 0; c < kPieces; ++c) EXPECT_EQ(taken[c], 1) << "piece " << c;
}

// CPU time of a thread, in seconds.
double cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// While one thread holds a piece for 300 ms (asleep, as a thread another
// process keeps from its core does not run), the thread that waits for it
// with nothing left to do sleeps too: it must not take the core that the
// holder needs. The caller holding, then a helper. Each waiter's own CPU
// time is measured (the machine may be busy, a spinning waiter still gets
// tens of milliseconds of it).
TEST(Helpers, ThreadsWaitingForAHeldPieceSleep) {
  ThreadCount restore;
  for (bool caller_holds : {true, false}) {
    SCOPED_TRACE(caller_holds ? "the caller holds" : "a helper holds");
    sparsekern_set_num_threads(2);
    const pthread_t caller = pthread_self();
    pthread_t helper{};
    std::atomic<bool> helper_started{false}, helper_done{false};
    double waiter_cpu = -1;
    share_pieces(2, 2, [&](int) {
      const bool on_caller = pthread_equal(pthread_self(), caller);
      if (!on_caller) {
        helper = pthread_self();
        helper_started = true;
      }
      if (on_caller) {
        // The helper must have its piece (done, if the caller is to hold).
        wait_for([&] { return caller_holds ? helper_done.load() : helper_started.load(); });
        if (caller_holds) {
          const double before = cpu_seconds(helper);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          waiter_cpu = cpu_seconds(helper) - before;
        } else {
          waiter_cpu = cpu_seconds(caller);  // the wait follows this piece
        }
      } else {
        if (!caller_holds) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        helper_done = true;
      }
    });
    EXPECT_EQ(last_call().team, 2);
    EXPECT_TRUE(helper_done);
    if (!caller_holds) waiter_cpu = cpu_seconds(caller) - waiter_cpu;
    EXPECT_GE(waiter_cpu, 0.0);
    EXPECT_LT(waiter_cpu, 0.02) << "seconds of CPU while a piece was held 0.3 s";
  }
}

// A shared-out job far slower than its caller would have been alone (a
// helper held up, as by another process taking its core, while the caller
// has nothing left to do) sends the next shared-out jobs to the caller
// alone, for a while; then they try the helpers again, and one more such
// job sends them back at once. Setting the count tries the helpers at once.
TEST(Helpers, JobsSlowedByAHeldUpHelperRunOnTheCallerForAWhile) {
  ThreadCount restore;
  sparsekern_set_num_threads(2);
  // The helper that takes a piece first holds it 100 ms; the caller's
  // pieces take no time (its first waits until a helper holds one).
  const auto slowed = [] {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> held{false};
    share_pieces(2, 8, [&](int c) {
      if (std::this_thread::get_id() == caller) {
        if (c == 0) wait_for([&] { return held.load(); });
      } else if (!held.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    return last_call().team;
  };
  const auto team_now = [] {  // a quick job's team
    share_pieces(2, 8, [](int) {});
    return last_call().team;
  };
  struct Step {
    const char *what;
    std::function<int()> run;
    int team;
  };
  const Step steps[] = {
      {"the slowed job", slowed, 2},
      {"right after it", team_now, 1},
      {"a while later", [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return team_now();
       }, 2},
      {"one more slowed job", slowed, 2},
      {"right after that", team_now, 1},
      {"after setting the count", [&] {
         sparsekern_set_num_threads(2);
         return team_now();
       }, 2},
  };
  for (const Step &step : steps) EXPECT_EQ(step.run(), step.team) << step.what;
}

// A team's members all run at once (they may wait for each other), thread
// 0 on the caller; pieces run inside a job stay on one thread.
TEST(Helpers, TeamsRunTogetherAndNestedCallsStayOnOneThread) {
  ThreadCount restore;
  sparsekern_set_num_threads(4);
  for (int team : {2, 3, 5}) {
    std::atomic<int> arrived{0}, together{0}, inner{0};
    std::thread::id first;
    last_call() = {};
    run_threads(team, [&](int t, int parts) {
      if (t == 0) first = std::this_thread::get_id();
      ++arrived;
      together += wait_for([&] { return arrived.load() == parts; });
      inner += sparsekern::detail::max_threads();
    });
    EXPECT_EQ(last_call().team, team);
    EXPECT_EQ(together, team);
    EXPECT_EQ(inner, team) << "a call inside a member may use more threads";
    EXPECT_EQ(first, std::this_thread::get_id());
  }
}

// c_dusmv_CSR of a matrix large enough to be shared out, on fixed inputs.
struct SharedProduct {
  const RowCase &c = kRowCases[2];
  Compressed a = row_matrix(c);
  DCSR_struct A = sktest::csr(a);
  const std::vector<double> x = random_block(c.n, 1);
  std::vector<double> operator()() {
    std::vector<double> y(c.n, 0.0);
    c_dusmv_CSR(blas_no_trans, 0.7, &A, const_cast<double *>(x.data()), 1, 0.0,
                y.data(), 1);
    return y;
  }
};

// Several threads of the caller calling at once (as the Python module's
// calls without its lock do): the one-thread bits every time.
TEST(Helpers, ConcurrentCallers) {
  SharedProduct product;
  ThreadCount restore;
  sparsekern_set_num_threads(1);
  const std::vector<double> one = product();
  sparsekern_set_num_threads(2);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) wrong[t] += !same_bits(product(), one);
    });
  for (std::thread &t : callers) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "caller " << t;
}

// A child process made by fork() after the helpers started (they do not
// exist in the child) gets the one-thread bits and a team of its own whose
// members all run.
TEST(Helpers, ForkedChildrenStartTheirOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer refuses threads started after fork()";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the thread sanitizer refuses threads started after fork()";
#endif
#endif
  SharedProduct product;
  ThreadCount restore;
  sparsekern_set_num_threads(1);
  const std::vector<double> one = product();
  sparsekern_set_num_threads(2);
  EXPECT_TRUE(same_bits(product(), one));  // the parent's helpers start
  // A team whose members all meet: both threads run. The fork then finds
  // the helper idle, not still starting (a thread that is still being set
  // up may hold a lock of the address sanitizer's runtime, which does not
  // make fork safe, and the child would wait for it forever).
  const auto meet = [] {
    std::atomic<int> arrived{0};
    run_threads(2, [&](int, int parts) {
      ++arrived;
      while (arrived.load() < parts) std::this_thread::yield();
    });
  };
  meet();
  ASSERT_EQ(last_call().team, 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a team waiting for a helper that does not exist ends here
    last_call() = {};
    const bool same = same_bits(product(), one);
    meet();
    _exit(same && last_call().team == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

}  // namespace
