// Random compressed matrices built straight into their arrays, for tests
// that need thousands of lines (the triplet helpers of dense_reference.h
// suit small fixtures).
#ifndef SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H
#define SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/triangular.h"

namespace sktest {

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

// size values drawn uniformly from [-1, 1) by a generator seeded with seed.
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

inline std::vector<double> random_block(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  return random_vector(static_cast<int>(size), gen);
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H
