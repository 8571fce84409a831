// Generated sparse matrices, shared by the tests and the benchmarks (no
// test framework needed): compressed arrays built straight from fixed seeds,
// so a test or a benchmark row sees the same matrix in every run.
#ifndef SPARSEKERN_TESTS_SUPPORT_GENERATED_MATRICES_H
#define SPARSEKERN_TESTS_SUPPORT_GENERATED_MATRICES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sparsekern/sparsekern.h"

namespace sktest {

// Zero-based position and value of one stored entry.
struct Triplet {
  int row;
  int col;
  double val;
};

// n x n compressed arrays; line i (a row read as CSR, a column read as CSC)
// is ptr[i] - base .. ptr[i+1] - base - 1, numbers counted from `base`.
struct Compressed {
  int n = 0;
  int base = 0;
  std::vector<int> ptr{0};
  std::vector<int> idx;
  std::vector<double> val;
  // ptr and idx widened, for the 64-bit records (filled by csr64/csc64).
  std::vector<std::int64_t> ptr64, idx64;
};

// Which numbers a line holds.
enum class Lines {
  any,              // any of 0 .. n-1
  upper_diag_first, // line i: i first (a dominant 4.0), then numbers above i
  lower_diag_last,  // line i: numbers below i, then i (4.0) last
};

// per_line random numbers per line, in random (unsorted) order, values in
// [-1, 1) (scaled by 0.2 off a triangle's diagonal). `varied`: a line's count
// is drawn from 0 .. 2*per_line instead. `spread`: each line also holds the
// lowest and highest number it may, so lines span the whole matrix.
inline Compressed random_lines(int n, int per_line, Lines kind, unsigned seed,
                               bool varied = false, bool spread = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> length(0, 2 * per_line);
  Compressed a;
  a.n = n;
  const double scale = kind == Lines::any ? 1.0 : 0.2;
  for (int i = 0; i < n; ++i) {
    const int lo = kind == Lines::upper_diag_first ? i + 1 : 0;
    const int hi = kind == Lines::lower_diag_last ? i - 1 : n - 1;
    auto put = [&](int c, double v) {
      a.idx.push_back(c);
      a.val.push_back(v);
    };
    if (kind == Lines::upper_diag_first) put(i, 4.0);
    if (lo <= hi) {
      std::uniform_int_distribution<int> number(lo, hi);
      const int count = varied ? length(gen) : per_line;
      for (int t = 0; t < count; ++t) put(number(gen), value(gen) * scale);
      if (spread) {
        put(lo, value(gen) * scale);
        put(hi, value(gen) * scale);
      }
    }
    if (kind == Lines::lower_diag_last) put(i, 4.0);
    a.ptr.push_back(static_cast<int>(a.idx.size()));
  }
  return a;
}

// The same matrix with pointers and numbers counted from 1.
inline Compressed one_based(Compressed a) {
  a.base = 1;
  for (int &p : a.ptr) ++p;
  for (int &c : a.idx) ++c;
  return a;
}

// Handles borrowing the arrays; prop_ is the base.
inline DCSR_struct csr(Compressed &a) {
  return {a.n, a.n, static_cast<int>(a.idx.size()), a.base, a.val.data(),
          a.idx.data(), a.ptr.data(), a.ptr.data() + 1, 0};
}

inline DCSC_struct csc(Compressed &a) {
  return {a.n, a.n, static_cast<int>(a.idx.size()), a.base, a.val.data(),
          a.idx.data(), a.ptr.data(), a.ptr.data() + 1, 0};
}

// The same matrix in the 64-bit records, over a's widened copies.
inline DCSR_struct_64 csr64(Compressed &a) {
  a.ptr64.assign(a.ptr.begin(), a.ptr.end());
  a.idx64.assign(a.idx.begin(), a.idx.end());
  return {a.n,
          a.n,
          std::int64_t(a.idx.size()),
          a.base,
          a.val.data(),
          a.idx64.data(),
          a.ptr64.data(),
          a.ptr64.data() + 1,
          0};
}

inline DCSC_struct_64 csc64(Compressed &a) {
  const DCSR_struct_64 r = csr64(a);
  return {r.M_, r.N_, r.nz_, r.prop_, r.val_, r.indx_, r.pntrb_, r.pntre_, 0};
}

// n x n from triplets, zero-based: lines sorted by number, duplicates added
// up in the order they come after a sort by (row, column).
inline Compressed from_triplets(int n, std::vector<Triplet> t) {
  std::sort(t.begin(), t.end(), [](const Triplet &a, const Triplet &b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  Compressed a;
  a.n = n;
  a.ptr.assign(n + 1, 0);
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k > 0 && t[k].row == t[k - 1].row && t[k].col == t[k - 1].col) {
      a.val.back() += t[k].val;
      continue;
    }
    a.idx.push_back(t[k].col);
    a.val.push_back(t[k].val);
    ++a.ptr[t[k].row + 1];
  }
  for (int i = 0; i < n; ++i) a.ptr[i + 1] += a.ptr[i];
  return a;
}

// The lines of A^T (the CSC form of a CSR A), zero-based, numbers sorted
// within each line when they were in A.
inline Compressed transpose(const Compressed &a) {
  Compressed t;
  t.n = a.n;
  t.ptr.assign(a.n + 1, 0);
  for (int c : a.idx) ++t.ptr[c + 1];
  for (int j = 0; j < a.n; ++j) t.ptr[j + 1] += t.ptr[j];
  t.idx.resize(a.idx.size());
  t.val.resize(a.val.size());
  std::vector<int> next(t.ptr.begin(), t.ptr.end() - 1);
  for (int i = 0; i < a.n; ++i)
    for (int p = a.ptr[i]; p < a.ptr[i + 1]; ++p) {
      const int q = next[a.idx[p]]++;
      t.idx[q] = i;
      t.val[q] = a.val[p];
    }
  return t;
}

// The lower triangle of a zero-based A with sorted rows, its diagonal
// replaced by 1 + the sum of the row's off-diagonal magnitudes (well
// conditioned) and stored last in each row.
inline Compressed dominant_lower(const Compressed &a) {
  Compressed l;
  l.n = a.n;
  for (int i = 0; i < a.n; ++i) {
    double off = 0.0;
    for (int p = a.ptr[i]; p < a.ptr[i + 1]; ++p)
      if (a.idx[p] < i) {
        l.idx.push_back(a.idx[p]);
        l.val.push_back(a.val[p]);
        off += std::fabs(a.val[p]);
      }
    l.idx.push_back(i);
    l.val.push_back(1.0 + off);
    l.ptr.push_back(static_cast<int>(l.idx.size()));
  }
  return l;
}

// n x n, zero-based, sorted rows: row i holds the diagonal and per_row - 1
// further distinct columns drawn from [i - half_band, i + half_band] (all
// columns when half_band < 0), values in [-1, 1).
inline Compressed random_rows(int n, int per_row, int half_band, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Compressed a;
  a.n = n;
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
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    std::sort(cols.begin(), cols.end());
    for (int c : cols) {
      a.idx.push_back(c);
      a.val.push_back(value(gen));
    }
    a.ptr.push_back(static_cast<int>(a.idx.size()));
  }
  return a;
}

// The 5-point Laplacian of a g x g grid (4 on the diagonal, -1 to each
// neighbour), zero-based, sorted rows.
inline Compressed grid_laplacian(int g) {
  Compressed a;
  a.n = g * g;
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
      a.ptr.push_back(static_cast<int>(a.idx.size()));
    }
  return a;
}

// n values drawn uniformly from [-1, 1) by a 64-bit generator seeded with seed.
inline std::vector<double> seeded_values(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(n);
  for (double &e : v) e = value(gen);
  return v;
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_GENERATED_MATRICES_H
