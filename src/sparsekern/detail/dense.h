// The dense product under the block kernels, for any element layout.
#ifndef SPARSEKERN_DETAIL_DENSE_H
#define SPARSEKERN_DETAIL_DENSE_H

#include <cstddef>

namespace sparsekern::detail {

// A dense block seen through its strides: element (r, c) is p[r*rs + c*cs].
// Row-major with leading dimension ld is (ld, 1), column-major (1, ld); a
// vector with stride inc is the one-column block (inc, anything).
struct DenseView {
  double *p;
  std::ptrdiff_t rs;
  std::ptrdiff_t cs;
  double &operator()(std::ptrdiff_t r, std::ptrdiff_t c) const {
    return p[r * rs + c * cs];
  }
};

inline DenseView row_major(double *p, int ld) { return {p, ld, 1}; }
inline DenseView col_major(double *p, int ld) { return {p, 1, ld}; }

// C <- alpha*A*B + beta*C, A M x K, B K x N, C M x N.
// Ensures, for each (i, j) with i outer and j inner: t = 0; t = t + A(i,l)*B(l,j)
// for l = 0 .. K-1; C(i,j) = alpha*t + beta*C(i,j). C(i,j) is read even for
// beta = 0, so a NaN there stays NaN. Nothing outside the M x N block of C is
// written; M or N = 0 writes nothing, K = 0 gives C = alpha*0 + beta*C.
inline void dense_product(int M, int K, int N, double alpha, DenseView A,
                          DenseView B, double beta, DenseView C) {
  for (int i = 0; i < M; ++i) {
    for (int j = 0; j < N; ++j) {
      double t = 0.0;
      for (int l = 0; l < K; ++l) t = t + A(i, l) * B(l, j);
      C(i, j) = alpha * t + beta * C(i, j);
    }
  }
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_DENSE_H
