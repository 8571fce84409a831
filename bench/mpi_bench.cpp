// mpi_bench: the distributed product at 1 and 2 ranks against PETSc's
// MatMult on MPIAIJ matrices built from the same CSR arrays, on band1M and
// rand200k (the kernel benchmark's generated matrices), and the parallel
// read of a 10M-entry Matrix Market file at 1 and 2 ranks against the
// one-process reader on one thread. Launch with two ranks:
//
//   mpirun -n 2 build/bench/bin/mpi_bench        (as root: --allow-run-as-root)
//   mpirun -n 2 build/bench/bin/mpi_bench read   (the read alone)
//
// Every rank runs one thread. The 1-rank figures run on rank 0 while rank 1
// sleeps (it polls for its release every half millisecond, so it takes no
// core). A sample is the time of a batch of calls between two barriers;
// figures are medians of the samples, ours and the peer's taken in turn.
// After each matrix, rank 0 times its 2-rank rows in one process, summed
// whole and as the peer's two partial sums. The core probe rows before and
// after tell what else ran.
#include <mmio/mmio.h>
#include <petscmat.h>
#include <sparsekern/sparsekern.h>
#include <sparsekern_mpi/sparsekern_mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "core_probe.h"
#include "support/generated_matrices.h"

namespace {

constexpr int kDone = 77;

// The kernel benchmark's matrices (zero-based, sorted rows).
using Csr = sktest::Compressed;

int world_rank() {
  int r;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

// Rank 0 alone, or ranks 0 and 1: the communicator, null off it.
MPI_Comm first_ranks(int p) {
  MPI_Comm c;
  MPI_Comm_split(MPI_COMM_WORLD, world_rank() < p ? 0 : MPI_UNDEFINED, world_rank(), &c);
  return c;
}

// Off the communicator: sleep until rank 0 releases this rank.
void idle_until_released() {
  for (int flag = 0; !flag;) {
    MPI_Iprobe(0, kDone, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
    if (!flag) usleep(500);
  }
  int dummy;
  MPI_Recv(&dummy, 1, MPI_INT, 0, kDone, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}
void release_others(int from) {
  int size, dummy = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  for (int q = from; q < size; ++q) MPI_Send(&dummy, 1, MPI_INT, q, kDone, MPI_COMM_WORLD);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds per call of f over a batch, between barriers of comm.
template <class F>
double batch(MPI_Comm comm, int calls, F f) {
  MPI_Barrier(comm);
  const double t0 = MPI_Wtime();
  for (int c = 0; c < calls; ++c) f();
  MPI_Barrier(comm);
  return (MPI_Wtime() - t0) / calls;
}

struct ProductTimes {
  double ours = 0, petsc = 0;
  bool same_bits = false;
  double petsc_rel_diff = 0;
};

ProductTimes time_products(const Csr &a, MPI_Comm comm) {
  int rank, p;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &p);
  const int64_t first = int64_t(a.n) * rank / p, end = int64_t(a.n) * (rank + 1) / p;
  const int rows = int(end - first), k0 = a.ptr[size_t(first)];
  std::vector<int64_t> ptr(size_t(rows) + 1), col(a.idx.begin() + k0, a.idx.begin() + a.ptr[size_t(end)]);
  for (int i = 0; i <= rows; ++i) ptr[size_t(i)] = a.ptr[size_t(first + i)] - k0;
  skm_matrix *A = nullptr;
  if (skm_matrix_from_csr(comm, a.n, a.n, rows, ptr.data(), col.data(), a.val.data() + k0, 0, &A) !=
      SKM_SUCCESS) {
    std::fprintf(stderr, "%s\n", skm_error_message());
    std::exit(1);
  }
  // The peer's matrix from the same arrays (its own copies).
  std::vector<PetscInt> pi(size_t(rows) + 1), pj(col.begin(), col.end());
  for (int i = 0; i <= rows; ++i) pi[size_t(i)] = PetscInt(ptr[size_t(i)]);
  Mat P;
  MatCreateMPIAIJWithArrays(comm, rows, rows, a.n, a.n, pi.data(), pj.data(),
                            a.val.data() + k0, &P);
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> xw(size_t(a.n));
  for (double &v : xw) v = u(gen);
  std::vector<double> x(xw.begin() + first, xw.begin() + end);
  std::vector<double> y(static_cast<size_t>(rows)), yp(static_cast<size_t>(rows));
  Vec vx, vy;
  VecCreateMPIWithArray(comm, 1, rows, a.n, x.data(), &vx);
  VecCreateMPIWithArray(comm, 1, rows, a.n, yp.data(), &vy);

  ProductTimes t;
  // Our bits against the one-process kernel; the peer's distance from them.
  std::vector<double> yw(size_t(a.n), 0.0);
  DCSR_struct h{a.n, a.n, int(a.idx.size()), 0, const_cast<double *>(a.val.data()),
                const_cast<int *>(a.idx.data()), const_cast<int *>(a.ptr.data()),
                const_cast<int *>(a.ptr.data()) + 1, 0};
  c_dusmv_CSR(blas_no_trans, 1.0, &h, xw.data(), 1, 0.0, yw.data(), 1);
  skm_mv(1.0, A, x.data(), 0.0, y.data());
  MatMult(P, vx, vy);
  int same = std::memcmp(y.data(), yw.data() + first, sizeof(double) * size_t(rows)) == 0;
  double diff = 0;
  for (int i = 0; i < rows; ++i)
    diff = std::max(diff, std::abs(yp[size_t(i)] - y[size_t(i)]) / std::max(1e-300, std::abs(y[size_t(i)])));
  MPI_Allreduce(MPI_IN_PLACE, &same, 1, MPI_INT, MPI_MIN, comm);
  MPI_Allreduce(MPI_IN_PLACE, &diff, 1, MPI_DOUBLE, MPI_MAX, comm);
  t.same_bits = same == 1;
  t.petsc_rel_diff = diff;

  std::vector<double> ours, peer;
  for (int s = 0; s < 11; ++s) {
    ours.push_back(batch(comm, 10, [&] { skm_mv(1.0, A, x.data(), 0.0, y.data()); }));
    peer.push_back(batch(comm, 10, [&] { MatMult(P, vx, vy); }));
  }
  t.ours = median(ours);
  t.petsc = median(peer);
  VecDestroy(&vx);
  VecDestroy(&vy);
  MatDestroy(&P);
  skm_matrix_destroy(A);
  return t;
}

// Rank 0's rows at 2 ranks, in one process on one thread: summed whole over
// one vector of all columns (how ours sums a row, owned and ghost columns
// together) and as two partial sums over the owned and the other columns
// (how the peer sums it). Medians of 11 batches of 10 products, seconds.
std::pair<double, double> whole_or_split(const Csr &a) {
  const int half = a.n / 2;
  struct Part {
    std::vector<int> ptr{0}, idx;
    std::vector<double> val;
    DCSR_struct handle(int rows, int cols) {
      return DCSR_struct{rows, cols, int(idx.size()), 0, val.data(), idx.data(), ptr.data(),
                         ptr.data() + 1, 0};
    }
  } whole, own, other;
  for (int i = 0; i < half; ++i) {
    for (int k = a.ptr[size_t(i)]; k < a.ptr[size_t(i) + 1]; ++k) {
      const int c = a.idx[size_t(k)];
      Part &p = c < half ? own : other;
      whole.idx.push_back(c);
      whole.val.push_back(a.val[size_t(k)]);
      p.idx.push_back(c < half ? c : c - half);
      p.val.push_back(a.val[size_t(k)]);
    }
    for (Part *p : {&whole, &own, &other}) p->ptr.push_back(int(p->idx.size()));
  }
  DCSR_struct hw = whole.handle(half, a.n), ho = own.handle(half, half),
              hx = other.handle(half, a.n - half);
  std::vector<double> x(static_cast<size_t>(a.n)), y(static_cast<size_t>(half));
  for (int i = 0; i < a.n; ++i) x[size_t(i)] = 1.0 / (i + 1);
  std::vector<double> tw, ts;
  for (int s = 0; s < 11; ++s) {
    double t0 = MPI_Wtime();
    for (int r = 0; r < 10; ++r) c_dusmv_CSR(blas_no_trans, 1.0, &hw, x.data(), 1, 0.0, y.data(), 1);
    tw.push_back((MPI_Wtime() - t0) / 10);
    t0 = MPI_Wtime();
    for (int r = 0; r < 10; ++r) {
      c_dusmv_CSR(blas_no_trans, 1.0, &ho, x.data(), 1, 0.0, y.data(), 1);
      c_dusmv_CSR(blas_no_trans, 1.0, &hx, x.data() + half, 1, 1.0, y.data(), 1);
    }
    ts.push_back((MPI_Wtime() - t0) / 10);
  }
  return {median(tw), median(ts)};
}

// The mmio read benchmark's kind of file: order 1M, 10M random entries,
// values with 17 significant digits.
void write_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "w");
  const int order = 1000000, entries = 10000000;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n", order, order,
               entries);
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> index(1, order), exponent(-12, 12);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < entries; ++k) {
    const int i = index(rng), j = index(rng);
    std::fprintf(f, "%d %d %.17g\n", i, j, std::ldexp(unit(rng), exponent(rng)));
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  PetscInitialize(&argc, &argv, nullptr, nullptr);
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  sparsekern_set_num_threads(1);
  int size;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const bool root = world_rank() == 0;
  const bool read_only = argc > 1 && std::strcmp(argv[argc - 1], "read") == 0;
  if (size < 2) {
    if (root) std::fprintf(stderr, "mpi_bench: launch with two ranks (mpirun -n 2)\n");
    PetscFinalize();
    MPI_Finalize();
    return 2;
  }
  CoreSpeeds before;
  if (root) before = probe_core_speeds();
  MPI_Barrier(MPI_COMM_WORLD);

  // Latency and bandwidth between ranks 0 and 1, the inputs of the README's
  // model: half a round trip of 8 bytes, and of 4 MB.
  for (const int bytes : {8, 1 << 22}) {
    if (read_only) break;
    std::vector<char> buf(static_cast<size_t>(bytes));
    std::vector<double> t;
    if (world_rank() < 2) {
      const int other = 1 - world_rank(), trips = bytes == 8 ? 2000 : 20;
      for (int s = 0; s < 7; ++s) {
        const double t0 = MPI_Wtime();
        for (int r = 0; r < trips; ++r) {
          if (world_rank() == 0) {
            MPI_Send(buf.data(), bytes, MPI_CHAR, other, 5, MPI_COMM_WORLD);
            MPI_Recv(buf.data(), bytes, MPI_CHAR, other, 5, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
          } else {
            MPI_Recv(buf.data(), bytes, MPI_CHAR, other, 5, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            MPI_Send(buf.data(), bytes, MPI_CHAR, other, 5, MPI_COMM_WORLD);
          }
        }
        t.push_back((MPI_Wtime() - t0) / (2.0 * trips));
      }
    }
    if (root && bytes == 8) std::printf("ping-pong: latency %.2f us (8 B, half a round trip)", median(t) * 1e6);
    if (root && bytes > 8) std::printf(", bandwidth %.2f GB/s (4 MB)\n\n", bytes / median(t) / 1e9);
  }

  struct Named {
    const char *name;
    int n, per_row, half_band;
    unsigned seed;
  };
  const Named matrices[] = {{"band1M", 1000000, 10, 32, 1}, {"rand200k", 200000, 50, -1, 2}};
  if (root && !read_only)
    std::printf("%-9s %5s %12s %12s %8s %10s %14s\n", "matrix", "ranks", "ours us", "MatMult us",
                "ratio", "same bits", "peer rel diff");
  double one_rank_ours = 0;
  for (const Named &m : matrices) {
    if (read_only) break;
    const Csr a = sktest::random_rows(m.n, m.per_row, m.half_band, m.seed);
    for (int p : {1, 2}) {
      MPI_Comm comm = first_ranks(p);
      if (comm == MPI_COMM_NULL) {
        idle_until_released();
        continue;
      }
      const ProductTimes t = time_products(a, comm);
      if (p == 1) {
        one_rank_ours = t.ours;
        release_others(1);
      }
      if (root)
        std::printf("%-9s %5d %12.1f %12.1f %8.2f %10s %14.2e%s\n", m.name, p, t.ours * 1e6,
                    t.petsc * 1e6, t.petsc / t.ours, t.same_bits ? "yes" : "NO",
                    t.petsc_rel_diff,
                    p == 2 ? (" (" + std::to_string(one_rank_ours / t.ours).substr(0, 4) +
                              " x ours at 1 rank)").c_str()
                           : "");
      MPI_Comm_free(&comm);
      std::fflush(stdout);
    }
    if (root) {
      const std::pair<double, double> t = whole_or_split(a);
      std::printf("%-9s rank 0's rows at 2 ranks, one process: whole rows %.1f us, owned and "
                  "other columns apart %.1f us (%.2f x)\n",
                  m.name, t.first * 1e6, t.second * 1e6, t.first / t.second);
      release_others(1);
    } else if (world_rank() == 1) {
      idle_until_released();
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // The read: one process, one thread (mmio) against ours at 1 and 2 ranks.
  char dir[] = "/tmp/mpi_bench_XXXXXX";
  std::string path;
  if (root) {
    if (!mkdtemp(dir)) return 1;
    path = std::string(dir) + "/random.mtx";
    write_file(path);
  }
  int len = int(path.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, MPI_COMM_WORLD);
  path.resize(size_t(len));
  MPI_Bcast(path.data(), len, MPI_CHAR, 0, MPI_COMM_WORLD);
  double serial = 0, read1 = 0;
  long long file_bytes = 0;
  if (root) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) file_bytes = info.st_size;
    std::vector<double> t;
    for (int s = 0; s < 5; ++s) {
      const double t0 = MPI_Wtime();
      int M, N, nz, *I, *J;
      double *V;
      MM_typecode code;
      if (mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &V, code) != 0) return 1;
      std::free(I), std::free(J), std::free(V);
      t.push_back(MPI_Wtime() - t0);
    }
    serial = median(t);
  }
  for (int p : {1, 2}) {
    MPI_Comm comm = first_ranks(p);
    if (comm == MPI_COMM_NULL) {
      idle_until_released();
      continue;
    }
    std::vector<double> t;
    for (int s = 0; s < 5; ++s)
      t.push_back(batch(comm, 1, [&] {
        skm_matrix *A = nullptr;
        if (skm_matrix_read(comm, path.c_str(), nullptr, &A) != SKM_SUCCESS) {
          std::fprintf(stderr, "%s\n", skm_error_message());
          std::exit(1);
        }
        skm_matrix_destroy(A);
      }));
    if (p == 1) {
      read1 = median(t);
      release_others(1);
    }
    if (root && p == 2)
      std::printf("\nread of 10M entries (%.0f MB): one process, one thread %.3f s; ours at 1 rank "
                  "%.3f s, at 2 ranks %.3f s (%.2f x the one-thread reader)\n",
                  double(file_bytes) / 1e6, serial, read1, median(t),
                  serial / median(t));
    MPI_Comm_free(&comm);
  }
  if (root) {
    std::remove(path.c_str());
    rmdir(dir);
    print_core_speeds(before, probe_core_speeds());
  }
  PetscFinalize();
  MPI_Finalize();
  return 0;
}
