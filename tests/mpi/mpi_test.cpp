// The distributed matrix against the one-process kernels, run by every rank
// of MPI_COMM_WORLD: products bit-identical to c_dusmv_CSR / c_dusmm_CSR on
// the whole matrix (generated, real and unsorted rows; arrays and files,
// plain and gzip), the exchange plan of a banded matrix, the fast paths
// taken (through the library's record of its last call), the vector
// helpers, and the agreement of every rank on each failure. Every check is agreed
// over the ranks, so all ranks pass or fail a test together.
#include <gtest/gtest.h>
#include <mmio/mmio.h>
#include <sparsekern/sparsekern.h>
#include <sparsekern_mpi/sparsekern_mpi.h>
#include <zlib.h>

#include "mpi/record.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int rank_() {
  int r;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size_() {
  int s;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// True on every rank when `ok` holds on every rank.
bool everywhere(bool ok) {
  int v = ok ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return v == 1;
}

// A whole matrix in coordinate form, entries in their defining order.
struct Coo {
  int M = 0, N = 0;
  std::vector<int> I, J;
  std::vector<double> V;
};

// The one-process CSR of a Coo: each row keeps the coordinate order.
struct Whole {
  std::vector<int> ptr, idx;
  std::vector<double> val;
  DCSR_struct h{};
  explicit Whole(const Coo &c) : ptr(size_t(c.M) + 1, 0), idx(c.I.size()), val(c.I.size()) {
    for (int i : c.I) ++ptr[size_t(i) + 1];
    for (int i = 0; i < c.M; ++i) ptr[size_t(i) + 1] += ptr[size_t(i)];
    std::vector<int> fill(ptr.begin(), ptr.end() - 1);
    for (size_t k = 0; k < c.I.size(); ++k) {
      idx[size_t(fill[size_t(c.I[k])])] = c.J[k];
      val[size_t(fill[size_t(c.I[k])]++)] = c.V[k];
    }
    h = DCSR_struct{c.M, c.N, int(idx.size()), 0, val.data(), idx.data(),
                    ptr.data(), ptr.data() + 1, 0};
  }
};

// Random rows of random length (some empty), columns in random order with
// repeats, values of mixed signs and magnitudes so that the order of the
// sums shows in the bits. `interleave` shuffles the rows' entries among each
// other (each row keeps its own order).
Coo random_matrix(int M, int N, int max_len, unsigned seed, bool interleave) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Coo c;
  c.M = M;
  c.N = N;
  for (int i = 0; i < M; ++i) {
    const int len = int(gen() % unsigned(max_len + 1));
    for (int k = 0; k < len; ++k) {
      c.I.push_back(i);
      c.J.push_back(int(gen() % unsigned(N)));
      c.V.push_back(u(gen) * std::pow(10.0, int(gen() % 9) - 4));
    }
  }
  if (interleave) {
    // Stable merge of the rows in a random order of positions: draw each
    // next entry from a random row that still has entries.
    Coo s = c;
    std::vector<size_t> pos(c.I.size());
    for (size_t k = 0; k < pos.size(); ++k) pos[k] = k;
    std::shuffle(pos.begin(), pos.end(), gen);
    std::vector<size_t> rows_of(pos.size());
    for (size_t k = 0; k < pos.size(); ++k) rows_of[k] = size_t(c.I[pos[k]]);
    // Re-emit, per position, the next unused entry of that row.
    std::vector<size_t> next(size_t(M), 0), first(size_t(M) + 1, 0);
    for (int i : c.I) ++first[size_t(i) + 1];
    for (int i = 0; i < M; ++i) first[size_t(i) + 1] += first[size_t(i)];
    for (size_t k = 0; k < pos.size(); ++k) {
      const size_t r = rows_of[k], src = first[r] + next[r]++;
      s.I[k] = c.I[src];
      s.J[k] = c.J[src];
      s.V[k] = c.V[src];
    }
    c = s;
  }
  return c;
}

Coo band_matrix(int M, int half) {
  Coo c;
  c.M = c.N = M;
  for (int i = 0; i < M; ++i)
    for (int j = std::max(0, i - half); j <= std::min(M - 1, i + half); ++j) {
      c.I.push_back(i);
      c.J.push_back(j);
      c.V.push_back(1.0 / (1.0 + i + 3.0 * j));
    }
  return c;
}

std::vector<double> random_vector(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> v(n);
  for (double &x : v) x = u(gen);
  return v;
}

bool same_bits(const double *a, const double *b, size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// This rank's slice [lo, hi) of a count split into size pieces at odd
// places: the slices do not follow row ends.
void slice(int64_t n, int64_t &lo, int64_t &hi) {
  const int r = rank_(), s = size_();
  std::vector<int64_t> cut(size_t(s) + 1, 0);
  for (int q = 1; q < s; ++q)
    cut[size_t(q)] = std::clamp<int64_t>(n * q / s + (q % 2 ? 7 : -5), cut[size_t(q) - 1], n);
  cut[size_t(s)] = n;
  lo = cut[size_t(r)];
  hi = cut[size_t(r) + 1];
}

// Makes the distributed matrix of c from contiguous slices of its entries.
skm_matrix *from_slices(const Coo &c, const int64_t *rows, int base = 0) {
  int64_t lo, hi;
  slice(int64_t(c.I.size()), lo, hi);
  std::vector<int64_t> I, J;
  for (int64_t k = lo; k < hi; ++k) {
    I.push_back(c.I[size_t(k)] + base);
    J.push_back(c.J[size_t(k)] + base);
  }
  skm_matrix *A = nullptr;
  const int code = skm_matrix_from_coo(MPI_COMM_WORLD, c.M, c.N, rows, hi - lo, I.data(),
                                       J.data(), c.V.data() + lo, base, &A);
  EXPECT_EQ(code, SKM_SUCCESS) << skm_error_message();
  return A;
}

// Makes it from each rank's rows of an uneven partition, given as CSR.
skm_matrix *from_rows(const Coo &c) {
  const Whole w(c);
  const int r = rank_(), s = size_();
  auto start = [&](int q) { return int64_t(c.M) * q * q / (int64_t(s) * s); };
  const int64_t first = start(r), end = start(r + 1);
  std::vector<int64_t> ptr, col;
  for (int64_t i = first; i <= end; ++i) ptr.push_back(w.ptr[size_t(i)] + 1000);
  for (int k = w.ptr[size_t(first)]; k < w.ptr[size_t(end)]; ++k) col.push_back(w.idx[size_t(k)] + 1);
  skm_matrix *A = nullptr;
  const int code = skm_matrix_from_csr(MPI_COMM_WORLD, c.M, c.N, end - first, ptr.data(),
                                       col.data(), w.val.data() + w.ptr[size_t(first)], 1, &A);
  EXPECT_EQ(code, SKM_SUCCESS) << skm_error_message();
  return A;
}

// y and k = 3 columns of Y from the distributed matrix equal, bit for bit,
// the one-process kernels' results on the whole matrix, for several alpha
// and beta (beta = 0 over NaN and infinity, which must become the sums).
bool products_match(skm_matrix *A, const Coo &c) {
  Whole w(c);
  int64_t r0, r1, c0, c1;
  skm_row_range(A, &r0, &r1);
  skm_col_range(A, &c0, &c1);
  bool ok = true;
  const double cases[][2] = {{1.0, 0.0}, {-1.5, 0.5}, {2.0, 1.0}, {0.3, -1.0}, {0.0, 2.0}};
  unsigned seed = 7;
  for (const auto &ab : cases) {
    // A new x each time: ghosts left from the previous product must not
    // stand in for the ones in flight.
    const std::vector<double> x = random_vector(size_t(c.N), ++seed);
    std::vector<double> y = random_vector(size_t(c.M), 11);
    if (c.M > 2) {
      y[0] = NAN;
      y[size_t(c.M) / 2] = INFINITY;
    }
    std::vector<double> mine(y.begin() + r0, y.begin() + r1);
    c_dusmv_CSR(blas_no_trans, ab[0], &w.h, const_cast<double *>(x.data()), 1, ab[1],
                y.data(), 1);
    ok &= skm_mv(ab[0], A, x.data() + c0, ab[1], mine.data()) == SKM_SUCCESS;
    ok &= same_bits(mine.data(), y.data() + r0, size_t(r1 - r0));
  }
  const int k = 3;
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool cm = order == blas_colmajor;
    const std::vector<double> X = random_vector(size_t(c.N) * k, 5);
    std::vector<double> Y = random_vector(size_t(c.M) * k, 9);
    const int ldx = cm ? c.N : k, ldy = cm ? c.M : k;
    // This rank's rows of X and Y, with leading dimensions of their own.
    const int lx = cm ? int(c1 - c0) + 2 : k + 1, ly = cm ? int(r1 - r0) + 3 : k + 2;
    std::vector<double> Xm(size_t(lx) * size_t(cm ? k : c1 - c0 + 1)),
        Ym(size_t(ly) * size_t(cm ? k : r1 - r0 + 1));
    auto at = [&](int64_t i, int p, int ld) { return size_t(cm ? i + int64_t(p) * ld : i * ld + p); };
    for (int64_t i = c0; i < c1; ++i)
      for (int p = 0; p < k; ++p) Xm[at(i - c0, p, lx)] = X[at(i, p, ldx)];
    for (int64_t i = r0; i < r1; ++i)
      for (int p = 0; p < k; ++p) Ym[at(i - r0, p, ly)] = Y[at(i, p, ldy)];
    c_dusmm_CSR(order, blas_no_trans, k, -0.75, &w.h, const_cast<double *>(X.data()), ldx, 0.5,
                Y.data(), ldy);
    ok &= skm_mm(order, k, -0.75, A, Xm.data(), lx, 0.5, Ym.data(), ly) == SKM_SUCCESS;
    for (int64_t i = r0; i < r1; ++i)
      for (int p = 0; p < k; ++p) ok &= same_bits(&Ym[at(i - r0, p, ly)], &Y[at(i, p, ldy)], 1);
  }
  return everywhere(ok);
}

TEST(MpiProduct, GeneratedMatricesGiveTheOneProcessBits) {
  struct Case {
    const char *what;
    Coo c;
  };
  const Case cases[] = {
      {"square, unsorted rows with repeats", random_matrix(3000, 3000, 12, 1, false)},
      {"square, rows interleaved", random_matrix(2000, 2000, 9, 2, true)},
      {"wide", random_matrix(700, 2500, 15, 3, false)},
      {"tall", random_matrix(2600, 400, 6, 4, true)},
      // Large enough that the kernels share each rank's rows among threads.
      {"large", random_matrix(12000, 12000, 20, 5, false)},
      {"banded", band_matrix(6000, 3)},
      {"tiny: fewer rows than ranks", random_matrix(2, 3, 3, 6, false)},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(form);
      skm_matrix *A = nullptr;
      if (form == 0) A = from_slices(cs.c, nullptr);
      if (form == 1) A = from_rows(cs.c);
      if (form == 2) {
        // A caller's partition, rank 0 owning nothing.
        std::vector<int64_t> rows(size_t(size_()) + 1, 0);
        for (int q = 1; q <= size_(); ++q) rows[size_t(q)] = int64_t(cs.c.M) * q / size_();
        if (size_() > 1) rows[1] = 0;
        A = from_slices(cs.c, rows.data(), 1);
      }
      ASSERT_TRUE(everywhere(A != nullptr));
      EXPECT_TRUE(products_match(A, cs.c));
      skm_matrix_destroy(A);
    }
  }
}

TEST(MpiProduct, BandedMatrixExchangesOnlyItsNeighbours) {
  const int half = 4;
  const Coo c = band_matrix(8000, half);
  skm_matrix *A = from_slices(c, nullptr);
  ASSERT_TRUE(everywhere(A != nullptr));
  const int r = rank_(), s = size_();
  const int neighbours = (r > 0) + (r < s - 1);
  EXPECT_TRUE(everywhere(skm_ghost_count(A) == half * neighbours));
  EXPECT_TRUE(everywhere(skm_message_count(A) == neighbours));
  // Only the half rows next to each neighbour wait for the ghosts; every
  // other row is summed before, over x itself.
  int64_t r0, r1, c0, c1;
  skm_row_range(A, &r0, &r1);
  skm_col_range(A, &c0, &c1);
  const std::vector<double> x = random_vector(size_t(c1 - c0) * 2, 3);
  std::vector<double> y(size_t(r1 - r0) * 2);
  auto split = [&] {
    const skm::CallRecord &rec = skm::last_call();
    return everywhere(rec.rows_before_wait == r1 - r0 - half * neighbours &&
                      rec.rows_after_wait == half * neighbours);
  };
  skm::last_call() = {};
  EXPECT_EQ(skm_mv(1.0, A, x.data(), 0.0, y.data()), SKM_SUCCESS);
  EXPECT_TRUE(split());
  skm::last_call() = {};
  EXPECT_EQ(skm_mm(blas_colmajor, 2, 1.0, A, x.data(), int(c1 - c0), 0.0, y.data(),
                   int(r1 - r0)),
            SKM_SUCCESS);
  EXPECT_TRUE(split());
  skm_matrix_destroy(A);
}

// Reference of a file: the one-process reader, the programs' expansion of
// a symmetric file (mirror images after all stored entries), 1 for pattern.
bool reference_of(const std::string &path, Coo &c, MM_typecode code) {
  int M, N, nz, *I, *J;
  double *V;
  if (mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &V, code) != 0) return false;
  c = Coo{};
  c.M = M;
  c.N = N;
  for (int k = 0; k < nz; ++k) {
    c.I.push_back(I[k] - 1);
    c.J.push_back(J[k] - 1);
    c.V.push_back(V ? V[k] : 1.0);
  }
  if (code[3] == 'S' || code[3] == 'K')
    for (int k = 0; k < nz; ++k)
      if (I[k] != J[k]) {
        c.I.push_back(J[k] - 1);
        c.J.push_back(I[k] - 1);
        c.V.push_back((V ? V[k] : 1.0) * (code[3] == 'K' ? -1.0 : 1.0));
      }
  std::free(I);
  std::free(J);
  std::free(V);
  return true;
}

// The entries all ranks' last reads took through the scanner of plain
// decimal lines, and through the general line parser.
std::pair<int64_t, int64_t> read_paths() {
  int64_t n[2] = {skm::last_call().fast_entries, skm::last_call().general_entries};
  MPI_Allreduce(MPI_IN_PLACE, n, 2, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return {n[0], n[1]};
}

// The entries of A's rows on this rank (c's entries, mirror images
// included) arrived either from this rank's own share, placed without
// being sent, or from other ranks; all ranks together kept some, and one
// rank alone received none.
bool kept_out_of_the_exchange(skm_matrix *A, const Coo &c) {
  int64_t r0, r1;
  skm_row_range(A, &r0, &r1);
  const int64_t mine =
      std::count_if(c.I.begin(), c.I.end(), [&](int i) { return i >= r0 && i < r1; });
  const skm::CallRecord rec = skm::last_call();
  int64_t kept = rec.kept_entries;
  MPI_Allreduce(MPI_IN_PLACE, &kept, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return everywhere(rec.kept_entries + rec.received_entries == mine && kept > 0 &&
                    (size_() > 1 || rec.received_entries == 0));
}

std::string shared_name(const std::string &stem) {
  long id = rank_() == 0 ? long(getpid()) : 0;
  MPI_Bcast(&id, 1, MPI_LONG, 0, MPI_COMM_WORLD);
  return stem + "." + std::to_string(id);
}

void gzip_copy(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gzFile g = gzopen(to.c_str(), "wb");
  gzwrite(g, text.data(), unsigned(text.size()));
  gzclose(g);
}

TEST(MpiRead, RealMatricesPlainAndGzipGiveTheOneProcessBits) {
  DIR *d = opendir(SK_MATRIX_DIR);
  if (d == nullptr) GTEST_SKIP() << "no folder " SK_MATRIX_DIR;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".mtx") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  const std::string gz = shared_name("real.mtx.gz");
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    const std::string path = std::string(SK_MATRIX_DIR) + "/" + n;
    Coo c;
    MM_typecode code;
    const bool readable = reference_of(path, c, code) && (code[2] == 'R' || code[2] == 'P');
    if (rank_() == 0) gzip_copy(path, gz);
    MPI_Barrier(MPI_COMM_WORLD);
    for (const std::string &file : {path, gz}) {
      skm_matrix *A = nullptr;
      const int rc = skm_matrix_read(MPI_COMM_WORLD, file.c_str(), nullptr, &A);
      if (!readable) {
        // Integer and complex files are refused alike by every rank.
        EXPECT_TRUE(everywhere(rc == SKM_ERR_FORMAT && A == nullptr));
        continue;
      }
      ASSERT_TRUE(everywhere(rc == SKM_SUCCESS)) << skm_error_message();
      EXPECT_TRUE(products_match(A, c));
      skm_matrix_destroy(A);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  if (rank_() == 0) std::remove(gz.c_str());
}

// A generated file of one entry per line, with the line `bad` (0-based
// entry number, -1: none) replaced and the file cut at `cut` bytes (-1:
// whole). Returns the entries as a Coo for the reference.
Coo write_file(const std::string &path, int M, int nz, int bad, long cut, bool symmetric) {
  std::mt19937 gen(3);
  Coo c;
  c.M = c.N = M;
  std::string text = std::string("%%MatrixMarket matrix coordinate real ") +
                     (symmetric ? "symmetric" : "general") + "\n% comment\n" +
                     std::to_string(M) + " " + std::to_string(M) + " " + std::to_string(nz) + "\n";
  char line[96];
  for (int k = 0; k < nz; ++k) {
    int i = int(gen() % unsigned(M)), j = int(gen() % unsigned(M));
    if (symmetric && j > i) std::swap(i, j);
    const double v = std::ldexp(double(gen() % 100000) - 50000.0, -int(gen() % 20));
    std::snprintf(line, sizeof line, "%d %d %.17g\n", i + 1, j + 1, v);
    text += k == bad ? std::string("12 x7 1.0\n") : std::string(line);
    c.I.push_back(i);
    c.J.push_back(j);
    c.V.push_back(v);
  }
  if (cut >= 0) text.resize(size_t(cut));
  if (rank_() == 0) std::ofstream(path, std::ios::binary) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  return c;
}

// Every rank got `expected` and the same one-line message naming the cause
// (`cause`) and the rank that saw it.
bool agreed_failure(int rc, int expected, const char *cause, int culprit) {
  char msg[256] = "";
  std::strncpy(msg, skm_error_message(), sizeof msg - 1);
  std::vector<char> all(sizeof msg * size_t(size_()));
  MPI_Allgather(msg, sizeof msg, MPI_CHAR, all.data(), sizeof msg, MPI_CHAR, MPI_COMM_WORLD);
  bool same = true;
  for (int q = 1; q < size_(); ++q) same &= std::strcmp(all.data(), all.data() + q * sizeof msg) == 0;
  const std::string m = msg;
  const bool named = m.find(cause) != std::string::npos &&
                     m.rfind("rank " + std::to_string(culprit) + ": ", 0) == 0 &&
                     m.find('\n') == std::string::npos;
  if (!(rc == expected && named))
    ADD_FAILURE() << "code " << rc << " message '" << m << "'";
  return everywhere(rc == expected && same && named);
}

TEST(MpiRead, GeneratedSymmetricFileAndItsGzipCopy) {
  const std::string path = shared_name("sym.mtx"), gz = path + ".gz";
  const Coo stored = write_file(path, 3000, 15000, -1, -1, true);
  if (rank_() == 0) gzip_copy(path, gz);
  MPI_Barrier(MPI_COMM_WORLD);
  Coo c = stored;
  for (size_t k = 0; k < stored.I.size(); ++k)
    if (stored.I[k] != stored.J[k]) {
      c.I.push_back(stored.J[k]);
      c.J.push_back(stored.I[k]);
      c.V.push_back(stored.V[k]);
    }
  for (const std::string &file : {path, gz}) {
    skm_matrix *A = nullptr;
    skm::last_call() = {};
    ASSERT_TRUE(everywhere(skm_matrix_read(MPI_COMM_WORLD, file.c_str(), nullptr, &A) ==
                           SKM_SUCCESS))
        << skm_error_message();
    // Plain decimal lines: every entry by the scanner, compressed or not.
    const int64_t nz = int64_t(stored.I.size());
    EXPECT_EQ(read_paths(), std::make_pair(nz, int64_t(0)));
    EXPECT_TRUE(kept_out_of_the_exchange(A, c));
    EXPECT_TRUE(products_match(A, c));
    skm_matrix_destroy(A);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_() == 0) {
    std::remove(path.c_str());
    std::remove(gz.c_str());
  }
}

// Lines written every way the one-process reader takes them (signs, zeros
// before an index, tabs, carriage returns, blank lines, exponents, long
// mantissas, infinities, an index of 20 digits, a last line without its
// line feed), mixed with plain lines in a file larger than the blocks a
// share is read in: the same matrix as the one-process reader's, the
// infinities, long indices and the last line by the general parser, every
// other line by the scanner, and the entries shipped in blocks of rows of
// about 2^16 entries. Then a bad line near the end: the message names its
// byte.
TEST(MpiRead, LinesOfEveryFormReadAsTheOneProcessReaderReadsThem) {
  const std::string path = shared_name("forms.mtx");
  const int M = 2000, nz = 400000;
  std::string text = "%%MatrixMarket matrix coordinate real general\n" + std::to_string(M) +
                     " " + std::to_string(M) + " " + std::to_string(nz) + "\n";
  const size_t head = text.size();
  std::vector<size_t> line_at;
  int64_t general = 1;  // the last line, without its line feed
  std::mt19937 gen(5);
  char line[128];
  for (int k = 0; k < nz; ++k) {
    const int i = int(gen() % unsigned(M)) + 1, j = int(gen() % unsigned(M)) + 1;
    const double v = std::ldexp(double(gen() % 2000001) - 1e6, -int(gen() % 30));
    switch (k % 16) {
      case 1: std::snprintf(line, sizeof line, "+%d\t%d  %+.17e \r\n", i, j, v); break;
      case 3: std::snprintf(line, sizeof line, "  %05d %d %.25g\n\n", i, j, v); break;
      case 5: std::snprintf(line, sizeof line, "%d %d %.3E\n   \n", i, j, v); break;
      case 7: std::snprintf(line, sizeof line, "%d %d %s\n", i, j, k % 32 == 7 ? "inf" : "-inf"); break;
      case 9: std::snprintf(line, sizeof line, "000000000000000000%02d %d %g\n", i % 99 + 1, j, v); break;
      case 11: std::snprintf(line, sizeof line, "%d %d %.0f.\n", i, j, std::floor(v)); break;
      default: std::snprintf(line, sizeof line, "%d %d %.17g\n", i, j, v);
    }
    general += k % 16 == 7 || k % 16 == 9;
    line_at.push_back(text.size());
    text += line;
  }
  text.pop_back();  // the last line without its line feed
  ASSERT_GT(text.size(), size_t(2) << 22);  // two blocks of 4 MiB
  if (rank_() == 0) std::ofstream(path, std::ios::binary) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  Coo c;
  MM_typecode code;
  ASSERT_TRUE(everywhere(reference_of(path, c, code)));
  skm_matrix *A = nullptr;
  skm::last_call() = {};
  ASSERT_TRUE(everywhere(skm_matrix_read(MPI_COMM_WORLD, path.c_str(), nullptr, &A) ==
                         SKM_SUCCESS))
      << skm_error_message();
  EXPECT_EQ(read_paths(), std::make_pair(nz - general, general));
  int64_t r0, r1;
  skm_row_range(A, &r0, &r1);
  const int64_t mine =
      std::count_if(c.I.begin(), c.I.end(), [&](int i) { return i >= r0 && i < r1; });
  const skm::CallRecord rec = skm::last_call();
  EXPECT_TRUE(everywhere(rec.largest_block <= int64_t(1) << 17 &&
                         (mine <= int64_t(1) << 16 || rec.blocks > 1)))
      << mine << " entries, " << rec.blocks << " blocks, the largest of " << rec.largest_block;
  EXPECT_TRUE(products_match(A, c));
  skm_matrix_destroy(A);
  // A bad line at 99% of the entries, in the last rank's share.
  const size_t bad = line_at[size_t(nz) * 99 / 100];
  text.replace(bad, text.find('\n', bad) - bad, "7 x 1.5");
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_() == 0) std::ofstream(path, std::ios::binary) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(agreed_failure(skm_matrix_read(MPI_COMM_WORLD, path.c_str(), nullptr, &A),
                             SKM_ERR_FORMAT, ("the entry at byte " + std::to_string(bad) +
                                              " cannot be read").c_str(),
                             size_() - 1));
  EXPECT_GT(bad, head);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_() == 0) std::remove(path.c_str());
}

TEST(MpiFaults, FilesEveryRankRefusesAlike) {
  const std::string path = shared_name("faulty.mtx");
  const int nz = 20000, last = size_() - 1;
  struct Case {
    const char *what;
    int bad;       // entry replaced by an unreadable line
    double cut;    // fraction of the file kept (1: whole)
    int code;
    const char *cause;
    int culprit;
  };
  const Case cases[] = {
      // At nine tenths of the entries: inside the last rank's share.
      {"bad entry", nz * 9 / 10, 1.0, SKM_ERR_FORMAT, "cannot be read", last},
      // Cut inside the second share of two (the last share of any count):
      // the cut line is short, and entries are missing.
      {"truncated", -1, 0.77, SKM_ERR_FORMAT, "cannot be read", last},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    long bytes = -1;
    if (cs.cut < 1.0) {
      write_file(path, 500, nz, -1, -1, false);
      std::ifstream in(path, std::ios::binary | std::ios::ate);
      bytes = long(double(in.tellg()) * cs.cut);
      MPI_Barrier(MPI_COMM_WORLD);
    }
    write_file(path, 500, nz, cs.bad, bytes, false);
    for (const bool gz : {false, true}) {
      const std::string file = gz ? path + ".gz" : path;
      if (gz && rank_() == 0) gzip_copy(path, file);
      MPI_Barrier(MPI_COMM_WORLD);
      skm_matrix *A = nullptr;
      const int rc = skm_matrix_read(MPI_COMM_WORLD, file.c_str(), nullptr, &A);
      // A gzip file is parsed in shares of entry lines instead of bytes:
      // the bad line is still the last rank's.
      EXPECT_TRUE(agreed_failure(rc, cs.code, cs.cause, cs.culprit));
      EXPECT_TRUE(everywhere(A == nullptr));
      MPI_Barrier(MPI_COMM_WORLD);
      if (gz && rank_() == 0) std::remove(file.c_str());
    }
  }
  // A count that the entries do not reach: the lines end cleanly.
  write_file(path, 500, nz, -1, -1, false);
  if (rank_() == 0) {
    std::string text;
    {
      std::ifstream in(path);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = text.find(" 20000\n");
    text.replace(at, 7, " 20001\n");
    std::ofstream(path) << text;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  skm_matrix *A = nullptr;
  EXPECT_TRUE(agreed_failure(skm_matrix_read(MPI_COMM_WORLD, path.c_str(), nullptr, &A),
                             SKM_ERR_FORMAT, "announces 20001", 0));
  // A file one rank cannot open (here: its name differs on the last rank).
  const std::string missing = rank_() == last ? path + ".absent" : path;
  EXPECT_TRUE(agreed_failure(skm_matrix_read(MPI_COMM_WORLD, missing.c_str(), nullptr, &A),
                             SKM_ERR_OPEN, "No such file", last));
  EXPECT_TRUE(everywhere(A == nullptr));
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank_() == 0) std::remove(path.c_str());
}

TEST(MpiFaults, ArraysThatDisagreeOrDoNotFit) {
  const int last = size_() - 1;
  const bool on_last = rank_() == last;
  const int64_t I[] = {0, 1}, J[] = {1, 0};
  const double V[] = {1.0, 2.0};
  skm_matrix *A = nullptr;
  // Sizes that differ on one rank.
  if (size_() > 1) {
    EXPECT_TRUE(agreed_failure(
        skm_matrix_from_coo(MPI_COMM_WORLD, on_last ? 9 : 10, 10, nullptr, 2, I, J, V, 0, &A),
        SKM_ERR_ARGUMENT, "different matrix sizes", 0));
  }
  // An entry outside the matrix on one rank.
  const int64_t far[] = {0, on_last ? 10 : 1};
  EXPECT_TRUE(agreed_failure(
      skm_matrix_from_coo(MPI_COMM_WORLD, 10, 10, nullptr, 2, I, far, V, 0, &A),
      SKM_ERR_ARGUMENT, "outside the matrix", last));
  // Row blocks that do not add up to M.
  const int64_t ptr[] = {0, 1, 2};
  EXPECT_TRUE(agreed_failure(
      skm_matrix_from_csr(MPI_COMM_WORLD, 2 * size_() + 1, 10, 2, ptr, J, V, 0, &A),
      SKM_ERR_ARGUMENT, "do not add up", 0));
  // A row block beyond an int on the last rank: refused before any storage.
  const int64_t huge = int64_t(3) << 30;
  std::vector<int64_t> rows(size_t(size_()) + 1, 0);
  rows[size_t(size_())] = huge;
  EXPECT_TRUE(agreed_failure(
      skm_matrix_from_coo(MPI_COMM_WORLD, huge, huge, rows.data(), 2, I, J, V, 0, &A),
      SKM_ERR_TOO_LARGE, "do not fit an int", last));
  EXPECT_TRUE(everywhere(A == nullptr));
}

TEST(MpiFaults, AllocationFailureOnOneRank) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so a limit on it "
                  "cannot make one allocation fail";
#endif
  const int last = size_() - 1;
  // The last rank owns 2^27 rows (a GB of row starts and flags) and may
  // only grow by 256 MB.
  const int64_t big = int64_t(1) << 27, M = big + last;
  std::vector<int64_t> rows(size_t(size_()) + 1);
  for (int q = 0; q <= size_(); ++q) rows[size_t(q)] = std::min<int64_t>(q, last);
  rows[size_t(size_())] = M;
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  if (rank_() == last) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit tight{rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20),
                       saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  }
  const int64_t I[] = {0}, J[] = {0};
  const double V[] = {1.0};
  skm_matrix *A = nullptr;
  const int rc = skm_matrix_from_coo(MPI_COMM_WORLD, M, M, rows.data(), rank_() == 0 ? 1 : 0,
                                     I, J, V, 0, &A);
  if (rank_() == last) setrlimit(RLIMIT_AS, &saved);
  EXPECT_TRUE(agreed_failure(rc, SKM_ERR_NO_MEMORY, "no memory", last));
  EXPECT_TRUE(everywhere(A == nullptr));
}

TEST(MpiVectors, ScatterProductGatherAndArrayFile) {
  const Coo c = random_matrix(1500, 1500, 10, 8, true);
  Whole w(c);
  skm_matrix *A = from_slices(c, nullptr);
  ASSERT_TRUE(everywhere(A != nullptr));
  int64_t r0, r1, c0, c1;
  skm_row_range(A, &r0, &r1);
  skm_col_range(A, &c0, &c1);
  const int root = size_() - 1;
  std::vector<double> x = random_vector(size_t(c.N), 4), y(size_t(c.M), 0.0), y1(size_t(c.M));
  std::vector<double> xm(size_t(c1 - c0)), ym(size_t(r1 - r0), 0.0);
  const std::vector<double> *whole_x = rank_() == root ? &x : nullptr;
  EXPECT_EQ(skm_scatter(A, 1, root, whole_x ? whole_x->data() : nullptr, xm.data()), SKM_SUCCESS);
  EXPECT_TRUE(everywhere(same_bits(xm.data(), x.data() + c0, xm.size())));
  EXPECT_EQ(skm_mv(1.0, A, xm.data(), 0.0, ym.data()), SKM_SUCCESS);
  EXPECT_EQ(skm_gather(A, 0, root, ym.data(), rank_() == root ? y1.data() : nullptr), SKM_SUCCESS);
  c_dusmv_CSR(blas_no_trans, 1.0, &w.h, x.data(), 1, 0.0, y.data(), 1);
  EXPECT_TRUE(everywhere(rank_() != root || same_bits(y.data(), y1.data(), y.size())));

  const std::string path = shared_name("y.mtx");
  EXPECT_EQ(skm_write_array(A, root, path.c_str(), ym.data()), SKM_SUCCESS);
  bool ok = true;
  if (rank_() == root) {
    FILE *f = std::fopen(path.c_str(), "r");
    MM_typecode code;
    int M = 0, N = 0;
    ok = f && mm_read_banner(f, code) == 0 && code[1] == 'A' &&
         mm_read_mtx_array_size(f, &M, &N) == 0 && M == c.M && N == 1;
    for (int i = 0; i < c.M && ok; ++i) {
      double v;
      ok = std::fscanf(f, "%lg", &v) == 1 && same_bits(&v, &y[size_t(i)], 1);
    }
    if (f) std::fclose(f);
    std::remove(path.c_str());
  }
  EXPECT_TRUE(everywhere(ok));
  // A folder that does not exist: every rank hears of it.
  EXPECT_TRUE(agreed_failure(skm_write_array(A, root, "/nonexistent/y.mtx", ym.data()),
                             SKM_ERR_WRITE, "No such file", root));
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_TRUE(agreed_failure(skm_write_array(A, root, "/dev/full", ym.data()), SKM_ERR_WRITE,
                               "could not be written", root));
  }
  // A root that is no rank: refused alike by every call that takes one.
  EXPECT_TRUE(agreed_failure(skm_scatter(A, 1, size_(), nullptr, xm.data()), SKM_ERR_ARGUMENT,
                             "not a rank", 0));
  EXPECT_TRUE(agreed_failure(skm_gather(A, 0, -1, ym.data(), nullptr), SKM_ERR_ARGUMENT,
                             "not a rank", 0));
  skm_matrix_destroy(A);
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__SANITIZE_ADDRESS__)
  // What Open MPI allocates while it starts (its components' constructors
  // among it) it keeps for the process: not a leak of ours.
  __lsan_disable();
  MPI_Init(&argc, &argv);
  __lsan_enable();
#else
  MPI_Init(&argc, &argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  // Only rank 0 prints: every check is agreed over the ranks, so rank 0
  // reports each failure of any rank.
  if (rank_() != 0) {
    auto &listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int failed = RUN_ALL_TESTS();
  MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
#if defined(__SANITIZE_ADDRESS__)
  // Look for leaks while Open MPI's components are still loaded: after
  // MPI_Finalize unloads them, what they keep cannot be told apart from
  // ours (and no suppression can name it). A leak ends the process here.
  __lsan_do_leak_check();
#endif
  MPI_Finalize();
  return failed;
}
